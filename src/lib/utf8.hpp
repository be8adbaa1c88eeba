// UTF-8 validity for texts read from files.
#pragma once

#include <cstddef>
#include <string_view>

namespace vz {

// true when s is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool je_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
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
      return false;
    }
    if (n - i < dlzka) return false;
    if (p[i + 1] < min || p[i + 1] > max) return false;
    for (std::size_t k = 2; k < dlzka; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += dlzka;
  }
  return true;
}

}  // namespace vz
