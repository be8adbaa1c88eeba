// Version texts of the update feed: numeric dot components, an optional pre-release after "-"
// and build metadata after "+" (ignored).
#pragma once

#include <optional>
#include <string_view>

namespace aktualizacie {

// <0, 0 or >0 as `a` is older than, equal to or newer than `b`; nothing when either is not a
// version. Missing components count as 0 ("1.2" equals "1.2.0"); a pre-release sorts before its
// release ("1.0.0-rc.1" < "1.0.0"), and its dot parts compare numerically when both are numbers,
// otherwise as text, a number before a word, a shorter list before a longer one.
std::optional<int> porovnaj_verzie(std::string_view a, std::string_view b);

}  // namespace aktualizacie
