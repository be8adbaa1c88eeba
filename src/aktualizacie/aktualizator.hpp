// The updater component: feed check, signed download, safe install. The update logic
// (aktualizacie.hpp) sees only this interface, so it can be tested with a recording fake.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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
  std::uint64_t max_balik = 512ull << 20;
  std::filesystem::path spustitelny;  // the running executable's real path, taken at start
};

std::unique_ptr<Aktualizator> vytvor_aktualizator(Konfiguracia k);

}  // namespace aktualizacie
