// UTF-8 validity and repair, the one rule for every text from outside (server answers, files,
// addresses). Header-only, so that the HTTP client shares it without linking the core.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vz {

// U+FFFD, what stands for bytes that do not decode.
inline constexpr std::string_view kNahradnyZnak = "\xEF\xBF\xBD";

namespace utf8_detail {

struct Kus {
  std::size_t dlzka;  // bytes taken from the text, at least 1
  bool platny;        // a well-formed character, or an ill-formed part to replace
};

// The piece at s[i]: a well-formed character (no overlong forms, no surrogates, nothing above
// U+10FFFF), or else the maximal ill-formed subpart there, which becomes one U+FFFD, as the
// Unicode standard recommends and the WHATWG decoder (the webview's) does.
inline Kus kus(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char c = p[i];
  if (c < 0x80) return {1, true};
  std::size_t dlzka;
  unsigned char min = 0x80, max = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    dlzka = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    dlzka = 3;
    if (c == 0xE0) min = 0xA0;  // overlong
    if (c == 0xED) max = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    dlzka = 4;
    if (c == 0xF0) min = 0x90;  // overlong
    if (c == 0xF4) max = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t k = 1;
  for (; k < dlzka && i + k < n; ++k) {
    const unsigned char d = p[i + k];
    if (k == 1 ? (d < min || d > max) : (d & 0xC0) != 0x80) break;
  }
  return {k, k == dlzka};
}

}  // namespace utf8_detail

// true when s is well-formed UTF-8.
inline bool je_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto k = utf8_detail::kus(s, i);
    if (!k.platny) return false;
    i += k.dlzka;
  }
  return true;
}

// s with each maximal ill-formed subpart replaced by U+FFFD; well-formed text comes back as is.
inline std::string na_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto k = utf8_detail::kus(s, i);
    if (k.platny)
      out.append(s.substr(i, k.dlzka));
    else
      out += kNahradnyZnak;
    i += k.dlzka;
  }
  return out;
}

}  // namespace vz
