// The updater component on Linux: feed client, signed download, safe install of the bundle.
#include "aktualizacie/aktualizator.hpp"

#include <unistd.h>

#include <cstdlib>

#include "aktualizacie/aktualizacie.hpp"
#include "aktualizacie/feed.hpp"
#include "aktualizacie/instalacia.hpp"
#include "aktualizacie/podpis.hpp"
#include "lib/identita.hpp"
#include "lib/subory.hpp"
#include "lib/url.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"

namespace aktualizacie {

namespace fs = std::filesystem;

namespace {

// Body cap for the feed request: 1 << 20 = 1,048,576 bytes, passed as max_telo by skontroluj.
constexpr std::uint64_t kMaxFeed = 1 << 20;
// Largest root-certificate PEM file read from VELMOR_AKTUALIZACIE_KOREN: 65,536 bytes.
constexpr std::size_t kMaxKoren = 65536;

// Holds only the configuration and builds a fresh client and request for every fetch, so calls
// share no state between them.
class Komponent final : public Aktualizator {
 public:
  explicit Komponent(Konfiguracia k) : k_(std::move(k)) {}

  // The address is checked before any network use, and any status other than 200 is a failure. The
  // body then goes to citaj_feed with the loopback rule, so the package URL inside the feed is
  // bound by it too.
  VysledokKontroly skontroluj(const std::string& feed_url) override {
    if (auto a = over_adresu(feed_url, k_.len_loopback); !a) return std::unexpected(a.error());
    auto q = poziadavka(feed_url, kMaxFeed);
    auto r = klient().posli(q);
    if (!r) return std::unexpected("zoznam verzií sa nedá načítať: " + r.error().text);
    if (r->status != 200)
      return std::unexpected("server aktualizácií odpovedal stavom " + std::to_string(r->status));
    return citaj_feed(r->telo, {k_.platforma, k_.aktualna, k_.len_loopback});
  }

  std::expected<void, std::string> da_sa_aktualizovat() override {
    auto b = balik();
    if (!b) return std::unexpected(b.error());
    return {};
  }

  // Chunks are appended and hashed in the same callback, so the BLAKE2b digest that over() later
  // uses needs no second pass over the package.
  std::expected<Balik, std::string> stiahni(const Ponuka& p, const Priebeh& priebeh) override {
    if (auto a = over_adresu(p.url, k_.len_loopback); !a) return std::unexpected(a.error());
    Balik b;
    Blake2b hash;
    bool prvy = true;
    auto q = poziadavka(p.url, k_.max_balik);
    q.na_kus = [&](std::string_view kus, std::optional<std::uint64_t> celkom) {
      // One allocation when the size is known: the package is held once, not twice, and its
      // memory is taken at once rather than a page per fault while it arrives.
      if (prvy && celkom && *celkom <= k_.max_balik) {
        b.bajty.reserve(*celkom);
        platform::prefault(b.bajty.data(), *celkom);
      }
      prvy = false;
      b.bajty.append(kus);
      hash.pridaj(kus);
      if (priebeh) priebeh(kus.size(), celkom);
      // Returning true keeps the transfer going; the size cap travels with the request as
      // max_telo.
      return true;
    };
    auto r = klient().posli(q);
    if (!r) return std::unexpected("balík sa nedá stiahnuť: " + r.error().text);
    if (r->status != 200)
      return std::unexpected("server aktualizácií odpovedal na balík stavom " +
                             std::to_string(r->status));
    // The digest is stored only after a 200 answer; on any failure the partly filled Balik is
    // dropped.
    b.blake2b = hash.vysledok();
    return b;
  }

  std::expected<void, std::string> over(const Ponuka& p, const Balik& b) override {
    return over_podpis(k_.verejny_kluc, p.podpis, b.bajty, b.blake2b);
  }

  std::expected<void, std::string> instaluj(const Ponuka& p, const Balik& b) override {
    // Fails here, before anything is written, when the running copy cannot replace its own bundle.
    auto ciel = balik();
    if (!ciel) return std::unexpected(ciel.error());
    // Checked here again: nothing unverified is ever written beside the bundle.
    if (auto ok = over(p, b); !ok) return ok;
    // The extracted manifest must name this application, the offered version and this platform,
    // with a version newer than the running one. The entry and size limits and the test hook come
    // along with them.
    Ocakavanie o{k_.id_aplikacie, p.verzia, k_.platforma, k_.aktualna,
                 k_.max_poloziek, k_.max_rozbalene, k_.pri_kroku};
    return nainstaluj(*ciel, b.bajty, o);
  }

  fs::path spustitelny() const override {
    const fs::path b = balik_spustitelneho(k_.spustitelny);
    // Outside an installed bundle the configured path itself is returned.
    return b.empty() ? k_.spustitelny : b / kSpustitelny;
  }

 private:
  // A configured factory replaces the default client, which is how the loopback demo brings in its
  // own root certificate.
  tls::Klient klient() const { return k_.klient ? k_.klient() : tls::klient(); }

