// Self-update logic: the update state the page shows, the preferences and marker files, the
// check and the offer, download, install and restart. It sits on the updater component
// (aktualizator.hpp) and knows nothing else of the application than the handle `Nastroj`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "aktualizacie/aktualizator.hpp"

namespace vz {
struct Aplikacia;
}

namespace aktualizacie {

// What start-up hands the update code.
struct Nastroj {
  std::string zdroj;                                       // feed base address
  std::function<bool(vz::Aplikacia&)> plocha_otvorena;     // a remote-desktop window is open
  std::function<std::filesystem::path()> datovy_priecinok;
  std::function<void(std::string_view)> zapis;             // one line to the activity log
};

struct Stav {
  std::string faza = "nic";
  bool ukaz = false;
  std::string aktualna;
  std::string verzia;
  std::string poznamky;
  std::string datum;
  bool dolezita = false;
  std::uint8_t percent = 0;
  std::string chyba;
  std::string kanal;
  std::string aktualizovane_na;
  std::string aktualizovane_poznamky;
  bool relacia = false;
  bool operator==(const Stav&) const = default;
};

// The preferences file "aktualizacie.json".
struct Ulozene {
  std::optional<std::string> kanal;
  std::string odlozena_verzia;
  std::int64_t odlozene_do = 0;
  std::string upozornene_na;
  bool operator==(const Ulozene&) const = default;
};

// The marker file "aktualizacia-hotova.json": an installation started before the restart.
struct Hotova {
  std::string z;
  std::string na;
  std::string poznamky;
  std::int64_t cas = 0;
  bool operator==(const Hotova&) const = default;
};

template <class T>
struct Zamknute {
  std::mutex zamok;
  T hodnota{};
};

// Process-wide values, each behind its own lock. STAV may take NASTROJ briefly (the default
// record reads the preferences file); nothing takes STAV while holding NASTROJ, and PONUKA and
// CAKAJUCI are never held with another lock. No lock is held across a request or a wait.
extern Zamknute<std::optional<Nastroj>> NASTROJ;
extern Zamknute<std::optional<Stav>> STAV;
extern Zamknute<std::optional<Ponuka>> PONUKA;
extern Zamknute<std::optional<std::pair<Ponuka, Balik>>> CAKAJUCI;
extern std::atomic<bool> STAHUJEM;  // the exchange that sets it admits one download at a time

// Time and waiting, replaceable so that tests drive the timer without waiting for it.
struct Hodiny {
  std::function<std::int64_t()> teraz;  // whole seconds since the epoch
  // Runs a task on the async runtime after a delay.
  std::function<void(vz::Aplikacia&, std::chrono::milliseconds, std::function<void()>)> neskor;
  // Blocks the calling task.
  std::function<void(std::chrono::milliseconds)> cakaj;
};
void nastav_hodiny(Hodiny h);  // empty members keep the real ones
void neskor(vz::Aplikacia& app, std::chrono::milliseconds oneskorenie, std::function<void()> uloha);
void cakaj(std::chrono::milliseconds t);
// Back to the start of a process: no handle, no state, no offer, real clock. For tests.
void obnov_pre_testy();

inline constexpr std::chrono::milliseconds kPrvaKontrola{20'000};
inline constexpr std::chrono::milliseconds kTik{30'000};
inline constexpr std::int64_t kIntervalKontroly = 21'600;
inline constexpr std::chrono::milliseconds kOneskorenyTik{3'605'000};
inline constexpr std::chrono::milliseconds kPredInstalaciou{600};

// --- state and files ------------------------------------------------------------------------

void uloz_nastroj(Nastroj n);  // once, at start-up
std::optional<Nastroj> nastroj();

std::string aktualna();
std::int64_t teraz();
std::string kanal();
bool skuska();
bool odlozene(const std::string& verzia);

Stav stav_kopia();
// Takes the lock, creates the default record when absent, applies the change, releases the
// lock, then emits `aktualizacia`.
void zmen_stav(vz::Aplikacia& app, const std::function<void(Stav&)>& zmena);
// The same, but a record created now stays the default; the change applies to an existing one.
void zmen_existujuci_stav(vz::Aplikacia& app, const std::function<void(Stav&)>& zmena);

std::optional<std::filesystem::path> subor_ulozene();
std::optional<std::filesystem::path> subor_hotova();

Ulozene ulozene();
void uloz(const Ulozene& u);
// The files of the unit: read with a size cap, written whole (folder made when missing),
// deleted; failures read as absent or are ignored.
std::optional<std::string> citaj_subor(const std::filesystem::path& cesta);
void zapis_subor(const std::filesystem::path& cesta, std::string_view text);
void zmaz_subor(const std::filesystem::path& cesta);
// The exact texts, for the files and their tests.
std::optional<Ulozene> citaj_ulozene(std::string_view text);
std::string text_ulozene(const Ulozene& u);
std::optional<Hotova> citaj_hotovu(std::string_view text);
std::string text_hotovej(const Hotova& h);

// The update log: "aktualizácie: " + message, only while the handle is present.
void dennik(std::string_view sprava);

// `aktualizacia_stav`: the state with `relacia` computed now.
nlohmann::ordered_json stav_json(vz::Aplikacia& app);

// --- check and offer ------------------------------------------------------------------------

void spusti(vz::Aplikacia& app);  // the timer: first check after 20 s, tick every 30 s
// One round of the timer: a check when the interval has passed since `posledna`, then a tick.
void kolo_casovaca(vz::Aplikacia& app, std::int64_t& posledna);
void kontroluj(vz::Aplikacia& app, bool rucne);
void ukaz_ponuku(vz::Aplikacia& app);
void tik(vz::Aplikacia& app);
void odloz(vz::Aplikacia& app, bool zajtra);  // `aktualizacia_odloz`
void zavri(vz::Aplikacia& app);               // `aktualizacia_zavri`

// --- download, install, restart -------------------------------------------------------------

std::expected<void, std::string> teraz_aktualizuj(vz::Aplikacia& app);
void instaluj(vz::Aplikacia& app, const Ponuka& p, const Balik& b);
void vyhodnot_hotovu(vz::Aplikacia& app);  // start-up: the marker of an earlier installation

// The download page as the messages show it: host and path, no scheme.
std::string stranka_na_stiahnutie();

// Fills each "{}" of a message with the next value, in order.
namespace detail {
inline std::string na_text(std::string_view s) { return std::string(s); }
inline std::string na_text(const std::string& s) { return s; }
inline std::string na_text(const char* s) { return s; }
template <class T>
  requires std::is_integral_v<T>
std::string na_text(T v) {
  return std::to_string(v);
}
}  // namespace detail
template <class... A>
std::string vypln(std::string_view vzor, const A&... hodnoty) {
  const std::string texty[] = {std::string(), detail::na_text(hodnoty)...};
  std::string out;
  std::size_t i = 1;
  for (std::size_t p = 0; p < vzor.size(); ++p) {
    if (vzor.compare(p, 2, "{}") == 0 && i < std::size(texty)) {
      out += texty[i++];
      ++p;
    } else {
      out += vzor[p];
    }
  }
  return out;
}

}  // namespace aktualizacie
