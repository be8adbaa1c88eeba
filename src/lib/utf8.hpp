// UTF-8 validity for texts read from files or taken from addresses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vz {

namespace utf8_detail {
// Length of the well-formed sequence at s[i], 0 when it is not one: no overlong forms, no
// surrogates, nothing above U+10FFFF.
inline std::size_t dlzka_znaku(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char c = p[i];
  if (c < 0x80) return 1;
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
    return 0;
  }
  if (n - i < dlzka) return 0;
  if (p[i + 1] < min || p[i + 1] > max) return 0;
  for (std::size_t k = 2; k < dlzka; ++k)
    if ((p[i + k] & 0xC0) != 0x80) return 0;
  return dlzka;
}
}  // namespace utf8_detail

// true when s is well-formed UTF-8.
inline bool je_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t k = utf8_detail::dlzka_znaku(s, i);
    if (k == 0) return false;
    i += k;
  }
  return true;
}

// s with every byte that is not part of a well-formed sequence replaced by U+FFFD.
inline std::string na_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t k = utf8_detail::dlzka_znaku(s, i);
    if (k == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, k));
      i += k;
    }
  }
  return out;
}

}  // namespace vz
