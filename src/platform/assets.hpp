// Page assets embedded into the executable at build time.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace platform {

struct Asset {
  std::string_view mime;
  std::span<const unsigned char> data;
};

// Looks an asset up by its path relative to the page root ("index.html", "assets/x.js").
std::optional<Asset> find_asset(std::string_view path);

}  // namespace platform
