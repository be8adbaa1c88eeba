#include "lib/url.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>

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
