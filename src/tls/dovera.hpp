// Internal: what a client trusts, shared by the client and its test seam.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "tls/klient.hpp"

namespace tls {

// Limits of one root that a certificate bundle cannot express.
struct Obmedzenie {
  std::string pripona;  // host names must end with it (e.g. ".tr"); empty: no limit
  std::int64_t neverit_po =
      0;  // leaf certificates issued after this Unix time are refused; 0: no limit
  bool len_loopback = false;  // only for 127.0.0.1, ::1 and localhost
};

struct Dovera {
  Dovera() = default;
  Dovera(const Dovera&) = delete;
  Dovera& operator=(const Dovera&) = delete;
  ~Dovera();

  X509_STORE* store = nullptr;  // owned
  struct Limit {
    X509* koren = nullptr;  // owned reference
    Obmedzenie obmedzenie;
  };
  std::vector<Limit> limity;
  // Host-to-address entries in libcurl's "host:port:address" form; only tests set them.
  std::vector<std::string> adresy;

  // Adds a limit for `koren` (takes its own reference).
  void obmedz(X509* koren, Obmedzenie o);
};

// The built-in anchors with their limits, parsed once per process.
std::shared_ptr<const Dovera> vstavana_dovera();

}  // namespace tls
