// The updater component: feed check, signed download, safe install. The update logic
// (aktualizacie.hpp) sees only this interface, so it can be tested with a recording fake.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "tls/klient.hpp"

namespace aktualizacie {

// The update object a check finds: what the offer shows and what a later download needs.
struct Ponuka {
  std::string verzia;
  std::string poznamky;          // "" when the feed has none
  nlohmann::ordered_json feed;   // the whole feed document as parsed
  std::string url;               // package address (checked by the component)
  std::string podpis;            // the feed's "signature": base64 of the signature file
};

// A downloaded package: its bytes and the BLAKE2b-512 computed while they arrived.
struct Balik {
  std::string bajty;
  std::array<unsigned char, 64> blake2b{};
};

// Called for every received chunk: its length and the total when the server gave one.
using Priebeh = std::function<void(std::uint64_t kus, std::optional<std::uint64_t> celkom)>;

// No newer version: an empty optional; a failure: its description text.
using VysledokKontroly = std::expected<std::optional<Ponuka>, std::string>;

class Aktualizator {
 public:
  virtual ~Aktualizator() = default;

  // Fetches and reads the feed at this address (TLS 1.3, own anchors, 120 s, 1 MiB cap).
  virtual VysledokKontroly skontroluj(const std::string& feed_url) = 0;

  // Whether the running application is an installed bundle this process may replace;
  // the error text (Slovak) says why not. Asked before any download.
  virtual std::expected<void, std::string> da_sa_aktualizovat() = 0;

  // Downloads the package (size cap, 120 s), hashing the chunks as they arrive.
  virtual std::expected<Balik, std::string> stiahni(const Ponuka& p, const Priebeh& priebeh) = 0;

  // Verifies the package against the feed's signature with the configured public key.
  virtual std::expected<void, std::string> over(const Ponuka& p, const Balik& b) = 0;

  // Extracts the verified package and swaps it into the bundle's place atomically.
  virtual std::expected<void, std::string> instaluj(const Ponuka& p, const Balik& b) = 0;

  // The executable to start after a successful install (the bundle path does not change).
  virtual std::filesystem::path spustitelny() const = 0;
};

// The component's configuration: build settings, or the loopback demo/test values.
struct Konfiguracia {
  std::string verejny_kluc;  // base64 text of the two-line minisign public-key file
  std::string aktualna;      // the running version
  std::string platforma;     // the feed's platform key, e.g. "linux-x86_64"
  std::string id_aplikacie;  // must match the package manifest
  std::uint64_t max_balik = build::kUpdateMaxPackage;
  std::filesystem::path spustitelny;  // the running executable's real path, taken at start

  std::string stranka_stiahnutia = build::kDownloadPage;  // named when the app is not updatable
  std::uint64_t max_poloziek = build::kUpdateMaxEntries;  // entries of a package
  std::uint64_t max_rozbalene = build::kUpdateMaxUnpacked;  // bytes a package unpacks to
  std::chrono::milliseconds limit{120000};                // per request
  // The HTTP client's trust: null means the application's own anchors (tests use the seam).
  std::function<tls::Klient()> klient;
  // The loopback demo: the feed, the package and every hop must be on 127.0.0.1, ::1 or
  // localhost.
  bool len_loopback = false;
  // Tests only: called at each install step ("polozka" after every extracted entry,
  // "pred_vymenou", "po_vymene"), e.g. to kill the process there.
  std::function<void(std::string_view krok)> pri_kroku;
};

std::unique_ptr<Aktualizator> vytvor_aktualizator(Konfiguracia k);

// The running application's configuration: build settings (feed base address, key, limits),
// this build's version, platform key and application id, and the executable's real path.
// For the local demo only, VELMOR_AKTUALIZACIE_ZDROJ (feed base address),
// VELMOR_AKTUALIZACIE_KLUC (public key, the form of the build setting) and
// VELMOR_AKTUALIZACIE_KOREN (a PEM file: the stand-in's root certificate, then the only one
// trusted, and only for loopback hosts) replace them when the address given is https on
// 127.0.0.1, ::1 or localhost; otherwise they are ignored and `hlasenia` says so.
struct NastavenieAplikacie {
  std::string zdroj;                  // feed base address, without the "/latest.json"
  Konfiguracia konfiguracia;
  std::vector<std::string> hlasenia;  // lines for the update log
};
NastavenieAplikacie nastavenie_aplikacie();

// Removes what an update interrupted by a crash or kill left beside the installed bundle. Called
// once at start-up, before the update timer starts; does nothing outside an installed bundle.
void odstran_zvysky(const Konfiguracia& k);

}  // namespace aktualizacie
