// JSON from outside: one parse with a nesting limit, strict where the program's own files need it.
#include "lib/json_zvonku.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vz::Json;
using vz::Prisnost;

std::string vnorene(std::size_t hlbka, char otvor = '[', char zatvor = ']',
                     const std::string& stred = "1") {
  std::string s;
  for (std::size_t i = 0; i < hlbka; ++i) {
    s += otvor;
    if (otvor == '{') s += "\"k\":";
  }
  s += stred;
  s.append(hlbka, zatvor);
  return s;
}

// An array of n elements, or an object of n distinct keys.
std::string siroke(int n, bool objekt) {
  std::string s(1, objekt ? '{' : '[');
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    if (objekt) s += "\"k" + std::to_string(i) + "\":";
    s += '0';
  }
  s += objekt ? '}' : ']';
  return s;
}

TEST(JsonZvonku, NestingLimitAndSyntax) {
  struct Pripad {
    const char* nazov;
    std::string text;
    bool bezna, prisna;  // parses in each mode
  };
  const Pripad pripady[] = {
      {"64 arrays", vnorene(64), true, true},
      {"65 arrays", vnorene(65), false, false},
      {"64 objects", vnorene(64, '{', '}'), true, true},
      {"65 objects", vnorene(65, '{', '}'), false, false},
      {"200000 arrays", vnorene(200000), false, false},
      {"200000 open arrays, never closed", std::string(200000, '['), false, false},
      {"deep inside a wide value", "[1,{\"a\":" + vnorene(64) + "}]", false, false},
      {"wide array", siroke(100000, false), true, true},
      {"wide object", siroke(50000, true), true, true},
      {"scalar", "\"text\"", true, true},
      {"whitespace around", " \n{\"a\":1}\r\n\t ", true, true},
      {"trailing text", "{\"a\":1} x", false, false},
      {"two values", "{}{}", false, false},
      {"comment", "{\"a\":1} // x", false, false},
      {"trailing comma", "[1,]", false, false},
      {"empty", "", false, false},
      {"cut short", "{\"a\":[1,2", false, false},
      {"invalid UTF-8 in a string", "[\"\xC5\"]", false, false},
      {"lone surrogate escape", R"(["\ud800"])", false, false},
      {"number too large", "[1e999]", false, false},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", true, false},
      {"key twice", R"({"a":1,"a":2})", true, false},
      {"key twice, nested", R"({"x":{"a":1,"b":{"a":1},"a":2}})", true, false},
      {"same key in sibling objects", R"([{"a":1},{"a":2}])", true, true},
  };
  for (const auto& c : pripady) {
    SCOPED_TRACE(c.nazov);
    EXPECT_EQ(vz::parsuj_json(c.text).has_value(), c.bezna);
    EXPECT_EQ(vz::parsuj_json(c.text, Prisnost::prisna).has_value(), c.prisna);
  }
}

TEST(JsonZvonku, ValueAsWritten) {
  auto j = vz::parsuj_json(
      R"({"z":1,"a":[true,null,-5,18446744073709551615,1.5,"š\u00e1"],"m":{"y":{},"b":[]}})");
  ASSERT_TRUE(j);
  // Keys keep the order of the text.
  EXPECT_EQ(j->dump(),
            R"({"z":1,"a":[true,null,-5,18446744073709551615,1.5,"šá"],"m":{"y":{},"b":[]}})");
  EXPECT_TRUE((*j)["a"][3].is_number_unsigned());
  EXPECT_TRUE((*j)["a"][2].is_number_integer());

  // Plain JSON: of a key given twice the last value wins, in the place of the first.
  auto d = vz::parsuj_json(R"({"a":1,"b":2,"a":{"c":[3]}})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dump(), R"({"a":{"c":[3]},"b":2})");

  // The deepest value allowed survives a full walk (copy, comparison, serialisation).
  auto h = vz::parsuj_json(vnorene(64, '{', '}'));
  ASSERT_TRUE(h);
  const Json kopia = *h;
  EXPECT_EQ(kopia, *h);
  EXPECT_EQ(kopia.dump(), vnorene(64, '{', '}'));
}

}  // namespace
