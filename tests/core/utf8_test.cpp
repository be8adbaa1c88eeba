// The one UTF-8 rule: server answers, the log and addresses are repaired alike.
#include "lib/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const struct {
    const char* nazov;
    std::string vstup, vystup;
  } pripady[] = {
      {"ASCII and NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"two to four bytes", "\xC5\xA1\xE2\x82\xAC\xF0\x9F\x98\x80", "š€😀"},
      {"the largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"cut at the end, 2 of 3", "a\xE2\x82", "a\uFFFD"},
      {"cut at the end, 3 of 4", "a\xF0\x9F\x98", "a\uFFFD"},
      {"cut before ASCII", "\xF0\x9F" "a", "\uFFFD" "a"},
      {"lone continuation bytes", "\x80\xBF", "\uFFFD\uFFFD"},
      {"never-valid bytes", "\xC0\xC1\xF5\xFF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    EXPECT_EQ(vz::na_utf8(c.vstup), c.vystup);
    EXPECT_EQ(vz::je_utf8(c.vstup), c.vstup == c.vystup);
    EXPECT_TRUE(vz::je_utf8(c.vystup));
  }
}

}  // namespace
