#include "lib/nastavenia.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "lib/identita.hpp"
#include "lib/json_zvonku.hpp"
#include "lib/subory.hpp"
#include "platform/paths.hpp"

namespace vz {

namespace {

constexpr const char* kSubor = "rizozav.uvaz";

// Every Unicode White_Space character, as UTF-8.
constexpr std::array<std::string_view, 25> kMedzery = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::string_view orez(std::string_view s) {
  for (bool zmena = true; zmena && !s.empty();) {
    zmena = false;
    for (auto m : kMedzery)
      if (s.starts_with(m)) {
        s.remove_prefix(m.size());
        zmena = true;
      }
  }
  for (bool zmena = true; zmena && !s.empty();) {
    zmena = false;
    for (auto m : kMedzery)
      if (s.ends_with(m)) {
        s.remove_suffix(m.size());
        zmena = true;
      }
  }
  return s;
}

// Far above any real settings file; a larger file counts as unreadable.
constexpr std::size_t kMaxVelkost = 1024 * 1024;

// Strict reading of the file: one object, known keys strings, no key twice, nothing but
// whitespace after it. nullopt when the file counts as unreadable.
std::optional<Nastavenia> parsuj(const std::string& text) {
  auto j = parsuj_json(text, Prisnost::prisna);
  if (!j || !j->is_object()) return std::nullopt;

  Nastavenia n;
  const std::pair<const char*, std::string*> polia[] = {{"instancia", &n.instancia},
                                                        {"token", &n.token},
                                                        {"email", &n.email},
                                                        {"meno", &n.meno},
                                                        {"nazov_instancie", &n.nazov_instancie}};
  for (auto [kluc, pole] : polia) {
    auto it = j->find(kluc);
    if (it == j->end()) continue;
    if (!it->is_string()) return std::nullopt;
    *pole = it->get<std::string>();
  }
  return n;
}

// The file part of a save: folder, text, permissions. Each step runs even if an earlier failed.
void zapis_subor(const Nastavenia& n) {
  const auto cesta = subor();
  vytvor_priecinok(cesta.parent_path());
  zapis_atomicky(cesta, serializuj(n));
  ::chmod(cesta.c_str(), 0600);
}

}  // namespace

std::filesystem::path priecinok() {
  const char* v = std::getenv("VODIVIR_IDUD_OVO");
  if (v && *v) return std::filesystem::path(v);
  return platform::app_data_base() / kAppId;
}

std::filesystem::path priecinok_dat() {
  return priecinok();
}

std::filesystem::path subor() {
  return priecinok() / kSubor;
}

std::string serializuj(const Nastavenia& n) {
  nlohmann::ordered_json j;
  j["instancia"] = n.instancia;
  j["email"] = n.email;
  j["meno"] = n.meno;
  j["nazov_instancie"] = n.nazov_instancie;
  // Invalid UTF-8 in a field becomes U+FFFD rather than failing the save.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Nastavenia::uloz(platform::Credentials& trezor) const {
  zapis_subor(*this);
  if (token.empty())
    trezor.remove();
  else
    trezor.store(token);
}

std::string orezana_adresa(std::string_view adresa) {
  std::string_view s = orez(adresa);
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

std::string instancia(const Nastavenia& n) {
  std::string s = orezana_adresa(n.instancia);
  return s.empty() ? std::string(build::kDefaultInstance) : s;
}

Nastavenia nacitaj(platform::Credentials& trezor) {
  Nastavenia n;
  if (auto text = precitaj_subor(subor(), kMaxVelkost))
    if (auto precitane = parsuj(*text)) n = std::move(*precitane);

  if (!n.token.empty()) {
    // A token left in the file by an earlier version: move it to the store, and drop it from
    // the file only once the store holds it, so a refusing store never loses the sign-in.
    if (trezor.store(n.token)) zapis_subor(n);
    return n;
  }
  n.token = trezor.read().value_or("");
  return n;
}

}  // namespace vz
