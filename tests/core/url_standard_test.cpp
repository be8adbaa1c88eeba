// One decision per address, checked against both readers that later get it: the URL standard
// (Node's URL, what the webview follows) and libcurl (what the HTTP client follows). For every
// address in the table and for generated ones, the decision is a refusal or exactly the
// standard's scheme, host, port, path, query and fragment; libcurl reads the decided text the
// same way; and an address that the two readers take differently is always refused.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/url.hpp"
#include "support/test_app.hpp"

namespace {

using vz::Odmietnutie;

// An IPv6 host in the one form of its address: readers write the same address differently
// ("[::1:1]" or "[::0.1.0.1]"), which is no disagreement about where it is.
std::string host_adresa(const std::string& host) {
  std::array<unsigned char, 16> b{};
  if (host.size() < 2 || host.front() != '[' ||
      inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), b.data()) != 1)
    return host;
  std::string out = "[";
  for (unsigned char c : b) out += std::to_string(c) + ",";
  return out;
}

// One reader's view of an address; ok false when the reader refuses it.
struct Citanie {
  bool ok = false;
  std::string scheme, host, port, path, query, fragment;
  bool udaje = false;  // a user name or password
  std::string href;    // the standard's serialisation

  bool operator==(const Citanie& o) const {
    return ok == o.ok && scheme == o.scheme && host_adresa(host) == host_adresa(o.host) &&
           port == o.port &&
           path == o.path && query == o.query && fragment == o.fragment && udaje == o.udaje;
  }
};

std::string popis(const Citanie& c) {
  if (!c.ok) return "refused";
  return c.scheme + " | " + c.host + " | " + c.port + " | " + c.path + " | " + c.query + " | " +
         c.fragment + (c.udaje ? " | userinfo" : "");
}

std::string mala(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string predvoleny_port(const std::string& scheme) {
  return scheme == "https" ? "443" : scheme == "http" ? "80" : "";
}

// The URL standard's reading, through Node, for many addresses at once.
std::vector<Citanie> citania_standardu(const std::vector<std::string>& adresy) {
  testing_support::TempDir dir;
  const auto vstup = dir.path() / "adresy.hex";
  std::string hex;
  static constexpr char kHex[] = "0123456789abcdef";
  for (const auto& a : adresy) {
    for (unsigned char c : a) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    hex += '\n';
  }
  testing_support::write_file(vstup, hex);
  const std::string prikaz = std::string("'") + VELMOR_NODE + "' '" + VELMOR_SOURCE_DIR +
                             "/tests/core/url_standard.mjs' < '" + vstup.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(prikaz.c_str(), "r"), pclose);
  std::vector<Citanie> out;
  if (!p) return out;
  std::string vystup;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p.get())) > 0;) vystup.append(buf, n);
  std::size_t zaciatok = 0;
  while (zaciatok < vystup.size()) {
    auto koniec = vystup.find('\n', zaciatok);
    auto j = nlohmann::json::parse(vystup.substr(zaciatok, koniec - zaciatok));
    zaciatok = koniec == std::string::npos ? vystup.size() : koniec + 1;
    Citanie c;
    c.ok = j["ok"].get<bool>();
    if (c.ok) {
      c.scheme = j["protocol"].get<std::string>();
      c.scheme.pop_back();  // the ":"
      c.host = j["hostname"].get<std::string>();
      c.port = j["port"].get<std::string>();
      if (c.port.empty()) c.port = predvoleny_port(c.scheme);
      c.path = j["pathname"].get<std::string>();
      c.query = j["search"].get<std::string>();
      if (!c.query.empty()) c.query.erase(0, 1);
      c.fragment = j["hash"].get<std::string>();
      if (!c.fragment.empty()) c.fragment.erase(0, 1);
      c.udaje = !j["username"].get<std::string>().empty() ||
                !j["password"].get<std::string>().empty();
      c.href = j["href"].get<std::string>();
    }
    out.push_back(std::move(c));
  }
  return out;
}

