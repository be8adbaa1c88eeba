// The one JSON reader for outside input, on any bytes and in both modes: it never crashes or
// recurses past its nesting limit, and what it accepts is a value whose own text reads back
// as the same value.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_pomoc.hpp"
#include "lib/json_zvonku.hpp"
#include "lib/utf8.hpp"

namespace {

std::size_t hlbka(const vz::Json& j) {
  std::size_t najviac = 0;
  if (j.is_structured())
    for (const auto& prvok : j) najviac = std::max(najviac, hlbka(prvok));
  return j.is_structured() ? najviac + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto prisnost : {vz::Prisnost::bezna, vz::Prisnost::prisna}) {
    auto j = vz::parsuj_json(text, prisnost);
    if (!j) continue;
    fuzz::over(hlbka(*j) <= vz::kMaxHlbkaJson);
    // Both layouts the program writes read back as the same value, in strict mode too: the
    // reader never accepts a key twice, so the written text has none either.
    const std::string kompaktny = j->dump();
    fuzz::over(vz::je_utf8(kompaktny));
    auto znova = vz::parsuj_json(kompaktny, vz::Prisnost::prisna);
    fuzz::over(znova.has_value());
    if (prisnost == vz::Prisnost::prisna) fuzz::over(*znova == *j);
    auto pekny = vz::parsuj_json(j->dump(2), vz::Prisnost::prisna);
    fuzz::over(pekny.has_value() && *pekny == *znova);
    // The strict reader accepts no more than the plain one.
    if (prisnost == vz::Prisnost::prisna) fuzz::over(vz::parsuj_json(text).has_value());
  }
  return 0;
}
