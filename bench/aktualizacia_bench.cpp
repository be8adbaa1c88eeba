// One whole update by the updater component, for bench/aktualizacia.sh: check the feed, download
// with progress and hash, verify the signature, extract and swap the bundle. Prints the peak
// resident memory of the process when asked.
//
//   aktualizacia_bench FEED_URL PUBLIC_KEY_BASE64 ROOT_PEM_FILE BUNDLE_DIR [--pamat]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "aktualizacie/aktualizator.hpp"
#include "lib/identita.hpp"
#include "platform/system.hpp"

namespace {

std::string vrchol_pamate() {
  std::ifstream f("/proc/self/status");
  for (std::string r; std::getline(f, r);)
    if (r.starts_with("VmHWM:")) return r;
  return "VmHWM: ?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "použitie: aktualizacia_bench FEED_URL KLUC KOREN_PEM BALIK [--pamat]\n";
    return 2;
  }
  std::ifstream f(argv[3], std::ios::binary);
  std::stringstream pem;
  pem << f.rdbuf();
  auto kl = tls::klient_pre_loopback(pem.str());
  if (!kl) {
    std::cerr << kl.error() << "\n";
    return 1;
  }
  aktualizacie::Konfiguracia k;
  k.verejny_kluc = argv[2];
  k.aktualna = vz::kVerzia;
  k.platforma = platform::kUpdatePlatform;
  k.id_aplikacie = vz::kAppId;
  k.spustitelny = std::string(argv[4]) + "/bin/velmor-zuvevor";
  k.klient = [kl = *kl] { return kl; };
  k.len_loopback = true;
  auto a = aktualizacie::vytvor_aktualizator(k);
  auto p = a->skontroluj(argv[1]);
  if (!p || !*p) {
    std::cerr << (p ? std::string("žiadna novšia verzia") : p.error()) << "\n";
    return 1;
  }
  std::uint64_t prijate = 0;
  auto b = a->stiahni(**p, [&](std::uint64_t n, std::optional<std::uint64_t>) { prijate += n; });
  if (!b) {
    std::cerr << b.error() << "\n";
    return 1;
  }
  if (auto o = a->over(**p, *b); !o) {
    std::cerr << o.error() << "\n";
    return 1;
  }
  if (auto i = a->instaluj(**p, *b); !i) {
    std::cerr << i.error() << "\n";
    return 1;
  }
  if (argc > 5 && std::strcmp(argv[5], "--pamat") == 0)
    std::cout << "balík " << prijate << " B, " << vrchol_pamate() << "\n";
  return 0;
}
