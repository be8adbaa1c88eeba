// Version comparison of the update feed.
#include <gtest/gtest.h>

#include "aktualizacie/verzie.hpp"

namespace {

TEST(Verzie, PoradieAjNeplatneTexty) {
  struct Pripad {
    const char* a;
    const char* b;
    std::optional<int> vysledok;
  };
  const Pripad pripady[] = {
      {"0.2.2", "0.2.2", 0},
      {"0.2.3", "0.2.2", 1},
      {"0.2.10", "0.2.9", 1},  // numbers, not text
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"1.2", "1.2.0", 0},
      {"1.2.0.1", "1.2", 1},
      {"0.2.02", "0.2.2", 0},
      {"123456789012345678901234567890.0", "123456789012345678901234567889.9", 1},
      {"1.0.0-rc.1", "1.0.0", -1},  // a pre-release sorts before its release
      {"1.0.0-rc.1", "0.9.9", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // a number before a word
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta", "1.0.0-alpha", 1},
      {"1.0.0+build.5", "1.0.0", 0},  // build metadata is not compared
      {"0.2.2", "", std::nullopt},
      {"v0.2.3", "0.2.2", std::nullopt},
      {"0.2.x", "0.2.2", std::nullopt},
      {"0..2", "0.2.2", std::nullopt},
      {"0.2.", "0.2.2", std::nullopt},
      {"0.2.3-", "0.2.2", std::nullopt},
      {"0.2.3-a..b", "0.2.2", std::nullopt},
      {"0.2.3 ", "0.2.2", std::nullopt},
      {"-1", "0.2.2", std::nullopt},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(aktualizacie::porovnaj_verzie(c.a, c.b), c.vysledok);
    // Antisymmetric.
    auto opacne = aktualizacie::porovnaj_verzie(c.b, c.a);
    EXPECT_EQ(opacne.has_value(), c.vysledok.has_value());
    if (c.vysledok && opacne) {
      EXPECT_EQ(*opacne, -*c.vysledok);
    }
  }
  EXPECT_FALSE(aktualizacie::porovnaj_verzie(std::string(200, '1'), "1"));
}

}  // namespace
