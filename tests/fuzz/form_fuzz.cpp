// Form encoding on any bytes: decoding never fails, the encoding uses only its own small
// alphabet, and every list of pairs survives a round trip.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_pomoc.hpp"
#include "lib/url.hpp"

namespace {

bool abeceda(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("*-._+%&=").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view vstup(reinterpret_cast<const char*>(data), size);

  // The input as a query.
  const vz::Pary pary = vz::form_dekodovanie(vstup);
  const std::string kod = vz::form_kodovanie(pary);
  fuzz::over(abeceda(kod));
  fuzz::over(vz::form_dekodovanie(kod) == pary);

  // The input as pairs: NUL bytes split names and values, so any bytes can be a name.
  vz::Pary vlastne;
  std::string_view zvysok = vstup;
  while (!zvysok.empty()) {
    const auto a = zvysok.find('\0');
    const std::string_view meno = zvysok.substr(0, a);
    zvysok = a == std::string_view::npos ? std::string_view{} : zvysok.substr(a + 1);
    const auto b = zvysok.find('\0');
    const std::string_view hodnota = zvysok.substr(0, b);
    zvysok = b == std::string_view::npos ? std::string_view{} : zvysok.substr(b + 1);
    vlastne.emplace_back(meno, hodnota);
  }
  const std::string kod2 = vz::form_kodovanie(vlastne);
  fuzz::over(abeceda(kod2));
  fuzz::over(vz::form_dekodovanie(kod2) == vlastne);
  return 0;
}
