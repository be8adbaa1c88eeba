// The update feed document: what a check finds in it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "aktualizacie/aktualizator.hpp"

namespace aktualizacie {

struct PravidlaFeedu {
  std::string platforma;      // key of this platform's entry under "platforms"
  std::string aktualna;       // the running version
  bool len_loopback = false;  // the package address must be on a loopback host too
};

// Reads the feed body: an update object when it offers a newer version for this platform, an
// empty optional when the version is not newer, otherwise the reason in words. The document must
// have "version" and this platform's entry with "url" (https) and "signature"; "notes" is
// optional.
VysledokKontroly citaj_feed(std::string_view telo, const PravidlaFeedu& pravidla);

// An address the updater may fetch: https with a host (loopback only when asked); the error says
// why not.
std::expected<void, std::string> over_adresu(std::string_view url, bool len_loopback);

}  // namespace aktualizacie
