// Files dropped into a window, on their way to that window's page. The page gets them through
// its file input under a one-time random token: only the window they were dropped into, only
// once, only for a short time. Main thread only; knows no toolkit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The regular files among local paths, in their order: folders, devices, sockets and paths that
// are gone are left out. Symbolic links count as what they point to.
std::vector<std::string> regular_files(const std::vector<std::string>& paths);

class DropGrants {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{10};

  // Grants `files` to the page of `window` and answers the token that claims them; an earlier
  // grant of the same window is void from now on.
  std::string grant(std::uintptr_t window, std::vector<std::string> files, Clock::time_point now);
  // The files granted to `window` under `token`, once; nothing for another window, a used or
  // replaced token, or after kLifetime.
  std::optional<std::vector<std::string>> claim(std::uintptr_t window, const std::string& token,
                                                Clock::time_point now);
  // Forgets the window's grant (the window is gone).
  void revoke(std::uintptr_t window);

 private:
  struct Grant {
    std::uintptr_t window = 0;
    std::string token;
    std::vector<std::string> files;
    Clock::time_point expires;
  };
  std::vector<Grant> grants_;
};

}  // namespace platform
