/*
 * Parses minisign public-key and signature files, each given as base64 of the whole file, and
 * verifies a package with libsodium's Ed25519 and BLAKE2b-512. Both parsers trim the text, decode
 * it strictly, split it into lines and copy the decoded key or signature line into fixed arrays.
 * over_podpis runs both parsers, matches the key ids, checks the signature and then the global
 * signature over the trusted comment. sodium_raz runs before the libsodium calls in the hasher's
 * constructor and in over_podpis.
 */
#include "aktualizacie/podpis.hpp"

#include <cstring>
#include <mutex>
#include <vector>

namespace aktualizacie {

namespace {

// Bounds both base64 inputs before decoding, so an oversized key or signature text is refused
// without allocating for it.
constexpr std::size_t kMaxText = 16384;  // a signature file with a long trusted comment fits
constexpr std::string_view kNedoveryhodny = "untrusted comment: ";
constexpr std::string_view kDoveryhodny = "trusted comment: ";

void sodium_raz() {
  // std::call_once makes the library initialise exactly once, even when hashers and checks start
  // on several threads.
  static std::once_flag raz;
  std::call_once(raz, [] {
    if (sodium_init() < 0) std::abort();  // no usable randomness or CPU features: nothing is safe
  });
}

std::string_view orez(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' ||
                        s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Strict base64 (standard alphabet, padded); the whole text must decode.
bool base64(std::string_view text, std::vector<unsigned char>& out) {
  // Three bytes per four characters plus slack: a 4-character text gets a 6-byte buffer, and dlzka
  // reports how much of it was filled.
  out.assign(text.size() / 4 * 3 + 3, 0);
  std::size_t dlzka = 0;
  const char* koniec = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &dlzka,
                        &koniec, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  // Given an end pointer, the decoder may stop at the first character it cannot use and still
  // succeed; requiring it to reach the text's end refuses trailing garbage.
  if (koniec != text.data() + text.size()) return false;
  out.resize(dlzka);
  return true;
}

// A file's lines: split at "\n", a "\r" before it dropped; one final line break allowed.
std::vector<std::string_view> riadky(std::string_view s) {
  std::vector<std::string_view> out;
  // Only one final break is removed: "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an
  // empty line, which changes the line count the parsers check.
  if (s.ends_with('\n')) s.remove_suffix(1);
  if (s.ends_with('\r')) s.remove_suffix(1);
  while (true) {
    auto n = s.find('\n');
    std::string_view r = s.substr(0, n);
    if (r.ends_with('\r')) r.remove_suffix(1);
    out.push_back(r);
    if (n == std::string_view::npos) break;
    s.remove_prefix(n + 1);
  }
  return out;
}

std::string hex_id(const std::array<unsigned char, 8>& id) {
  // Shown as the number the tools print: little-endian, most significant byte first.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 7; i >= 0; --i) {
    s += kHex[id[static_cast<std::size_t>(i)] >> 4];
    s += kHex[id[static_cast<std::size_t>(i)] & 0x0F];
  }
  return s;
}

}  // namespace

std::expected<VerejnyKluc, std::string> citaj_verejny_kluc(std::string_view text) {
  text = orez(text);
  if (text.empty())
    return std::unexpected(std::string("verejný kľúč aktualizácií nie je nastavený"));
  std::vector<unsigned char> subor;
  if (text.size() > kMaxText || !base64(text, subor))
    return std::unexpected(std::string("verejný kľúč aktualizácií nie je platný base64"));
  const std::string_view s(reinterpret_cast<const char*>(subor.data()), subor.size());
  const auto r = riadky(s);
  // A key file is exactly an untrusted-comment line and the base64 key line; the comment's text is
  // not used.
  if (r.size() != 2 || !r[0].starts_with(kNedoveryhodny))
    return std::unexpected(
        std::string("verejný kľúč aktualizácií nemá tvar súboru kľúča minisign (dva riadky)"));
  std::vector<unsigned char> kluc;
  // The 42 bytes are two algorithm letters, the 8-byte key id at offset 2 and the 32-byte Ed25519
  // key at offset 10, copied below.
  if (!base64(r[1], kluc) || kluc.size() != 42)
    return std::unexpected(
        std::string("riadok verejného kľúča aktualizácií nie je 42 bajtov v base64"));
  if (kluc[0] != 'E' || kluc[1] != 'd')
    return std::unexpected(std::string("verejný kľúč aktualizácií má neznámy algoritmus"));
  VerejnyKluc v;
  std::memcpy(v.id.data(), kluc.data() + 2, 8);
  std::memcpy(v.kluc.data(), kluc.data() + 10, 32);
  return v;
}

std::expected<Podpis, std::string> citaj_podpis(std::string_view text) {
  text = orez(text);
  std::vector<unsigned char> subor;
  if (text.empty() || text.size() > kMaxText || !base64(text, subor))
    return std::unexpected(std::string("podpis balíka nie je platný base64"));
  const std::string_view s(reinterpret_cast<const char*>(subor.data()), subor.size());
  const auto r = riadky(s);
  // Four lines: untrusted comment, signature line, trusted comment, global signature; the
  // untrusted comment is checked only for its prefix.
  if (r.size() != 4 || !r[0].starts_with(kNedoveryhodny) || !r[2].starts_with(kDoveryhodny))
    return std::unexpected(
        std::string("podpis balíka nemá tvar súboru podpisu minisign (štyri riadky)"));
  std::vector<unsigned char> riadok;
  // 74 bytes: two algorithm letters, the key id at offset 2 and the 64-byte signature at offset
  // 10.
  if (!base64(r[1], riadok) || riadok.size() != 74)
    return std::unexpected(std::string("riadok podpisu balíka nie je 74 bajtov v base64"));
  Podpis p;
  if (riadok[0] == 'E' && riadok[1] == 'D') {
    p.predhashovany = true;
  } else if (riadok[0] == 'E' && riadok[1] == 'd') {
    p.predhashovany = false;
  } else {
    return std::unexpected(std::string("podpis balíka má neznámy algoritmus"));
  }
  std::memcpy(p.id.data(), riadok.data() + 2, 8);
  std::memcpy(p.podpis.data(), riadok.data() + 10, 64);
  // Kept verbatim after the prefix, because the global signature covers these exact bytes.
  p.doveryhodny_komentar = std::string(r[2].substr(kDoveryhodny.size()));
  std::vector<unsigned char> globalny;
  if (!base64(r[3], globalny) || globalny.size() != 64)
    return std::unexpected(std::string("globálny podpis balíka nie je 64 bajtov v base64"));
  std::memcpy(p.globalny.data(), globalny.data(), 64);
  return p;
}

Blake2b::Blake2b() {
  sodium_raz();
  crypto_generichash_blake2b_init(&stav_, nullptr, 0, 64);
}

void Blake2b::pridaj(std::string_view kus) {
  crypto_generichash_blake2b_update(&stav_, reinterpret_cast<const unsigned char*>(kus.data()),
                                    kus.size());
}

Blake2b512 Blake2b::vysledok() {
  Blake2b512 h{};
  crypto_generichash_blake2b_final(&stav_, h.data(), h.size());
  return h;
}

std::expected<void, std::string> over_podpis(std::string_view kluc_text,
                                             std::string_view podpis_text,
                                             std::string_view bajty, const Blake2b512& hash) {
  sodium_raz();
  auto kluc = citaj_verejny_kluc(kluc_text);
  if (!kluc) return std::unexpected(kluc.error());
  auto p = citaj_podpis(podpis_text);
  if (!p) return std::unexpected(p.error());
  // Compared before any cryptography, so a package signed with another key gets an error naming
  // both ids instead of a bare mismatch.
  if (p->id != kluc->id)
    return std::unexpected("podpis balíka je od iného kľúča (" + hex_id(p->id) + ", očakávaný " +
                           hex_id(kluc->id) + ")");
  // Only the legacy form reads bajty; for the prehashed form the caller's hash must be of the same
  // bytes, since nothing here recomputes it.
  const int ok =
      p->predhashovany
          ? crypto_sign_verify_detached(p->podpis.data(), hash.data(), hash.size(),
                                        kluc->kluc.data())
          : crypto_sign_verify_detached(p->podpis.data(),
                                        reinterpret_cast<const unsigned char*>(bajty.data()),
                                        bajty.size(), kluc->kluc.data());
  if (ok != 0) return std::unexpected(std::string("podpis balíka nesedí"));
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so an
  // altered comment, or a signature moved onto another comment, fails here.
  std::string globalne(reinterpret_cast<const char*>(p->podpis.data()), p->podpis.size());
  globalne += p->doveryhodny_komentar;
  if (crypto_sign_verify_detached(p->globalny.data(),
                                  reinterpret_cast<const unsigned char*>(globalne.data()),
                                  globalne.size(), kluc->kluc.data()) != 0)
    return std::unexpected(std::string("globálny podpis balíka (dôveryhodný komentár) nesedí"));
  return {};
}

}  // namespace aktualizacie
