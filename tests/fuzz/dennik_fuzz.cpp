// The log's last lines, through the real file reader, on any file content: at most 20 lines of
// valid UTF-8, and the file's last line (when it is whole and of text) is the last one shown.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_pomoc.hpp"
#include "lib/dennik.hpp"
#include "lib/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Priecinok priecinok;
  const std::string_view obsah(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream f(vz::subor_dennika(), std::ios::binary | std::ios::trunc);
    f.write(obsah.data(), static_cast<std::streamsize>(obsah.size()));
  }
  const std::string text = vz::dennik_posledne();
  fuzz::over(vz::je_utf8(text));
  std::size_t riadky = text.empty() ? 0 : 1;
  for (char c : text) riadky += c == '\n';
  fuzz::over(riadky <= 20);

  // The last line of a small file of well-formed text is shown as it is.
  std::string_view posledny = obsah;
  const bool ukonceny = posledny.ends_with('\n');
  if (ukonceny) posledny.remove_suffix(1);
  const auto zlom = posledny.rfind('\n');
  posledny = posledny.substr(zlom == std::string_view::npos ? 0 : zlom + 1);
  if (ukonceny && posledny.ends_with('\r')) posledny.remove_suffix(1);
  if (vz::je_utf8(obsah) && !posledny.empty()) fuzz::over(text.ends_with(posledny));
  return 0;
}
