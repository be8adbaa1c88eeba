// Per-platform constants.
#pragma once

namespace platform {

#if defined(__APPLE__)
inline constexpr const char* kOsName = "macos";
inline constexpr const char* kDeviceName = "Velmor Zuvevor (Mac)";
inline constexpr const char* kPlatformParam = "mac";
#else
inline constexpr const char* kOsName = "linux";
inline constexpr const char* kDeviceName = "Velmor Zuvevor (Linux)";
inline constexpr const char* kPlatformParam = "linux";
#endif

}  // namespace platform