// libcurl's reading, as the HTTP client parses a request address.
Citanie citanie_curl(const std::string& adresa) {
  Citanie c;
  std::unique_ptr<CURLU, void (*)(CURLU*)> h(curl_url(), curl_url_cleanup);
  if (curl_url_set(h.get(), CURLUPART_URL, adresa.c_str(), 0) != CURLUE_OK) return c;
  auto cast = [&](CURLUPart part, unsigned flags = 0) {
    char* s = nullptr;
    std::string out;
    if (curl_url_get(h.get(), part, &s, flags) == CURLUE_OK && s) out = s;
    curl_free(s);
    return out;
  };
  c.ok = true;
  c.scheme = mala(cast(CURLUPART_SCHEME));
  c.host = mala(cast(CURLUPART_HOST));
  c.port = cast(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  c.path = cast(CURLUPART_PATH);
  c.query = cast(CURLUPART_QUERY);
  c.fragment = cast(CURLUPART_FRAGMENT);
  c.udaje = !cast(CURLUPART_USER).empty() || !cast(CURLUPART_PASSWORD).empty();
  return c;
}

Citanie citanie_nase(const vz::Adresa& a) {
  Citanie c;
  c.ok = true;
  c.scheme = a.scheme;
  c.host = a.host;
  c.port = std::to_string(a.port);
  c.path = a.path.empty() ? "/" : a.path;
  c.query = a.query;
  c.fragment = a.fragment;
  return c;
}

// Checks one address against both readers. `standard` is Node's reading of the address,
// `standard_textu` its reading of our serialisation (when we accept).
void over(const std::string& adresa, const Citanie& standard, const Citanie* standard_textu) {
  SCOPED_TRACE(testing::PrintToString(adresa));
  auto nase = vz::sietova_adresa(adresa);
  const Citanie curl = citanie_curl(adresa);
  const bool lisia_sa = curl.ok != standard.ok || (curl.ok && !(curl == standard));
  if (lisia_sa) {
    EXPECT_FALSE(nase) << "the readers differ:\n  standard: " << popis(standard)
                       << "\n  libcurl:  " << popis(curl);
  }
  if (!nase) return;
  const Citanie moje = citanie_nase(*nase);
  ASSERT_TRUE(standard.ok);
  EXPECT_EQ(moje, standard) << "ours:     " << popis(moje) << "\nstandard: " << popis(standard);
  EXPECT_EQ(citanie_curl(nase->text), moje) << "libcurl reads " << popis(citanie_curl(nase->text));
  ASSERT_TRUE(standard_textu);
  EXPECT_EQ(*standard_textu, standard);
  EXPECT_EQ(standard_textu->href, standard.href);
  // The decision is final: the text decides the same way again.
  auto znova = vz::sietova_adresa(nase->text);
  ASSERT_TRUE(znova);
  EXPECT_EQ(znova->text, nase->text);
}

// Every address with Node's reading of it and of our text; true when Node answered for all.
void over_vsetky(const std::vector<std::string>& adresy) {
  std::vector<std::string> vsetky = adresy;
  std::vector<std::optional<std::size_t>> index_textu(adresy.size());
  for (std::size_t i = 0; i < adresy.size(); ++i) {
    if (auto a = vz::sietova_adresa(adresy[i])) {
      index_textu[i] = vsetky.size();
      vsetky.push_back(a->text);
    }
  }
  const auto citania = citania_standardu(vsetky);
  ASSERT_EQ(citania.size(), vsetky.size()) << "Node did not read every address";
  for (std::size_t i = 0; i < adresy.size(); ++i)
    over(adresy[i], citania[i], index_textu[i] ? &citania[*index_textu[i]] : nullptr);
}

struct Pripad {
  std::string adresa;
  std::optional<std::string> text;  // the decided serialisation; nullopt: refused
  Odmietnutie dovod = Odmietnutie::nejednoznacna;
};

const Odmietnutie kUdaje = Odmietnutie::prihlasovacie_udaje;
const Odmietnutie kNieJe = Odmietnutie::nie_je_adresa;

TEST(UrlStandard, TableOfTrickyAddresses) {
  const std::vector<Pripad> pripady = {
      // accepted, in the one serialisation
      {"https://kalvano.example", "https://kalvano.example"},
      {"HTTPS://Kalvano.Example:443/Cesta?a=1#x", "https://kalvano.example/Cesta?a=1#x"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://LOCALHOST:80/", "http://localhost/"},
      {"http://127.0.0.1:8080/s/1", "http://127.0.0.1:8080/s/1"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://h.example/a/b;c=d/e@f:g/~x?y=1&z=%2F!$*()+,;=:@/?#f/?:@",
       "https://h.example/a/b;c=d/e@f:g/~x?y=1&z=%2F!$*()+,;=:@/?#f/?:@"},
      {"https://h_x.example//a//", "https://h_x.example//a//"},
      {"https://8.8.8.8:65535/%41", "https://8.8.8.8:65535/%41"},
      {"https://1.2.3.example/", "https://1.2.3.example/"},
      // user name or password, in either reading
      {"http://H\\@localhost/", std::nullopt, kUdaje},
      {"http://localhost\\@h.example/", std::nullopt, kUdaje},
      {"https://technik:heslo@kalvano.example", std::nullopt, kUdaje},
      {"https://@kalvano.example", std::nullopt, kUdaje},
      {"http://localhost@h.example/", std::nullopt, kUdaje},
      {"http://h.example@localhost/", std::nullopt, kUdaje},
      {"https://a@b@c.example/", std::nullopt, kUdaje},
      {"https://a:@c.example/", std::nullopt, kUdaje},
      // not an absolute http(s) address in one of the readings
      {"kalvano.example", std::nullopt, kNieJe},
      {"localhost:8080", std::nullopt, kNieJe},
      {"", std::nullopt, kNieJe},
      {"ftp://kalvano.example/", std::nullopt, kNieJe},
      {"javascript:alert(1)//https://kalvano.example", std::nullopt, kNieJe},
      {"https:kalvano.example", std::nullopt, kNieJe},
      {"https:/kalvano.example", std::nullopt, kNieJe},
      {"https:///kalvano.example", std::nullopt, kNieJe},
      {"https:\\\\kalvano.example", std::nullopt, kNieJe},
      {"https:/\\kalvano.example", std::nullopt, kNieJe},
      {"https://\\kalvano.example", std::nullopt},
      {" https://kalvano.example", std::nullopt, kNieJe},
      {"\x01https://kalvano.example", std::nullopt, kNieJe},
      // backslashes, blanks and control characters
      {"https://kalvano.example\\x", std::nullopt},
      {"https://kalvano.example/a\\b", std::nullopt},
      {"http://localhost\\.h.example/", std::nullopt},
      {"https://kalvano.example/ x", std::nullopt},
      {"https://kalvano.example ", std::nullopt},
      {"https://kalvano.example/\t", std::nullopt},
      {"https://kal\tvano.example/", std::nullopt},
      {"https://kal\nvano.example/", std::nullopt},
      {"http://local\rhost/", std::nullopt},
      {"https://kalvano.example/\x7f", std::nullopt},
      {std::string("https://kalvano.example/\0x", 26), std::nullopt},
      // hosts: shorthand IPv4, trailing dots, escapes, non-ASCII, punycode
      {"http://127.1/", std::nullopt},
      {"http://0x7f.1/", std::nullopt},
      {"http://0177.0.0.1/", std::nullopt},
      {"http://2130706433/", std::nullopt},
      {"http://127.0.0.01/", std::nullopt},
      {"http://127.0.0.1.5/", std::nullopt},
      {"http://256.0.0.1/", std::nullopt},
      {"http://h.example.0x/", std::nullopt},
      {"http://h.example.09/", std::nullopt},
      {"http://localhost./", std::nullopt},
      {"https://kalvano.example./", std::nullopt},
      {"https://.kalvano.example/", std::nullopt},
      {"https://kalvano..example/", std::nullopt},
      {"http://local%68ost/", std::nullopt},
      {"http://LOCAL%48OST/", std::nullopt},
      {"https://xn--kalvano-9ya.example/", std::nullopt},
      {"https://XN--a.example/", std::nullopt},
      {"https://k\xC3\xA9.example/", std::nullopt},
      {"https://k\xEF\xBC\x8E" "example/", std::nullopt},  // fullwidth full stop
      {"https://kalvano.example/\xC3\xA9", std::nullopt},
      {"https://kalvano.example/?\xC3\xA9", std::nullopt},
      {"http://[::1%25lo]/", std::nullopt},
      {"https://[::ffff:127.0.0.1]/", std::nullopt},  // libcurl writes it dotted, the standard not
      {"https://[::ffff:7f00:1]/", "https://[::ffff:7f00:1]/"},
      {"http://[1::2::3]/", std::nullopt},
      {"http://[::1]x/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[localhost]/", std::nullopt},
      {"http://h*.example/", std::nullopt},
      // ports
      {"https://kalvano.example:/", std::nullopt},
      {"https://kalvano.example:0/", std::nullopt},
      {"https://kalvano.example:080/", std::nullopt},
      {"https://kalvano.example:65536/", std::nullopt},
      {"https://kalvano.example:99999/", std::nullopt},
      {"https://kalvano.example:+80/", std::nullopt},
      {"https://kalvano.example:8080:80/", std::nullopt},
      {"https://kalvano.example:1e3/", std::nullopt},
      // paths, queries, fragments that one reader rewrites
      {"https://kalvano.example/a/../b", std::nullopt},
      {"https://kalvano.example/a/./b", std::nullopt},
      {"https://kalvano.example/..", std::nullopt},
      {"https://kalvano.example/%2e%2e/b", std::nullopt},
      {"https://kalvano.example/.%2E/b", std::nullopt},
      {"https://kalvano.example/?", std::nullopt},
      {"https://kalvano.example/#", std::nullopt},
      {"https://kalvano.example/a?b'c", std::nullopt},
      {"https://kalvano.example/a|b", std::nullopt},
      {"https://kalvano.example/a^b", std::nullopt},
      {"https://kalvano.example/a`b", std::nullopt},
      {"https://kalvano.example/{a}", std::nullopt},
      {"https://kalvano.example/<a>", std::nullopt},
      {"https://kalvano.example/\"", std::nullopt},
      {"https://kalvano.example/[x]", std::nullopt},
      {"https://kalvano.example/%zz", std::nullopt},
      {"https://kalvano.example/%4", std::nullopt},
      {"https://kalvano.example/a#b#c", std::nullopt},
      {"https://kalvano.example/" + std::string(vz::kMaxDlzkaAdresy, 'a'), std::nullopt, kNieJe},
  };
  std::vector<std::string> adresy;
  for (const auto& p : pripady) {
    SCOPED_TRACE(testing::PrintToString(p.adresa));
    adresy.push_back(p.adresa);
    auto a = vz::sietova_adresa(p.adresa);
    if (p.text) {
      ASSERT_TRUE(a) << vz::popis(a.error());
      EXPECT_EQ(a->text, *p.text);
    } else {
      ASSERT_FALSE(a) << a->text;
      EXPECT_EQ(a.error(), p.dovod);
    }
  }
  over_vsetky(adresy);
}

// The fault the decision exists for: the two readers really disagree on such addresses.
TEST(UrlStandard, ReadersDisagreeOnBackslashBeforeAt) {
  const std::string adresa = "http://H\\@localhost/";
  const auto standard = citania_standardu({adresa});
  ASSERT_EQ(standard.size(), 1u);
  EXPECT_EQ(standard[0].host, "h");
  EXPECT_EQ(citanie_curl(adresa).host, "localhost");
}

// Addresses put together from pieces, each slot a plain piece or (one time in eight) one that
// URL readers are known to treat differently, with random bytes changed now and then; a fixed
// seed keeps the set the same on every run.
std::vector<std::string> vygeneruj(std::size_t pocet, std::uint32_t seed) {
  std::mt19937 g(seed);
  struct Slot {
    std::vector<std::string> bezne, zradne;
  };
  const Slot schema = {{"http", "https", "HTTP", "hTtPs"}, {"ftp", "", "ws", "file", "http "}};
  const Slot oddelovac = {{"://"}, {":/", ":", ":///", ":\\", ":/\\", "://\\", ":\\/"}};
  const Slot udaje = {{""},
                      {"u@", "u:p@", "@", "H\\@", "a%40b@", "u:p@h@", ":@", "u:@", "\\@",
                       "localhost\\@"}};
  const Slot host = {
      {"localhost", "LocalHost", "127.0.0.1", "[::1]", "kalvano.example", "KALVANO.Example",
       "1.2.3.4", "h_x.example", "a-b.example", "0.0.0.0", "[::]", "[0:0:0:0:0:0:0:1]",
       "[2001:db8::1]", "[::ffff:7f00:1]", "x.1y", "9.example"},
      {"127.1", "0x7f.1", "0177.0.0.1", "2130706433", "[::1%25lo]", "localhost.", ".localhost",
       "xn--nxasmq6b.example", "\xC3\xA9x.example", "ex%41mple.com", "ex ample.com", "a..b",
       "256.1.1.1", "", "exa\\mple.com", "exa\tmple.com", "example.0x", "example.09",
       "[1::2::3]", "[::1", "1.2.3", "example.com.", "h*.example", "[::1]]",
       "l\xC2\xADocalhost", "127.0.0.1.", "0", "0x", "[::ffff:127.0.0.1]", "[::1.2.3.4]",
       "\xEF\xBC\xA1.example", "EXAMPLE.\xE2\x84\xAA"}};
  const Slot port = {{"", ":80", ":443", ":8080", ":65535", ":1"},
                     {":", ":0", ":080", ":65536", ":1e3", ": 80", ":+1", ":8080:", ":00080",
                      ":-1", ":0x50"}};
  const Slot kus = {{"/", "/a", "/b", "/c/d", "?x=1", "?q", "#f", "%41", "%2F", "@", ":", ";",
                     "~", "!$&()*+,=", "//", "/x.y", "/.a", "/a.", "/...", "?a=b&c", "#a/b?c"},
                    {"/./", "/../", "/%2e%2e/", "/%2E/", "\\", "?", "#", "%", "%zz", "|", "'",
                     "^", "`", "{", "}", "\t", "\n", " ", "\x01", "\x7f", "\xC3\xA9", "[",
                     "]", "\"", "<", ">", "..", ".", "?a'b", "/..", "/.", "\r", "/%2e",
                     "#x#y", "\xFF", "%00", "%2e", "/%2E%2e"}};
  auto vyber = [&](const Slot& s) {
    const auto& z = g() % 8 == 0 ? s.zradne : s.bezne;
    return z[g() % z.size()];
  };
  const std::string bajty = std::string("\0\t\n\r \x01\x7f\x80\xC3\xFF\\/@:.%[]#?'^|", 23) +
                            "0123456789abcdefxX";
  std::vector<std::string> out;
  out.reserve(pocet);
  for (std::size_t i = 0; i < pocet; ++i) {
    std::string s = vyber(schema) + vyber(oddelovac) + vyber(udaje) + vyber(host) + vyber(port);
    for (unsigned k = g() % 5; k > 0; --k) s += vyber(kus);
    for (unsigned k = (g() % 4 == 0) ? 1 + g() % 3 : 0; k > 0; --k) {
      const std::size_t pos = g() % (s.size() + 1);
      const char b = bajty[g() % bajty.size()];
      switch (g() % 3) {
        case 0:
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(pos), b);
          break;
        case 1:
          if (pos < s.size()) s.erase(pos, 1);
          break;
        default:
          if (pos < s.size()) s[pos] = b;
          break;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(UrlStandard, GeneratedAddresses) {
  const auto adresy = vygeneruj(20000, 20261216);
  std::size_t prijate = 0;
  for (const auto& a : adresy) prijate += vz::sietova_adresa(a).has_value();
  // The generator must reach both outcomes often, or the comparison shows little.
  EXPECT_GT(prijate, adresy.size() / 10);
  EXPECT_LT(prijate, adresy.size() * 9 / 10);
  over_vsetky(adresy);
}

}  // namespace
