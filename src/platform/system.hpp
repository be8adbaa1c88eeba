// Per-platform constants.
#pragma once

namespace platform {

#if defined(__APPLE__)
inline constexpr const char* kOsName = "macos";
inline constexpr const char* kDeviceName = "Velmor Zuvevor (Mac)";
inline constexpr const char* kPlatformParam = "mac";
// The key of this platform's entry in the update feed.
inline constexpr const char* kUpdatePlatform = "darwin-aarch64";
#else
inline constexpr const char* kOsName = "linux";
inline constexpr const char* kDeviceName = "Velmor Zuvevor (Linux)";
inline constexpr const char* kPlatformParam = "linux";
#if defined(__x86_64__)
inline constexpr const char* kUpdatePlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kUpdatePlatform = "linux-aarch64";
#else
// No packages are built for other architectures: a feed never has an entry under this key.
inline constexpr const char* kUpdatePlatform = "linux-other";
#endif
#endif

}  // namespace platform
