// Package signatures in the minisign format, verified with libsodium (Ed25519, BLAKE2b-512).
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace aktualizacie {

using Blake2b512 = std::array<unsigned char, 64>;

// The key line of a public-key file: "Ed", the key id, the Ed25519 key.
struct VerejnyKluc {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> kluc{};
};

// The four lines of a signature file, decoded.
struct Podpis {
  bool predhashovany = true;  // "ED": over BLAKE2b-512 of the file; "Ed" (legacy): over the file
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 64> podpis{};
  std::string doveryhodny_komentar;  // the text after "trusted comment: "
  std::array<unsigned char, 64> globalny{};
};

// `text`: base64 of the two-line public-key file. Each refusal has its own text.
std::expected<VerejnyKluc, std::string> citaj_verejny_kluc(std::string_view text);

// `text`: base64 of the four-line signature file.
std::expected<Podpis, std::string> citaj_podpis(std::string_view text);

// BLAKE2b-512 fed chunk by chunk, so a download is hashed while it arrives.
class Blake2b {
 public:
  Blake2b();
  void pridaj(std::string_view kus);
  Blake2b512 vysledok();

 private:
  crypto_generichash_blake2b_state stav_;
};

// Verifies `bajty` (whose BLAKE2b-512 is `hash`) against the signature and the key, both given
// as base64 text of their files: key id, signature, then the global signature over the trusted
// comment. The legacy algorithm needs the bytes; the prehashed one only the hash.
std::expected<void, std::string> over_podpis(std::string_view kluc, std::string_view podpis,
                                             std::string_view bajty, const Blake2b512& hash);

}  // namespace aktualizacie
