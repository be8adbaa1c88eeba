// The application's identity: constants of the build.
#pragma once

namespace vz {

inline constexpr const char* kNazov = "Velmor Zuvevor";
inline constexpr const char* kAppId = "com.dalmero.ornivo.technik";
// Label of the main window.
inline constexpr const char* kHlavneOkno = "main";

// The running version. Defined in one translation unit of its own (src/verzia/verzia.cpp), so that
// an executable reporting another version links from the same libraries.
extern const char* const kVerzia;

}  // namespace vz
