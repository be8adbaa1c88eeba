// The update logic on a whole test core: a recording updater component, a clock the test sets,
// delayed tasks and waits that are recorded instead of waited for, the real activity log and
// real files in a private data folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "aktualizacie/aktualizacie.hpp"
#include "lib/dennik.hpp"
#include "lib/nastavenia.hpp"
#include "lib/plochy.hpp"
#include "support/fake_aktualizator.hpp"
#include "support/test_app.hpp"

namespace testing_support {

inline constexpr const char* kZdroj = "https://aktualizacie.test/aktualizacie/technik";
inline constexpr const char* kPlocha = "plocha-123456789";

// Serializes every field of the state into one JSON string with its keys in a fixed order, so a
// test can compare whole states in a single assertion.
inline std::string popis(const aktualizacie::Stav& s) {
  return nlohmann::ordered_json{{"faza", s.faza},
                                {"ukaz", s.ukaz},
                                {"aktualna", s.aktualna},
                                {"verzia", s.verzia},
                                {"poznamky", s.poznamky},
                                {"datum", s.datum},
                                {"dolezita", s.dolezita},
                                {"percent", s.percent},
                                {"chyba", s.chyba},
                                {"kanal", s.kanal},
                                {"aktualizovane_na", s.aktualizovane_na},
                                {"aktualizovane_poznamky", s.aktualizovane_poznamky},
                                {"relacia", s.relacia}}
      .dump();
}

// Each test starts from odznova(). The update unit then reads the time from cas. It hands its
// delayed tasks and waits to the lists guarded by m, and the test runs or inspects them itself.
class AktualizacieTest : public ::testing::Test {
 public:
  struct Naplanovane {
    std::chrono::milliseconds oneskorenie;
    std::function<void()> uloha;
  };

  // t.app.aktualizator keeps only the raw pointer, so odznova() sets it again each time fake is
  // replaced.
  std::unique_ptr<FakeAktualizator> fake = std::make_unique<FakeAktualizator>();
  TestApp t;
  // Atomic because the clock callback may read it on another thread while a test stores a new
  // time.
  std::atomic<std::int64_t> cas{1'800'000'000};
  std::mutex m;
  std::vector<Naplanovane> naplanovane;
  std::vector<std::chrono::milliseconds> cakania;

  void SetUp() override { odznova(); }
  // Clears the unit's state and both environment variables again, so nothing carries over to the
  // next test in the same process.
  void TearDown() override {
    aktualizacie::obnov_pre_testy();
    unsetenv("VELMOR_KANAL");
    unsetenv("VELMOR_SKUSKA_AKTUALIZACIA");
  }

  // A fresh process as far as the update unit can tell: no state, no files, no windows.
  void odznova() {
    aktualizacie::obnov_pre_testy();
    unsetenv("VELMOR_KANAL");
    unsetenv("VELMOR_SKUSKA_AKTUALIZACIA");
    // Empties the data folder but keeps the folder itself, which TestApp owns.
    for (const auto& e : std::filesystem::directory_iterator(t.data.path()))
      std::filesystem::remove_all(e.path());
    // labels() returns a copy, so destroying windows while looping over it does not disturb the
    // loop.
    for (const auto& label : t.shell.labels()) t.shell.destroy_window(label);
    {
      // The shell's own mutex, because emit, restart and exit append to these lists under it.
      std::lock_guard l(t.shell.m);
      t.shell.events.clear();
      t.shell.restarts.clear();
      t.shell.exits.clear();
    }
    fake = std::make_unique<FakeAktualizator>();
    t.app.aktualizator = fake.get();
    {
      std::lock_guard l(m);
      naplanovane.clear();
      cakania.clear();
    }
    // Delayed tasks are only recorded with their delay, never run, and waits are only recorded,
    // never slept, so a test decides when time passes.
    aktualizacie::nastav_hodiny(
        {[this] { return cas.load(); },
         [this](vz::Aplikacia&, std::chrono::milliseconds o, std::function<void()> u) {
           std::lock_guard l(m);
           naplanovane.push_back({o, std::move(u)});
         },
         [this](std::chrono::milliseconds o) {
           std::lock_guard l(m);
           cakania.push_back(o);
         }});
    // Installs the tools built by nastroj().
    aktualizacie::uloz_nastroj(nastroj());
  }

  static aktualizacie::Nastroj nastroj() {
    return {kZdroj, [](vz::Aplikacia& a) { return vz::plocha_otvorena(a); },
            [] { return vz::priecinok_dat(); }, [](std::string_view r) { vz::dennik(r); }};
  }

  // The log's texts without their times.
  std::vector<std::string> log() {
    std::vector<std::string> out;
    std::istringstream in(read_file(vz::subor_dennika()));
    // Drops everything up to the first space. For a line with no space, find gives npos and npos +
    // 1 wraps to 0, so the whole line is kept.
    for (std::string r; std::getline(in, r);) out.push_back(r.substr(r.find(' ') + 1));
    return out;
  }
  bool v_logu(const std::string& text) {
    auto l = log();
    return std::find(l.begin(), l.end(), text) != l.end();
  }
  // Counts the "aktualizacia" events the shell has recorded so far.
  std::size_t udalosti() { return t.shell.events_named("aktualizacia").size(); }

  void otvor_plochu() { ASSERT_TRUE(t.shell.create_window({.label = kPlocha}).has_value()); }
  void zavri_plochu() { t.shell.destroy_window(kPlocha); }

  void nastav_stav(const aktualizacie::Stav& s) {
    // Takes the unit's own lock, the same one its readers use.
    std::lock_guard l(aktualizacie::STAV.zamok);
    aktualizacie::STAV.hodnota = s;
  }
  void nastav_ponuku(const aktualizacie::Ponuka& p) {
    std::lock_guard l(aktualizacie::PONUKA.zamok);
    aktualizacie::PONUKA.hodnota = p;
  }
  std::optional<aktualizacie::Ponuka> ponuka_teraz() {
    std::lock_guard l(aktualizacie::PONUKA.zamok);
    return aktualizacie::PONUKA.hodnota;
  }
  bool caka_balik() {
    std::lock_guard l(aktualizacie::CAKAJUCI.zamok);
    return aktualizacie::CAKAJUCI.hodnota.has_value();
  }

  // Takes the delayed tasks recorded so far.
  std::vector<Naplanovane> vezmi_naplanovane() {
    std::lock_guard l(m);
    // Leaves the list empty, so each task is taken once. The tasks run after m is released, so a
    // task that schedules another can lock m again.
    return std::exchange(naplanovane, {});
  }

  // A path in the private data folder that is emptied by odznova().
  std::filesystem::path subor(const char* meno) { return t.data.path() / meno; }
};

}  // namespace testing_support
