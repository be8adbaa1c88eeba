// The installed bundle on Linux: finding it, extracting a verified package safely beside it and
// swapping it in atomically, and cleaning up after an interrupted update.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace aktualizacie {

// The manifest at the bundle's root, written by tools/package.
inline constexpr const char* kManifest = "manifest.json";
inline constexpr const char* kSpustitelny = "bin/velmor-zuvevor";

struct Manifest {
  std::string id_aplikacie;
  std::string verzia;
  std::string platforma;
};

// Reads a manifest (a JSON object with the three texts); the error says what is wrong.
std::expected<Manifest, std::string> citaj_manifest(std::string_view text);

// The bundle whose executable is `spustitelny` (a real path): <bundle>/bin/velmor-zuvevor with a
// manifest in <bundle>. Empty when the executable does not sit in such a bundle.
std::filesystem::path balik_spustitelneho(const std::filesystem::path& spustitelny);

// What the package must be.
struct Ocakavanie {
  std::string id_aplikacie;
  std::string verzia;     // the offered version
  std::string platforma;
  std::string aktualna;   // the running version: the package must be newer
  std::uint64_t max_poloziek = 0;
  std::uint64_t max_bajtov = 0;
  // Tests only: called at each step ("polozka" after every entry, "pred_vymenou", "po_vymene").
  std::function<void(std::string_view krok)> pri_kroku;
};

// Extracts the package bytes (tar.gz with one top folder) into a fresh private folder beside
// `balik`, checks the result against `o` and swaps it into `balik`'s place; the old tree is then
// deleted. Nothing is changed at `balik` when any check fails.
std::expected<void, std::string> nainstaluj(const std::filesystem::path& balik,
                                            std::string_view bajty, const Ocakavanie& o);

// Removes what an interrupted update left beside `balik` (folders no running update holds).
void odstran_zvysky(const std::filesystem::path& balik);

}  // namespace aktualizacie