  // Every request is TLS 1.3 only and carries the running version in its User-Agent. max becomes
  // the body cap: kMaxFeed for the feed, max_balik for a package.
  tls::Poziadavka poziadavka(const std::string& url, std::uint64_t max) const {
    tls::Poziadavka q;
    q.url = url;
    q.len_tls13 = true;
    q.user_agent = "Velmor-aktualizacie/" + k_.aktualna;
    q.limit = k_.limit;
    q.max_telo = max;
    return q;
  }

  // The installed bundle this process may replace, or why there is none.
  std::expected<fs::path, std::string> balik() const {
    const std::string stiahnite = " Novú verziu stiahnite z " + k_.stranka_stiahnutia + ".";
    const fs::path b = balik_spustitelneho(k_.spustitelny);
    if (b.empty())
      return std::unexpected(
          "Táto kópia aplikácie sa nedá aktualizovať sama: nebeží z nainštalovaného balíka "
          "(napríklad vývojová zostava)." +
          stiahnite);
    const fs::path rodic = b.parent_path();
    // Write and search access are needed on the parent as well as on the bundle, since the swap
    // creates a folder beside the bundle and renames inside the parent.
    if (::access(rodic.c_str(), W_OK | X_OK) != 0 || ::access(b.c_str(), W_OK | X_OK) != 0)
      return std::unexpected("Táto kópia aplikácie sa nedá aktualizovať sama: do priečinka " +
                             rodic.string() +
                             " nemôže zapisovať (inštalácia pre celý systém)." + stiahnite);
    return b;
  }

  Konfiguracia k_;
};

bool loopback_https(const std::string& adresa) {
  auto u = vz::parsuj_url(adresa);
  return u && u->scheme == "https" &&
         (u->host == "127.0.0.1" || u->host == "localhost" || u->host == "[::1]" ||
          u->host == "::1");
}

}  // namespace

std::unique_ptr<Aktualizator> vytvor_aktualizator(Konfiguracia k) {
  return std::make_unique<Komponent>(std::move(k));
}

// Starts from the build settings; the overrides below apply only with a loopback https source, and
// every ignored or applied override leaves a line in hlasenia.
NastavenieAplikacie nastavenie_aplikacie() {
  NastavenieAplikacie n;
  n.zdroj = build::kUpdateBase;
  auto& k = n.konfiguracia;
  k.verejny_kluc = build::kUpdatePubkey;
  k.aktualna = vz::kVerzia;
  k.platforma = platform::kUpdatePlatform;
  k.id_aplikacie = vz::kAppId;
  // Named the same way in every message: host and path.
  k.stranka_stiahnutia = stranka_na_stiahnutie();
  k.spustitelny = platform::executable_path();

  auto env = [](const char* meno) -> std::optional<std::string> {
    const char* v = std::getenv(meno);
    // An empty variable counts as unset.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  const auto zdroj = env("VELMOR_AKTUALIZACIE_ZDROJ");
  const auto kluc = env("VELMOR_AKTUALIZACIE_KLUC");
  const auto koren = env("VELMOR_AKTUALIZACIE_KOREN");
  // Without a source address the key and root overrides are dropped, so the build's key and trust
  // stay in force.
  if (!zdroj) {
    if (kluc || koren)
      n.hlasenia.push_back(
          "VELMOR_AKTUALIZACIE_KLUC a VELMOR_AKTUALIZACIE_KOREN platia len s "
          "VELMOR_AKTUALIZACIE_ZDROJ — ignorované");
    return n;
  }
  // A source that is not loopback https is refused as a whole, and the build's address, key and
  // trust are kept.
  if (!loopback_https(*zdroj)) {
    n.hlasenia.push_back("VELMOR_AKTUALIZACIE_ZDROJ " + *zdroj +
                         " nie je https na 127.0.0.1, ::1 ani localhost — ignorované");
    return n;
  }
  n.zdroj = *zdroj;
  // From here on, the feed and package addresses must also be on loopback.
  k.len_loopback = true;
  if (kluc) k.verejny_kluc = *kluc;
  if (koren) {
    // A failed read becomes an error value, so both failures share one report line.
    auto pem = vz::precitaj_subor(*koren, kMaxKoren);
    auto kl = pem ? tls::klient_pre_loopback(*pem)
                  : std::expected<tls::Klient, std::string>(
                        std::unexpected(std::string("súbor sa nedá prečítať")));
    if (kl) {
      // The lambda holds its own copy of the client and returns it on every call to klient().
      k.klient = [kl = *kl] { return kl; };
    } else {
      n.hlasenia.push_back("VELMOR_AKTUALIZACIE_KOREN " + *koren + ": " + kl.error() +
                           " — ignorované");
    }
  }
  // Reached only when the override took effect.
  n.hlasenia.push_back("zdroj aktualizácií z prostredia: " + n.zdroj);
  return n;
}

// An empty bundle path makes the cleanup a no-op.
void odstran_zvysky(const Konfiguracia& k) {
  odstran_zvysky(balik_spustitelneho(k.spustitelny));
}

}  // namespace aktualizacie
