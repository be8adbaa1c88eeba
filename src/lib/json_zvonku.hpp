// JSON that comes from outside the program: server answers and files of the data folder.
// Every such text is parsed here, once, with a nesting limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vz {

// ordered_json keeps the key order of the records the core builds and of the server's answers.
using Json = nlohmann::ordered_json;

// Far above any real record; deep enough nesting would exhaust the stack of every recursive
// walk over the value (serialising it for the page, comparing, copying).
inline constexpr std::size_t kMaxHlbkaJson = 64;

enum class Prisnost {
  // Plain JSON: a leading byte-order mark is skipped, of a key given twice the last value wins.
  bezna,
  // Files the program writes itself: no byte-order mark, no key twice in one object.
  prisna,
};

// One JSON value followed by nothing but whitespace, with arrays and objects nested at most
// kMaxHlbkaJson deep. nullopt when the text is not such a value; the parse stops at the first
// level too deep, so a hostile text costs no more than its own length.
std::optional<Json> parsuj_json(std::string_view text, Prisnost prisnost = Prisnost::bezna);

}  // namespace vz
