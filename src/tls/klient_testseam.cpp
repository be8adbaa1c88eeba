// Test-only seam of the HTTP client: compiled into the test library only.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "support/klient_seam.hpp"
#include "tls/dovera.hpp"

namespace tls {

// Builds a client that trusts only the given test roots. A root is limited only when it names a
// suffix or a nonzero distrust time, and the addresses pass into the trust unchanged.
Klient KlientTestSeam::s_korenmi(const std::vector<TestovaciKoren>& korene,
                                 std::vector<std::string> adresy) {
  auto d = std::make_shared<Dovera>();
  d->store = X509_STORE_new();
  for (const auto& k : korene) {
    BIO* bio = BIO_new_mem_buf(k.pem.data(), static_cast<int>(k.pem.size()));
    X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!c) throw std::runtime_error("test root is not a PEM certificate");
    X509_STORE_add_cert(d->store, c);
    if (!k.pripona.empty() || k.neverit_po != 0) d->obmedz(c, {k.pripona, k.neverit_po});
    // X509_STORE_add_cert takes its own reference, so this frees only the one PEM_read_bio_X509
    // returned.
    X509_free(c);
  }
  d->adresy = std::move(adresy);
  Klient kl;
  kl.dovera_ = std::move(d);
  return kl;
}

}  // namespace tls
