/*
 * Finds the user's data folder from the environment or the password database, and the executable's
 * path from /proc.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/paths.hpp"

namespace platform {

namespace {
const char* non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}
}  // namespace

std::filesystem::path app_data_base() {
  if (const char* xdg = non_empty_env("XDG_DATA_HOME")) return xdg;
  const char* home = non_empty_env("HOME");
  if (!home) {
    // An unset or empty HOME falls back to the home directory of the real user id.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
  }
  if (!home) return ".";
  return std::filesystem::path(home) / ".local" / "share";
}

std::filesystem::path executable_path() {
  std::error_code ec;
  // A failed read gives an empty path instead of throwing.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace platform
