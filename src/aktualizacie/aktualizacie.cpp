// The update state, the handle, the two files and the small operations the rest builds on.
#include "aktualizacie/aktualizacie.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include "build_config.hpp"
#include "lib/aplikacia.hpp"
#include "lib/identita.hpp"
#include "lib/json_zvonku.hpp"
#include "lib/subory.hpp"
#include "lib/url.hpp"

namespace aktualizacie {

// Without this handle subor_ulozene and subor_hotova give nullopt and dennik writes nothing, so
// before uloz_nastroj the preferences read as defaults and uloz writes nothing.
Zamknute<std::optional<Nastroj>> NASTROJ;
// STAV stays empty until the first change; stav_kopia then builds a fresh default each time, so
// the channel it shows follows the preferences file.
Zamknute<std::optional<Stav>> STAV;
Zamknute<std::optional<Ponuka>> PONUKA;
Zamknute<std::optional<std::pair<Ponuka, Balik>>> CAKAJUCI;
std::atomic<bool> STAHUJEM{false};

namespace {

constexpr const char* kSuborUlozene = "aktualizacie.json";
constexpr const char* kSuborHotova = "aktualizacia-hotova.json";
// Both files hold a few short texts; anything larger is not ours.
constexpr std::size_t kMaxSubor = 64 * 1024;

// A system clock set before the epoch reads as 0, never as a negative time.
std::int64_t realny_cas() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// The real clock: neskor hands the task to the application's runtime after the delay, cakaj sleeps
// the calling thread.
Hodiny realne_hodiny() {
  return {realny_cas,
          [](vz::Aplikacia& app, std::chrono::milliseconds oneskorenie, std::function<void()> uloha) {
            app.runtime.spawn_after(oneskorenie, std::move(uloha));
          },
          [](std::chrono::milliseconds t) { std::this_thread::sleep_for(t); }};
}

// Starts with the real clock; tests swap members through nastav_hodiny.
Zamknute<Hodiny> HODINY{{}, realne_hodiny()};

// Returns a copy, so the callers below run the clock's functions after HODINY's lock is released
// and no lock is held across a wait or a delayed task.
Hodiny hodiny() {
  std::lock_guard l(HODINY.zamok);
  return HODINY.hodnota;
}

// kanal() reads the preferences file through NASTROJ; zmen_stav calls this while holding STAV,
// which is the one allowed nesting of the two locks.
Stav predvoleny_stav() {
  Stav s;
  s.aktualna = aktualna();
  s.kanal = kanal();
  return s;
}

// The JSON integer as a signed 64-bit value; nullopt for anything else (floats included).
std::optional<std::int64_t> cele_cislo(const vz::Json& v) {
  // nlohmann stores non-negative integers as unsigned, so 5 arrives unsigned and becomes 5, -3
  // stays -3, 9223372036854775808 exceeds the int64 maximum and gives nullopt, and 1.0 gives
  // nullopt.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace

void nastav_hodiny(Hodiny h) {
  std::lock_guard l(HODINY.zamok);
  Hodiny realne = realne_hodiny();
  // Each empty member keeps the real one, so nastav_hodiny({}) restores the whole real clock, as
  // obnov_pre_testy does.
  HODINY.hodnota = {h.teraz ? std::move(h.teraz) : std::move(realne.teraz),
                    h.neskor ? std::move(h.neskor) : std::move(realne.neskor),
                    h.cakaj ? std::move(h.cakaj) : std::move(realne.cakaj)};
}

void neskor(vz::Aplikacia& app, std::chrono::milliseconds oneskorenie, std::function<void()> uloha) {
  hodiny().neskor(app, oneskorenie, std::move(uloha));
}

void cakaj(std::chrono::milliseconds t) {
  hodiny().cakaj(t);
}

// Each value is reset under its own lock, one at a time, so no two locks are ever held together
// here.
void obnov_pre_testy() {
  {
    std::lock_guard l(NASTROJ.zamok);
    NASTROJ.hodnota.reset();
  }
  {
    std::lock_guard l(STAV.zamok);
    STAV.hodnota.reset();
  }
  {
    std::lock_guard l(PONUKA.zamok);
    PONUKA.hodnota.reset();
  }
  {
    std::lock_guard l(CAKAJUCI.zamok);
    CAKAJUCI.hodnota.reset();
  }
  STAHUJEM = false;
  nastav_hodiny({});
}

void uloz_nastroj(Nastroj n) {
  std::lock_guard l(NASTROJ.zamok);
  NASTROJ.hodnota = std::move(n);
}

std::optional<Nastroj> nastroj() {
  std::lock_guard l(NASTROJ.zamok);
  return NASTROJ.hodnota;
}

std::string aktualna() {
  return vz::kVerzia;
}

// A replaced clock that returns a negative time is clamped to 0 as well.
std::int64_t teraz() {
  const std::int64_t t = hodiny().teraz();
  return t < 0 ? 0 : t;
}

// The environment can only switch to "test"; any other value there falls through to the
// preference, and anything but "test" in either place gives "stabilny".
std::string kanal() {
  const char* v = std::getenv("VELMOR_KANAL");
  if (v && std::string_view(v) == "test") return "test";
  if (ulozene().kanal == std::optional<std::string>("test")) return "test";
  return "stabilny";
}

bool skuska() {
  const char* v = std::getenv("VELMOR_SKUSKA_AKTUALIZACIA");
  return v && std::string_view(v) == "1";
}

// With odlozene_do 1000 the version counts as postponed at teraz 999 and no longer at 1000; a
// different version is never postponed.
bool odlozene(const std::string& verzia) {
  const Ulozene u = ulozene();
  return u.odlozena_verzia == verzia && teraz() < u.odlozene_do;
}

Stav stav_kopia() {
  {
    std::lock_guard l(STAV.zamok);
    if (STAV.hodnota) return *STAV.hodnota;
  }
  return predvoleny_stav();
}

// The event is emitted after the lock is released, so emitting never happens with STAV held.
void zmen_stav(vz::Aplikacia& app, const std::function<void(Stav&)>& zmena) {
  {
    std::lock_guard l(STAV.zamok);
    if (!STAV.hodnota) STAV.hodnota = predvoleny_stav();
    zmena(*STAV.hodnota);
  }
  vz::emituj(app, "aktualizacia");
}

// When no record exists the change is dropped: only a default record is created, yet the event is
// still emitted.
void zmen_existujuci_stav(vz::Aplikacia& app, const std::function<void(Stav&)>& zmena) {
  {
    std::lock_guard l(STAV.zamok);
    if (STAV.hodnota)
      zmena(*STAV.hodnota);
    else
      STAV.hodnota = predvoleny_stav();
  }
  vz::emituj(app, "aktualizacia");
}

std::optional<std::filesystem::path> subor_ulozene() {
  auto n = nastroj();
  if (!n || !n->datovy_priecinok) return std::nullopt;
  return n->datovy_priecinok() / kSuborUlozene;
}

std::optional<std::filesystem::path> subor_hotova() {
  auto n = nastroj();
  if (!n || !n->datovy_priecinok) return std::nullopt;
  return n->datovy_priecinok() / kSuborHotova;
}

// Any present key of the wrong type rejects the whole text, and ulozene then falls back to all
// defaults; absent keys keep their defaults. An array such as ["test","1.2",500] fills kanal,
// odlozena_verzia and odlozene_do by position.
std::optional<Ulozene> citaj_ulozene(std::string_view text) {
  auto j = vz::parsuj_json(text, vz::Prisnost::prisna);
  if (!j || !(j->is_object() || j->is_array())) return std::nullopt;
  if (j->is_array() && j->size() > 4) return std::nullopt;

  // The four keys in file order; an array gives them by position.
  static constexpr const char* kKluce[] = {"kanal", "odlozena_verzia", "odlozene_do",
                                           "upozornene_na"};
  Ulozene u;
  for (std::size_t i = 0; i < 4; ++i) {
    const vz::Json* v = nullptr;
    if (j->is_array()) {
      if (i < j->size()) v = &(*j)[i];
    } else if (auto it = j->find(kKluce[i]); it != j->end()) {
      v = &*it;
    }
    if (!v) continue;
    switch (i) {
      case 0:
        // Only kanal accepts null, meaning unset, which is how text_ulozene writes an empty kanal.
        if (v->is_null()) break;
        if (!v->is_string()) return std::nullopt;
        u.kanal = v->get<std::string>();
        break;
      case 1:
        if (!v->is_string()) return std::nullopt;
        u.odlozena_verzia = v->get<std::string>();
        break;
      case 2: {
        auto cislo = cele_cislo(*v);
        if (!cislo) return std::nullopt;
        u.odlozene_do = *cislo;
        break;
      }
      case 3:
        if (!v->is_string()) return std::nullopt;
        u.upozornene_na = v->get<std::string>();
        break;
    }
  }
  return u;
}

// Keys are written in the order kKluce reads them, indented by two; invalid UTF-8 is replaced
// instead of throwing.
std::string text_ulozene(const Ulozene& u) {
  nlohmann::ordered_json j;
  j["kanal"] = u.kanal ? nlohmann::ordered_json(*u.kanal) : nlohmann::ordered_json(nullptr);
  j["odlozena_verzia"] = u.odlozena_verzia;
  j["odlozene_do"] = u.odlozene_do;
  j["upozornene_na"] = u.upozornene_na;
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A missing handle, an unreadable or oversized file, or a text citaj_ulozene rejects all give
// default preferences.
Ulozene ulozene() {
  auto cesta = subor_ulozene();
  if (!cesta) return {};
  auto text = vz::precitaj_subor(*cesta, kMaxSubor);
  if (!text) return {};
  return citaj_ulozene(*text).value_or(Ulozene{});
}

// The parent folder is made first because the data folder may not exist yet on a first write.
void zapis_subor(const std::filesystem::path& cesta, std::string_view text) {
  vz::vytvor_priecinok(cesta.parent_path());
  vz::zapis_atomicky(cesta, text);
}

std::optional<std::string> citaj_subor(const std::filesystem::path& cesta) {
  return vz::precitaj_subor(cesta, kMaxSubor);
}

// The error_code overload keeps a missing file or a failed removal from throwing.
void zmaz_subor(const std::filesystem::path& cesta) {
  std::error_code ec;
  std::filesystem::remove(cesta, ec);
}

void uloz(const Ulozene& u) {
  if (auto cesta = subor_ulozene()) zapis_subor(*cesta, text_ulozene(u));
}

// z, na and an integer cas are required; poznamky may be absent, but when present it must be a
// string, so a null poznamky rejects the marker.
std::optional<Hotova> citaj_hotovu(std::string_view text) {
  auto j = vz::parsuj_json(text, vz::Prisnost::prisna);
  if (!j || !j->is_object()) return std::nullopt;
  auto text_kluca = [&](const char* k) -> std::optional<std::string> {
    auto it = j->find(k);
    if (it == j->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Hotova h;
  auto z = text_kluca("z");
  auto na = text_kluca("na");
  auto cas = j->find("cas");
  if (!z || !na || cas == j->end()) return std::nullopt;
  auto cislo = cele_cislo(*cas);
  if (!cislo) return std::nullopt;
  h.z = std::move(*z);
  h.na = std::move(*na);
  h.cas = *cislo;
  if (j->contains("poznamky")) {
    auto p = text_kluca("poznamky");
    if (!p) return std::nullopt;
    h.poznamky = std::move(*p);
  }
  return h;
}

// Always writes poznamky, so its own output passes citaj_hotovu; written compact, on one line.
std::string text_hotovej(const Hotova& h) {
  nlohmann::ordered_json j;
  j["z"] = h.z;
  j["na"] = h.na;
  j["poznamky"] = h.poznamky;
  j["cas"] = h.cas;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The message is silently dropped when there is no handle or no log function.
void dennik(std::string_view sprava) {
  auto n = nastroj();
  if (!n || !n->zapis) return;
  std::string riadok = "aktualizácie: ";
  riadok += sprava;
  n->zapis(riadok);
}

nlohmann::ordered_json stav_json(vz::Aplikacia& app) {
  const Stav s = stav_kopia();
  auto n = nastroj();
  nlohmann::ordered_json j;
  j["faza"] = s.faza;
  j["ukaz"] = s.ukaz;
  j["aktualna"] = s.aktualna;
  j["verzia"] = s.verzia;
  j["poznamky"] = s.poznamky;
  j["datum"] = s.datum;
  j["dolezita"] = s.dolezita;
  j["percent"] = s.percent;
  j["chyba"] = s.chyba;
  j["kanal"] = s.kanal;
  j["aktualizovane_na"] = s.aktualizovane_na;
  j["aktualizovane_poznamky"] = s.aktualizovane_poznamky;
  // Computed at each call from the handle; false when the handle or its callback is absent, and
  // the stored s.relacia is not used.
  j["relacia"] = n && n->plocha_otvorena && n->plocha_otvorena(app);
  return j;
}

std::string stranka_na_stiahnutie() {
  const std::string_view stranka = build::kDownloadPage;
  auto url = vz::parsuj_url(stranka);
  if (!url || url->host.empty()) return std::string(stranka);
  return url->host + url->path;
}

}  // namespace aktualizacie
