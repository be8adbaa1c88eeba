// Small pieces the fuzz targets share.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

// A property that must hold for every input; a failure is a crash the fuzzer keeps.
inline void over(bool podmienka) {
  if (!podmienka) std::abort();
}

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
  Priecinok(const Priecinok&) = delete;
  Priecinok& operator=(const Priecinok&) = delete;
};

}  // namespace fuzz
