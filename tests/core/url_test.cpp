// Absolute URL parsing and the form-urlencoded queries.
#include <gtest/gtest.h>

#include "lib/url.hpp"

namespace {

struct ParseCase {
  const char* text;
  bool ok;
  const char* scheme;
  const char* host;
  const char* query;
};

TEST(Url, ParsesAbsoluteUrlsOnly) {
  const ParseCase cases[] = {
      {"https://kalvano.example", true, "https", "kalvano.example", ""},
      {"HTTPS://Kalvano.Example/Cesta?a=1", true, "https", "kalvano.example", "a=1"},
      {"http://localhost:8080", true, "http", "localhost", ""},
      {"http://[::1]:8080/x", true, "http", "[::1]", ""},
      {"ftp://kalvano.example", true, "ftp", "kalvano.example", ""},
      {"kalvanotechnik://auth?code=a%20b&state=s", true, "kalvanotechnik", "auth",
       "code=a%20b&state=s"},
      // opaque addresses: a scheme without a host, as the URL standard reads them
      {"localhost:8080", true, "localhost", "", ""},
      {"mailto:technik@example.org?subject=x#f", true, "mailto", "", "subject=x"},
      // a bare host is not an absolute URL
      {"kalvano.example", false, "", "", ""},
      {"1localhost:8080", false, "", "", ""},
      {"https:kalvano.example", false, "", "", ""},
      {"", false, "", "", ""},
      {"https://", false, "", "", ""},
      {"https://kalvano.example:99999", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto u = vz::parsuj_url(c.text);
    ASSERT_EQ(u.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(u.error().empty()) << c.text;
      continue;
    }
    EXPECT_EQ(u->scheme, c.scheme) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->query, c.query) << c.text;
  }
}

TEST(Url, SecureMeansHttpsOrThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"https://kalvano.example", true},  {"https://127.0.0.1:8443/x", true},
      {"http://localhost:8080", true},    {"http://127.0.0.1", true},
      {"http://kalvano.example", false},  {"http://127.0.0.2", false},
      {"http://[::1]:8080", false},       {"http://localhost.example", false},
  };
  for (const auto& [text, ok] : cases) {
    auto a = vz::sietova_adresa(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(vz::zabezpecena(*a), ok) << text;
  }
}

TEST(Url, LogTextLosesUserNameAndPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"prihlásenie: otvorené okno na https://jana:tajne@k.example/x",
       "prihlásenie: otvorené okno na https://k.example/x"},
      {"HTTP://a@b@k.example?q=c@d#e@f a https://x@y", "HTTP://k.example?q=c@d#e@f a https://y"},
      {"http://H\\@localhost/ https:jana:tajne@k.example https:/\\u:p@h",
       "http://localhost/ https:k.example https:/\\h"},
      {"(kalvanotechnik://meno:heslo@auth?x=1)", "(kalvanotechnik://auth?x=1)"},
      // What follows a removed user part is read again as an authority.
      {"http://H\\@/H\\@l/l/", "http:///l/l/"},
      // Not addresses, or no user part: unchanged.
      {"mailto:jana@example.org, jana@example.org, zariadenie: Jana@PC",
       "mailto:jana@example.org, jana@example.org, zariadenie: Jana@PC"},
      {"https://k.example/cesta@x?y=@", "https://k.example/cesta@x?y=@"},
      {"", ""},
      {"https://", "https://"},
  };
  for (const auto& [text, cisty] : cases) EXPECT_EQ(vz::bez_prihlasovacich_udajov(text), cisty);
}

TEST(Url, FormEncodingKeepsOnlyTheUnreservedSet) {
  EXPECT_EQ(vz::form_kodovanie({{"a b", "x y"}, {"az AZ09*-._", "~!'()/:?#&=+%"}}),
            "a+b=x+y&az+AZ09*-._=%7E%21%27%28%29%2F%3A%3F%23%26%3D%2B%25");
  EXPECT_EQ(vz::form_kodovanie({{"meno", "Žofia č"}, {"", ""}}), "meno=%C5%BDofia+%C4%8D&=");
  EXPECT_EQ(vz::form_kodovanie({}), "");
}

TEST(Url, FormDecoding) {
  struct Case {
    const char* query;
    vz::Pary pary;
  };
  const Case cases[] = {
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"x+y=%C5%BD%2B+z", {{"x y", "Ž+ z"}}},
      {"eq=a=b&flag&&=v", {{"eq", "a=b"}, {"flag", ""}, {"", "v"}}},
      {"bad=%zz%4&pct=%41%6a", {{"bad", "%zz%4"}, {"pct", "Aj"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(vz::form_dekodovanie(c.query), c.pary) << c.query;

  // Every byte survives a round trip.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  vz::Pary pary{{all, all}};
  EXPECT_EQ(vz::form_dekodovanie(vz::form_kodovanie(pary)), pary);
}

}  // namespace
