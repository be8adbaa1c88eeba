// The built-in trust anchors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

typedef struct x509_store_st X509_STORE;

namespace tls {

// One compiled-in anchor.
struct Koren {
  std::string_view nazov;              // the root program's label
  std::span<const unsigned char> der;  // the certificate
  std::int64_t neverit_po;   // Unix time after which issued leaves are distrusted; 0: none
  std::string_view pripona;  // host names must end with it; empty: any host
};

// Number of compiled-in anchors.
std::size_t pocet_korenov();

// The compiled-in anchors in their fixed order.
std::span<const Koren> zoznam_korenov();

// A new root store holding the compiled-in anchors in their fixed order. Caller owns it.
X509_STORE* korene();

}  // namespace tls
