// URL handling in one small unit: absolute URL parsing and form-urlencoded pairs.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; "" when the URL has none
  std::string path;
  std::string query;  // without "?"; "" when none
};

using Pary = std::vector<std::pair<std::string, std::string>>;

// The scheme an address starts with, in lower case; "" when it has none.
std::string schema_adresy(std::string_view text);

// Parses an absolute URL with any scheme; the error is the parser's description.
std::expected<Url, std::string> parsuj_url(std::string_view text);

// application/x-www-form-urlencoded: blank as "+", everything but A-Z a-z 0-9 * - . _ escaped.
std::string form_kodovanie(const Pary& pary);
// Splits a query into pairs: "+" is a blank, percent escapes decoded, order kept.
Pary form_dekodovanie(std::string_view query);

}  // namespace vz
