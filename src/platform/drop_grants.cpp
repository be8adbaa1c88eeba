/*
 * Keeps pending grants in one flat vector, with tokens drawn from the kernel's getrandom. Expired
 * grants are pruned on each new grant, and a claim removes its grant even when expired.
 */
#include "platform/drop_grants.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace platform {

namespace {

// 128 random bits from the kernel, as hex.
std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  // With flags 0 this blocks until the kernel has entropy; a short or failed read throws.
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("no random source");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two hex digits, high nibble first, so tokens have 32 characters.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

std::vector<std::string> regular_files(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(p);
  }
  return out;
}

std::string DropGrants::grant(std::uintptr_t window, std::vector<std::string> files,
                              Clock::time_point now) {
  // Revoking first leaves at most one grant per window, voiding its older token.
  revoke(window);
  // Drops expired grants of any window, so unclaimed ones do not pile up.
  std::erase_if(grants_, [now](const Grant& g) { return g.expires <= now; });
  Grant g{window, random_token(), std::move(files), now + kLifetime};
  std::string token = g.token;
  grants_.push_back(std::move(g));
  return token;
}

std::optional<std::vector<std::string>> DropGrants::claim(std::uintptr_t window,
                                                          const std::string& token,
                                                          Clock::time_point now) {
  auto it = std::ranges::find_if(grants_, [&](const Grant& g) {
    return g.window == window && !token.empty() && g.token == token;
  });
  if (it == grants_.end()) return std::nullopt;
  // The grant is erased before the expiry check, so an expired token is spent too.
  Grant g = std::move(*it);
  grants_.erase(it);
  if (g.expires <= now) return std::nullopt;
  return std::move(g.files);
}

void DropGrants::revoke(std::uintptr_t window) {
  std::erase_if(grants_, [window](const Grant& g) { return g.window == window; });
}

}  // namespace platform
