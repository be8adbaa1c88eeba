// The update feed document and version texts, on any bytes: reading never crashes, and an offer
// is always a version newer than the running one with an https package address.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "aktualizacie/feed.hpp"
#include "aktualizacie/verzie.hpp"
#include "fuzz/fuzz_pomoc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool len_loopback : {false, true}) {
    auto r = aktualizacie::citaj_feed(text, {"linux-x86_64", "0.2.2", len_loopback});
    if (r && *r) {
      auto c = aktualizacie::porovnaj_verzie((*r)->verzia, "0.2.2");
      fuzz::over(c && *c > 0);
      fuzz::over(aktualizacie::over_adresu((*r)->url, len_loopback).has_value());
    }
  }
  // The input as a version: equal to itself, and ordered against another one both ways.
  auto sam = aktualizacie::porovnaj_verzie(text, text);
  fuzz::over(!sam || *sam == 0);
  auto a = aktualizacie::porovnaj_verzie(text, "1.0.0-rc.1");
  auto b = aktualizacie::porovnaj_verzie("1.0.0-rc.1", text);
  fuzz::over(a.has_value() == b.has_value());
  if (a) fuzz::over(*a == -*b);
  return 0;
}
