// The settings file at start-up, through the real file reader: any content loads without a
// crash or a hang, and the record it gives is saved and loaded back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/nastavenia.hpp"
#include "support/memory_credentials.hpp"

namespace {

void over(bool podmienka) {
  if (!podmienka) std::abort();
}

bool rovnake(const vz::Nastavenia& a, const vz::Nastavenia& b) {
  return a.instancia == b.instancia && a.token == b.token && a.email == b.email &&
         a.meno == b.meno && a.nazov_instancie == b.nazov_instancie;
}

// A private data folder for the whole run, in memory when the system has one.
// A private data folder for one input, in memory when the system has one; removed afterwards.
struct Priecinok {
  std::filesystem::path cesta;
  Priecinok() {
    std::string vzor = std::filesystem::exists("/dev/shm") ? "/dev/shm/velmor-fuzz-XXXXXX"
                                                           : "/tmp/velmor-fuzz-XXXXXX";
    cesta = mkdtemp(vzor.data());
    setenv("VODIVIR_IDUD_OVO", cesta.c_str(), 1);
  }
  ~Priecinok() {
    std::error_code ec;
    std::filesystem::remove_all(cesta, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Priecinok priecinok;
  {
    std::ofstream f(vz::subor(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  testing_support::MemoryCredentials trezor;
  const vz::Nastavenia n = vz::nacitaj(trezor);
  // A token found in the file has moved to the store and left the file.
  over(trezor.read().value_or("") == n.token);

  n.uloz(trezor);
  testing_support::MemoryCredentials znova_trezor;
  znova_trezor.store(n.token);
  const vz::Nastavenia znova = vz::nacitaj(znova_trezor);
  // Only well-formed UTF-8 loads, so every record that loads reads back whole.
  over(rovnake(n, znova));
  return 0;
}
