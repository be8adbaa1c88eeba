// The application's identity: constants of the build.
#pragma once

namespace vz {

inline constexpr const char* kNazov = "Velmor Zuvevor";
inline constexpr const char* kVerzia = "0.2.2";
inline constexpr const char* kAppId = "com.dalmero.ornivo.technik";

}  // namespace vz
