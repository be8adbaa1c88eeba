/*
 * Parses version texts into numeric dot parts and pre-release dot parts, validating and then
 * discarding build metadata, and compares them without converting any part to an integer. citaj
 * splits at the first '+' and then at the first '-'; porovnaj_verzie compares the numbers, padding
 * with zeros, and then falls back to porovnaj_predbezne.
 */
#include "aktualizacie/verzie.hpp"

#include <algorithm>
#include <vector>

namespace aktualizacie {

namespace {

constexpr std::size_t kMaxDlzka = 128;

struct Verzia {
  std::vector<std::string_view> cisla;  // without leading zeros
  std::vector<std::string_view> predbezna;
};

bool cislica(char c) { return c >= '0' && c <= '9'; }

bool je_cislo(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!cislica(c)) return false;
  return true;
}

bool je_identifikator(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!cislica(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
  return true;
}

std::string_view bez_nul(std::string_view s) {
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  return s;
}

// Numbers of any length compare by length first, then digit by digit.
int porovnaj_cisla(std::string_view a, std::string_view b) {
  a = bez_nul(a);
  b = bez_nul(b);
  // After stripping zeros, a longer number is larger: "10" beats "9" by length, with no overflow
  // for any length.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::vector<std::string_view> casti(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    auto n = s.find('.');
    // Empty parts are kept, so "1..2" or "1." reach je_cislo with an empty part and are refused.
    out.push_back(s.substr(0, n));
    if (n == std::string_view::npos) break;
    s.remove_prefix(n + 1);
  }
  return out;
}

std::optional<Verzia> citaj(std::string_view s) {
  if (s.empty() || s.size() > kMaxDlzka) return std::nullopt;
  // Metadata is cut first, so a '-' inside it is not read as a pre-release: "1.0+build-5" keeps
  // "1.0" with no pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    for (auto c : casti(s.substr(plus + 1)))
      if (!je_identifikator(c)) return std::nullopt;
    s = s.substr(0, plus);
  }
  Verzia v;
  // Only the first '-' splits; "1.0-rc-1" has the single pre-release part "rc-1".
  if (auto minus = s.find('-'); minus != std::string_view::npos) {
    v.predbezna = casti(s.substr(minus + 1));
    for (auto c : v.predbezna)
      if (!je_identifikator(c)) return std::nullopt;
    s = s.substr(0, minus);
  }
  v.cisla = casti(s);
  for (auto c : v.cisla)
    if (!je_cislo(c)) return std::nullopt;
  return v;
}

int porovnaj_predbezne(const std::vector<std::string_view>& a,
                       const std::vector<std::string_view>& b) {
  // No pre-release sorts after any pre-release of the same numbers.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool ca = je_cislo(a[i]), cb = je_cislo(b[i]);
    int c = 0;
    if (ca && cb) {
      c = porovnaj_cisla(a[i], b[i]);
    } else if (ca != cb) {
      c = ca ? -1 : 1;
    } else {
      // Word parts compare by bytes, so uppercase letters sort before lowercase.
      int t = a[i].compare(b[i]);
      c = t < 0 ? -1 : (t > 0 ? 1 : 0);
    }
    if (c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<int> porovnaj_verzie(std::string_view a, std::string_view b) {
  auto va = citaj(a), vb = citaj(b);
  if (!va || !vb) return std::nullopt;
  const std::size_t n = std::max(va->cisla.size(), vb->cisla.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view x = i < va->cisla.size() ? va->cisla[i] : "0";
    std::string_view y = i < vb->cisla.size() ? vb->cisla[i] : "0";
    if (int c = porovnaj_cisla(x, y); c != 0) return c;
  }
  return porovnaj_predbezne(va->predbezna, vb->predbezna);
}

}  // namespace aktualizacie
