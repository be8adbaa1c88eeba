#include "tls/znaky.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "lib/utf8.hpp"

namespace tls {

namespace {

// The charset parameter of a content type, lower case; empty when none.
std::string charset(const char* content_type) {
  if (!content_type) return {};
  std::string ct(content_type);
  std::string male = ct;
  std::ranges::transform(male, male.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t pos = 0;
  while ((pos = male.find(';', pos)) != std::string::npos) {
    ++pos;
    auto zac = male.find_first_not_of(" \t", pos);
    if (zac == std::string::npos) break;
    if (male.compare(zac, 7, "charset") != 0) continue;
    auto rov = male.find_first_not_of(" \t", zac + 7);
    if (rov == std::string::npos || male[rov] != '=') continue;
    auto hod = male.find_first_not_of(" \t", rov + 1);
    if (hod == std::string::npos) return {};
    std::string v;
    if (male[hod] == '"') {
      auto kon = male.find('"', hod + 1);
      v = male.substr(hod + 1, kon == std::string::npos ? std::string::npos : kon - hod - 1);
    } else {
      auto kon = male.find_first_of("; \t", hod);
      v = male.substr(hod, kon == std::string::npos ? std::string::npos : kon - hod);
    }
    return v;
  }
  return {};
}

// Decodes `surove` from `znakova_sada` into UTF-8; undecodable bytes become U+FFFD.
// An unknown character set reads as UTF-8.
std::string dekoduj(const std::string& surove, const std::string& znakova_sada) {
  if (znakova_sada.empty() || znakova_sada == "utf-8" || znakova_sada == "utf8")
    return vz::na_utf8(surove);
  iconv_t cd = iconv_open("UTF-8", znakova_sada.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return vz::na_utf8(surove);
  std::string out;
  std::vector<char> buf(16384);
  char* vstup = const_cast<char*>(surove.data());
  std::size_t zostava = surove.size();
  while (zostava > 0) {
    char* vystup = buf.data();
    std::size_t volne = buf.size();
    std::size_t r = iconv(cd, &vstup, &zostava, &vystup, &volne);
    out.append(buf.data(), static_cast<std::size_t>(vystup - buf.data()));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ: a byte that does not decode; EINVAL: a sequence cut off at the end.
    out += vz::kNahradnyZnak;
    ++vstup;
    --zostava;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* vystup = buf.data();
  std::size_t volne = buf.size();
  iconv(cd, nullptr, nullptr, &vystup, &volne);
  out.append(buf.data(), static_cast<std::size_t>(vystup - buf.data()));
  iconv_close(cd);
  // The converter's output is UTF-8 already; this only guards against a faulty one.
  return vz::na_utf8(out);
}

}  // namespace

std::string dekoduj_telo(const std::string& surove, const char* content_type) {
  return dekoduj(surove, charset(content_type));
}

}  // namespace tls
