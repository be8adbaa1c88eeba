// A whole core for tests: a private data folder, a recording shell, the real runtime and an
// in-memory credential store.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lib/aplikacia.hpp"
#include "support/fake_shell.hpp"
#include "support/memory_credentials.hpp"

namespace testing_support {

// A fresh temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

// Points the data folder at a temporary folder for the life of the object.
class DataDir {
 public:
  DataDir() { setenv("VODIVIR_IDUD_OVO", dir_.path().c_str(), 1); }
  ~DataDir() { unsetenv("VODIVIR_IDUD_OVO"); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

struct TestApp {
  DataDir data;
  FakeShell shell;
  MemoryCredentials trezor;
  vz::Jadro jadro;
  platform::Runtime runtime{3};  // declared last of the parts: stopped first
  vz::Aplikacia app{shell, runtime, trezor, jadro};

  // Signs in without a server: sets the instance and the token in memory.
  void sign_in(const std::string& instance, const std::string& token = std::string(40, 't')) {
    std::lock_guard l(jadro.nastavenia.zamok);
    jadro.nastavenia.hodnota.instancia = instance;
    jadro.nastavenia.hodnota.token = token;
    jadro.nastavenia.hodnota.email = "t@example.org";
    jadro.nastavenia.hodnota.meno = "Technik";
  }
};

}  // namespace testing_support
