// Configure-time check of the generated anchors: prints their count and the SHA-256 of their DER
// bytes.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <iterator>

struct KorenData {
  const char* nazov;
  const unsigned char* der;
  std::size_t dlzka;
  std::int64_t neverit_po;
};

#include "tls/korene_data.inc"

int main() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (const auto& k : kKoreneData) EVP_DigestUpdate(ctx, k.der, k.dlzka);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  std::printf("%zu;", std::size(kKoreneData));
  for (unsigned int i = 0; i < n; ++i) std::printf("%02x", md[i]);
  return 0;
}
