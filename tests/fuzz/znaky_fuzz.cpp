// Decoding of answer bodies: the first line is the content type, the rest the body. Whatever
// the character set the server names, the text is valid UTF-8, and a valid UTF-8 body without a
// character set (or with utf-8) comes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_pomoc.hpp"
#include "lib/utf8.hpp"
#include "tls/znaky.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view vstup(reinterpret_cast<const char*>(data), size);
  const auto riadok = vstup.find('\n');
  if (riadok == std::string_view::npos) return 0;
  const std::string typ(vstup.substr(0, riadok));
  const std::string telo(vstup.substr(riadok + 1));
  // A content type is a C string to the client: it ends at the first NUL.
  const std::string text = tls::dekoduj_telo(telo, typ.c_str());
  fuzz::over(vz::je_utf8(text));
  if (vz::je_utf8(telo)) {
    fuzz::over(tls::dekoduj_telo(telo, nullptr) == telo);
    fuzz::over(tls::dekoduj_telo(telo, "application/json; charset=UTF-8") == telo);
  }
  return 0;
}
