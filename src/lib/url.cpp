#include "lib/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>

namespace vz {

namespace {

struct ZrusUrl {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

struct ZrusText {
  void operator()(char* s) const { curl_free(s); }
};

std::string mala(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One part of a parsed URL; "" when the URL has none.
std::string cast(CURLU* h, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(h, part, &raw, 0) != CURLUE_OK || raw == nullptr) return "";
  std::unique_ptr<char, ZrusText> s(raw);
  return s.get();
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a blank; "%XX" with two hex digits is a byte; any other "%" stays as it is.
std::string dekoduj(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void koduj(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) && c < 0x80) {
      out += ch;
    } else if (c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

}  // namespace

namespace {

std::expected<Url, CURLUcode> cez_curl(const std::string& s) {
  std::unique_ptr<CURLU, ZrusUrl> h(curl_url());
  if (!h) return std::unexpected(CURLUE_OUT_OF_MEMORY);
  // Without a default or guessed scheme a bare host does not parse: only absolute URLs do.
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(rc);
  Url u;
  u.scheme = mala(cast(h.get(), CURLUPART_SCHEME));
  u.host = mala(cast(h.get(), CURLUPART_HOST));
  u.path = cast(h.get(), CURLUPART_PATH);
  u.query = cast(h.get(), CURLUPART_QUERY);
  if (u.scheme.empty()) return std::unexpected(CURLUE_NO_SCHEME);
  return u;
}

}  // namespace

namespace {

bool je_hex(char c) {
  return hex(c) >= 0;
}

bool pismeno(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool cislica(char c) {
  return c >= '0' && c <= '9';
}

// Characters that both readers keep as they are in a path, query or fragment: the unreserved
// and the sub-delimiters of RFC 3986 with ":" "@" "/" "?", but not "'" (which the URL standard
// escapes in a query). "%" is checked with its two digits apart.
bool bezny_znak(char c) {
  if (pismeno(c) || cislica(c)) return true;
  constexpr std::string_view kDalsie = "-._~!$&()*+,;=:@/?";
  return kDalsie.find(c) != std::string_view::npos;
}

// "%" only as an escape with two hex digits; every other character from the plain set.
bool bezny_kus(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !je_hex(s[i + 1]) || !je_hex(s[i + 2])) return false;
      i += 2;
    } else if (!bezny_znak(s[i])) {
      return false;
    }
  }
  return true;
}

// A dotted quad as the URL standard writes it: four decimal parts 0 to 255, no leading zeros.
bool stvorica(std::string_view host) {
  int casti = 0;
  while (true) {
    auto bodka = host.find('.');
    std::string_view cast = host.substr(0, bodka);
    if (cast.empty() || cast.size() > 3 || (cast.size() > 1 && cast[0] == '0')) return false;
    int hodnota = 0;
    for (char c : cast) {
      if (!cislica(c)) return false;
      hodnota = hodnota * 10 + (c - '0');
    }
    if (hodnota > 255) return false;
    ++casti;
    if (bodka == std::string_view::npos) break;
    host.remove_prefix(bodka + 1);
  }
  return casti == 4;
}

// A host name or dotted quad that both readers take as written (after lower case).
// Refused: empty labels (so a trailing dot), escapes, punycode labels (the URL standard checks
// and may refuse them, libcurl passes them on), and a last label that starts with a digit
// unless the whole host is a plain dotted quad: the URL standard reads "127.1", "0x7f.1" or
// "0177.0.0.1" as IPv4 addresses in shorthand.
std::optional<std::string> meno_hostitela(std::string_view host) {
  if (host.empty()) return std::nullopt;
  std::string male;
  for (char c : host) {
    if (!(pismeno(c) || cislica(c) || c == '-' || c == '_' || c == '.')) return std::nullopt;
    male += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view zvysok = male;
  std::string_view posledne;
  while (true) {
    auto bodka = zvysok.find('.');
    std::string_view navestie = zvysok.substr(0, bodka);
    if (navestie.empty() || navestie.starts_with("xn--")) return std::nullopt;
    posledne = navestie;
    if (bodka == std::string_view::npos) break;
    zvysok.remove_prefix(bodka + 1);
  }
  if (cislica(posledne[0]) && !stvorica(male)) return std::nullopt;
  return male;
}

// An IPv6 address (without brackets) in the URL standard's form: lower-case hex pieces without
// leading zeros, the first longest run of two or more zero pieces as "::".
std::optional<std::string> ipv6(std::string_view vnutro) {
  if (vnutro.empty() || vnutro.size() > 45) return std::nullopt;
  for (char c : vnutro)
    // Hex pieces only: no zone, no escapes, and no dotted IPv4 tail, which libcurl writes back
    // dotted and the URL standard in hex.
    if (!(je_hex(c) || c == ':')) return std::nullopt;
  std::array<unsigned char, 16> b{};
  if (inet_pton(AF_INET6, std::string(vnutro).c_str(), b.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> kusy{};
  for (int i = 0; i < 8; ++i) kusy[i] = (b[2 * i] << 8) | b[2 * i + 1];
  int najlepsi = -1, najdlhsi = 1;
  for (int i = 0; i < 8;) {
    if (kusy[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && kusy[j] == 0) ++j;
    if (j - i > najdlhsi) {
      najlepsi = i;
      najdlhsi = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == najlepsi) {
      out += i == 0 ? "::" : ":";
      i += najdlhsi - 1;
      continue;
    }
    bool zacate = false;
    for (int posun = 12; posun >= 0; posun -= 4) {
      unsigned d = (kusy[i] >> posun) & 0xF;
      if (d || zacate || posun == 0) {
        out += kHex[d];
        zacate = true;
      }
    }
    if (i < 7) out += ':';
  }
  out += ']';
  return out;
}

// libcurl's own reading of an address; nullopt when it refuses it.
struct CitanieCurl {
  std::string scheme, host, port, path, query, fragment;
};

std::optional<CitanieCurl> precitaj_curl(const std::string& text) {
  std::unique_ptr<CURLU, ZrusUrl> h(curl_url());
  if (!h || curl_url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  CitanieCurl c;
  c.scheme = cast(h.get(), CURLUPART_SCHEME);
  c.host = cast(h.get(), CURLUPART_HOST);
  char* raw = nullptr;
  if (curl_url_get(h.get(), CURLUPART_PORT, &raw, CURLU_DEFAULT_PORT) == CURLUE_OK && raw) {
    c.port = raw;
    curl_free(raw);
  }
  c.path = cast(h.get(), CURLUPART_PATH);
  c.query = cast(h.get(), CURLUPART_QUERY);
  c.fragment = cast(h.get(), CURLUPART_FRAGMENT);
  return c;
}

}  // namespace

std::expected<Adresa, Odmietnutie> sietova_adresa(std::string_view s) {
  using enum Odmietnutie;
  if (s.empty() || s.size() > kMaxDlzkaAdresy) return std::unexpected(nie_je_adresa);

  Adresa a;
  a.scheme = schema_adresy(s);
  if (a.scheme != "http" && a.scheme != "https") return std::unexpected(nie_je_adresa);
  std::string_view zvysok = s.substr(a.scheme.size() + 1);
  // Exactly two slashes: the URL standard also reads "https:host", "https:/host",
  // "https:///host" and backslashes there, libcurl does not.
  if (!zvysok.starts_with("//")) return std::unexpected(nie_je_adresa);
  zvysok.remove_prefix(2);

  // The authority as libcurl delimits it; the URL standard also ends it at a backslash, which
  // is refused below. Any "@" in it is a user name or password in one reading or the other.
  const auto koniec_autority = zvysok.find_first_of("/?#");
  std::string_view autorita = zvysok.substr(0, koniec_autority);
  if (autorita.find('@') != std::string_view::npos) return std::unexpected(prihlasovacie_udaje);
  if (autorita.empty()) return std::unexpected(nie_je_adresa);
  zvysok = koniec_autority == std::string_view::npos ? std::string_view{}
                                                     : zvysok.substr(koniec_autority);

  // Host and port.
  std::string_view host = autorita, port;
  bool ma_port = false;
  if (autorita.starts_with('[')) {
    auto zatvorka = autorita.find(']');
    if (zatvorka == std::string_view::npos) return std::unexpected(nejednoznacna);
    host = autorita.substr(0, zatvorka + 1);
    std::string_view za = autorita.substr(zatvorka + 1);
    if (!za.empty()) {
      if (za[0] != ':') return std::unexpected(nejednoznacna);
      ma_port = true;
      port = za.substr(1);
    }
    auto v6 = ipv6(host.substr(1, host.size() - 2));
    if (!v6) return std::unexpected(nejednoznacna);
    a.host = *v6;
  } else {
    auto dvojbodka = autorita.find(':');
    if (dvojbodka != std::string_view::npos) {
      host = autorita.substr(0, dvojbodka);
      port = autorita.substr(dvojbodka + 1);
      ma_port = true;
    }
    auto meno = meno_hostitela(host);
    if (!meno) return std::unexpected(nejednoznacna);
    a.host = *meno;
  }
  const std::uint16_t predvoleny = a.scheme == "https" ? 443 : 80;
  a.port = predvoleny;
  if (ma_port) {
    if (port.empty() || port.size() > 5 || port[0] == '0') return std::unexpected(nejednoznacna);
    unsigned hodnota = 0;
    auto [koniec, chyba] = std::from_chars(port.data(), port.data() + port.size(), hodnota);
    if (chyba != std::errc{} || koniec != port.data() + port.size() || hodnota == 0 ||
        hodnota > 65535)
      return std::unexpected(nejednoznacna);
    a.port = static_cast<std::uint16_t>(hodnota);
  }

  // Path, query and fragment: plain characters only, so that neither reader escapes or
  // rewrites anything.
  const auto mriezka = zvysok.find('#');
  if (mriezka != std::string_view::npos) {
    a.fragment = std::string(zvysok.substr(mriezka + 1));
    if (a.fragment.empty() || !bezny_kus(a.fragment)) return std::unexpected(nejednoznacna);
    zvysok = zvysok.substr(0, mriezka);
  }
  const auto otaznik = zvysok.find('?');
  if (otaznik != std::string_view::npos) {
    a.query = std::string(zvysok.substr(otaznik + 1));
    if (a.query.empty() || !bezny_kus(a.query)) return std::unexpected(nejednoznacna);
    zvysok = zvysok.substr(0, otaznik);
  }
  a.path = std::string(zvysok);
  if (!bezny_kus(a.path)) return std::unexpected(nejednoznacna);
  // Dot segments, also escaped ones, are removed by both readers, but not by the same rules.
  for (std::size_t i = 0; i + 2 < a.path.size(); ++i)
    if (a.path[i] == '%' && a.path[i + 1] == '2' && (a.path[i + 2] == 'e' || a.path[i + 2] == 'E'))
      return std::unexpected(nejednoznacna);
  for (std::string_view cesta = a.path; !cesta.empty();) {
    cesta.remove_prefix(1);  // the "/" before the segment
    std::string_view segment = cesta.substr(0, cesta.find('/'));
    if (segment == "." || segment == "..") return std::unexpected(nejednoznacna);
    cesta.remove_prefix(segment.size());
  }

  a.text = a.scheme + "://" + a.host;
  if (a.port != predvoleny) a.text += ":" + std::to_string(a.port);
  a.text += a.path;
  if (!a.query.empty()) a.text += "?" + a.query;
  if (!a.fragment.empty()) a.text += "#" + a.fragment;

  // The HTTP client reads this very text: its reading must be ours.
  auto curl = precitaj_curl(a.text);
  if (!curl || mala(curl->scheme) != a.scheme || mala(curl->host) != a.host ||
      curl->port != std::to_string(a.port) || curl->path != (a.path.empty() ? "/" : a.path) ||
      curl->query != a.query || curl->fragment != a.fragment)
    return std::unexpected(nejednoznacna);
  return a;
}

bool zabezpecena(const Adresa& adresa) {
  if (adresa.scheme == "https") return !adresa.host.empty();
  return adresa.scheme == "http" && (adresa.host == "localhost" || adresa.host == "127.0.0.1");
}

std::string popis(Odmietnutie odmietnutie) {
  switch (odmietnutie) {
    case Odmietnutie::nie_je_adresa:
      return "nie je to adresa http ani https";
    case Odmietnutie::prihlasovacie_udaje:
      return "adresa obsahuje meno alebo heslo";
    case Odmietnutie::nejednoznacna:
      break;
  }
  return "adresa nie je jednoznačná";
}

std::string bez_prihlasovacich_udajov(std::string_view text) {
  std::string out(text);
  const auto ma_autoritu_bez_lomiek = [](const std::string& schema) {
    return schema == "http" || schema == "https" || schema == "ws" || schema == "wss" ||
           schema == "ftp";
  };
  for (std::size_t k = out.find(':'); k != std::string::npos;) {
    const std::size_t dalsi = out.find(':', k + 1);
    std::size_t zaciatok = k;
    while (zaciatok > 0) {
      char c = out[zaciatok - 1];
      if (!(pismeno(c) || cislica(c) || c == '+' || c == '-' || c == '.')) break;
      --zaciatok;
    }
    while (zaciatok < k && !pismeno(out[zaciatok])) ++zaciatok;
    if (zaciatok == k) {
      k = dalsi;
      continue;
    }
    const std::string schema = mala(out.substr(zaciatok, k - zaciatok));
    std::size_t j = k + 1;
    while (j < out.size() && (out[j] == '/' || out[j] == '\\')) ++j;
    if (j - (k + 1) < 2 && !ma_autoritu_bez_lomiek(schema)) {
      k = dalsi;
      continue;
    }
    // The longest authority any reader could see: up to "/", "?", "#" or a blank.
    std::size_t e = j;
    while (e < out.size() && out[e] != '/' && out[e] != '?' && out[e] != '#' &&
           static_cast<unsigned char>(out[e]) > 0x20 && out[e] != 0x7F)
      ++e;
    const auto zavinac = std::string_view(out).substr(j, e - j).rfind('@');
    if (zavinac == std::string_view::npos) {
      k = dalsi;
      continue;
    }
    // The same address once more: what followed the user part may read as a new authority.
    out.erase(j, zavinac + 1);
  }
  return out;
}

std::string schema_adresy(std::string_view text) {
  auto dvojbodka = text.find(':');
  if (dvojbodka == std::string_view::npos || dvojbodka == 0) return "";
  for (std::size_t i = 0; i < dvojbodka; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok || c >= 0x80) return "";
  }
  return mala(std::string(text.substr(0, dvojbodka)));
}

std::expected<Url, std::string> parsuj_url(std::string_view text) {
  std::string s(text);
  auto u = cez_curl(s);
  if (u) return *u;

  // An opaque address such as "mailto:x" or "localhost:8080" is a scheme without a host under
  // the URL standard, which libcurl refuses to parse. ("https:host" without slashes stays
  // refused: every later request would trip over it.)
  const std::string schema = schema_adresy(s);
  const bool specialna = schema == "http" || schema == "https" || schema == "ws" ||
                         schema == "wss" || schema == "ftp" || schema == "file";
  std::string_view zvysok = std::string_view(s).substr(schema.empty() ? 0 : schema.size() + 1);
  if (!schema.empty() && !specialna && !zvysok.starts_with("/")) {
    Url o;
    o.scheme = schema;
    zvysok = zvysok.substr(0, zvysok.find('#'));
    auto otaznik = zvysok.find('?');
    o.path = std::string(zvysok.substr(0, otaznik));
    if (otaznik != std::string_view::npos) o.query = std::string(zvysok.substr(otaznik + 1));
    return o;
  }
  return std::unexpected(std::string(curl_url_strerror(u.error())));
}

std::string form_kodovanie(const Pary& pary) {
  std::string out;
  for (const auto& [meno, hodnota] : pary) {
    if (!out.empty()) out += '&';
    koduj(out, meno);
    out += '=';
    koduj(out, hodnota);
  }
  return out;
}

Pary form_dekodovanie(std::string_view query) {
  Pary out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view par = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (par.empty()) continue;
    auto eq = par.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(dekoduj(par), "");
    } else {
      out.emplace_back(dekoduj(par.substr(0, eq)), dekoduj(par.substr(eq + 1)));
    }
  }
  return out;
}

}  // namespace vz
