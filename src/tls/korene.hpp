// The built-in trust anchors.
#pragma once

#include <cstddef>

typedef struct x509_store_st X509_STORE;

namespace tls {

// Number of compiled-in anchors.
std::size_t pocet_korenov();

// A new root store holding the compiled-in anchors in their fixed order. Caller owns it.
X509_STORE* korene();

}  // namespace tls
