// The settings file at start-up, through the real file reader: any content loads without a
// crash or a hang, and the record it gives is saved and loaded back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_pomoc.hpp"
#include "lib/nastavenia.hpp"
#include "support/memory_credentials.hpp"

namespace {

bool rovnake(const vz::Nastavenia& a, const vz::Nastavenia& b) {
  return a.instancia == b.instancia && a.token == b.token && a.email == b.email &&
         a.meno == b.meno && a.nazov_instancie == b.nazov_instancie;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Priecinok priecinok;
  {
    std::ofstream f(vz::subor(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  testing_support::MemoryCredentials trezor;
  const vz::Nastavenia n = vz::nacitaj(trezor);
  // A token found in the file has moved to the store and left the file.
  fuzz::over(trezor.read().value_or("") == n.token);

  n.uloz(trezor);
  testing_support::MemoryCredentials znova_trezor;
  znova_trezor.store(n.token);
  const vz::Nastavenia znova = vz::nacitaj(znova_trezor);
  // Only well-formed UTF-8 loads, so every record that loads reads back whole.
  fuzz::over(rovnake(n, znova));
  return 0;
}
