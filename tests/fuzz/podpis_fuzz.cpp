// Public-key and signature files in the minisign format, on any bytes: reading never crashes,
// what reads as a signature keeps its parts within their sizes, and nothing that is not a
// signature by the configured key ever verifies.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "aktualizacie/podpis.hpp"
#include "fuzz/fuzz_pomoc.hpp"

namespace {

std::string base64(std::string_view s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                    s.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// A public-key file of a key pair whose secret half was thrown away.
constexpr const char* kKluc =
    "untrusted comment: minisign public key 1DB52E49F13CDDDA\n"
    "RWTa3TzxSS61Haad20npEWEM0JFGAD9FO9SCUC6OzcAF3MOdI+RxRSBL\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view subor(reinterpret_cast<const char*>(data), size);
  // The seeds are the files themselves; the configured forms are their base64.
  const std::string b64 = base64(subor);
  for (std::string_view text : {std::string_view(b64), subor}) {
    if (auto p = aktualizacie::citaj_podpis(text)) {
      fuzz::over(p->doveryhodny_komentar.find('\n') == std::string::npos);
    }
    (void)aktualizacie::citaj_verejny_kluc(text);
    const std::string balik = "balík";
    aktualizacie::Blake2b h;
    h.pridaj(balik);
    const auto hash = h.vysledok();
    fuzz::over(!aktualizacie::over_podpis(base64(kKluc), text, balik, hash));
    // The input as the key: no signature text verifies against it either.
    fuzz::over(!aktualizacie::over_podpis(text, text, balik, hash));
  }
  return 0;
}
