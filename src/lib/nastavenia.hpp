// Settings: the settings file, the token in the credential store, the data folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/credentials.hpp"

namespace vz {

struct Nastavenia {
  std::string instancia;
  std::string token;
  std::string email;
  std::string meno;
  std::string nazov_instancie;

  // Saves the file (without the token) and brings the credential store in line.
  // Failures are ignored.
  void uloz(platform::Credentials& trezor) const;
};

// An address as typed, without the Unicode blanks around it and without trailing "/".
std::string orezana_adresa(std::string_view adresa);

// The instance base address: trimmed, without trailing "/", the default instance when empty.
// (A free function: the record's own field already carries the name.)
std::string instancia(const Nastavenia& n);

// The data folder, computed afresh on every call.
std::filesystem::path priecinok();
std::filesystem::path priecinok_dat();
// The settings file.
std::filesystem::path subor();

// Reads the settings at start-up; never fails. An old token found in the file moves to the
// credential store, and the file is rewritten without it once the store has accepted it.
Nastavenia nacitaj(platform::Credentials& trezor);

// The exact file text for a record (pretty, fixed key order, no token, no final newline).
std::string serializuj(const Nastavenia& n);

}  // namespace vz
