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

std::expected<Url, std::string> parsuj_url(std::string_view text) {
  std::unique_ptr<CURLU, ZrusUrl> h(curl_url());
  if (!h) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  // Without a default or guessed scheme a bare host does not parse: only absolute URLs do.
  std::string s(text);
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  Url u;
  u.scheme = mala(cast(h.get(), CURLUPART_SCHEME));
  u.host = mala(cast(h.get(), CURLUPART_HOST));
  u.path = cast(h.get(), CURLUPART_PATH);
  u.query = cast(h.get(), CURLUPART_QUERY);
  if (u.scheme.empty()) return std::unexpected(std::string(curl_url_strerror(CURLUE_NO_SCHEME)));
  return u;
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
