// Tests only: clients that trust test roots instead of the built-in anchors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tls/klient.hpp"

namespace tls {

struct TestovaciKoren {
  std::string pem;              // the root certificate
  std::string pripona;          // host names must end with it; empty: any host
  std::int64_t neverit_po = 0;  // leaves issued after this Unix time are refused; 0: no limit
};

struct KlientTestSeam {
  // A client with the production settings that trusts exactly `korene`, with their limits.
  // `adresy` maps host names to addresses ("host:port:127.0.0.1") for names that do not resolve
  // here.
  static Klient s_korenmi(const std::vector<TestovaciKoren>& korene,
                          std::vector<std::string> adresy = {});
};

}  // namespace tls
