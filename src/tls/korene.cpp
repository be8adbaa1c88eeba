/*
 * Builds the compiled-in trust anchors. The generated DER table becomes, once, a list of Koren
 * entries, and each entry gets the host-name suffix that kPripony assigns to its label. korene()
 * parses that list into a new root store for the caller. vstavana_dovera() builds one shared trust
 * per process that also records each root's suffix and distrust-time limits. Both skip any entry
 * whose DER does not parse.
 */
#include "tls/korene.hpp"

#include <openssl/x509.h>

#include <array>
#include <mutex>
#include <vector>

#include "tls/dovera.hpp"

namespace tls {

namespace {

struct KorenData {
  const char* nazov;
  const unsigned char* der;
  std::size_t dlzka;
  std::int64_t neverit_po;
};

#include "tls/korene_data.inc"

// Name constraints of the root program: NSS applies them in code, the root token does not carry
// them.
struct Pripona {
  std::string_view nazov;
  std::string_view pripona;
};
constexpr std::array kPripony = {
    Pripona{"TUBITAK Kamu SM SSL Kok Sertifikasi - Surum 1", ".tr"},
};

std::vector<Koren> zostav() {
  std::vector<Koren> v;
  v.reserve(std::size(kKoreneData));
  for (const auto& k : kKoreneData) {
    Koren koren{k.nazov, {k.der, k.dlzka}, k.neverit_po, {}};
    for (const auto& p : kPripony) {
      // A label not listed in kPripony keeps the empty suffix, which allows any host.
      if (p.nazov == koren.nazov) koren.pripona = p.pripona;
    }
    v.push_back(koren);
  }
  return v;
}

X509* nacitaj(const Koren& k) {
  const unsigned char* p = k.der.data();
  // Gives null for bad DER; the caller checks it.
  return d2i_X509(nullptr, &p, static_cast<long>(k.der.size()));
}

}  // namespace

std::size_t pocet_korenov() {
  return std::size(kKoreneData);
}

std::span<const Koren> zoznam_korenov() {
  // Built on first use as a function-local static, so concurrent first calls build it once; the
  // span stays valid for the rest of the program.
  static const std::vector<Koren> zoznam = zostav();
  return zoznam;
}

X509_STORE* korene() {
  X509_STORE* store = X509_STORE_new();
  for (const auto& k : zoznam_korenov()) {
    X509* c = nacitaj(k);
    if (c) X509_STORE_add_cert(store, c);
    X509_free(c);
  }
  return store;
}

std::shared_ptr<const Dovera> vstavana_dovera() {
  static std::once_flag raz;
  static std::shared_ptr<const Dovera> dovera;
  // call_once makes concurrent first callers share one build, and every caller gets the same
  // pointer.
  std::call_once(raz, [] {
    auto d = std::make_shared<Dovera>();
    d->store = X509_STORE_new();
    for (const auto& k : zoznam_korenov()) {
      X509* c = nacitaj(k);
      if (!c) continue;
      X509_STORE_add_cert(d->store, c);
      if (!k.pripona.empty() || k.neverit_po != 0)
        d->obmedz(c, {std::string(k.pripona), k.neverit_po});
      X509_free(c);
    }
    dovera = std::move(d);
  });
  return dovera;
}

}  // namespace tls
