// The outcome mapping of a failed answer on any body: always one non-empty UTF-8 text, either
// the server's own non-empty text or the fallback form with the status.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_pomoc.hpp"
#include "lib/kalvano.hpp"
#include "lib/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::string_view telo(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string text = vz::chyba_zo_servera(status, telo, "Pripojenie sa nepodarilo");
  const std::string nahradny = "Pripojenie sa nepodarilo (HTTP " + std::to_string(status) + ")";
  fuzz::over(!text.empty());
  fuzz::over(vz::je_utf8(text));
  // The server's text is a JSON string of the body, so never longer than the body.
  fuzz::over(text == nahradny || text.size() <= telo.size());
  return 0;
}
