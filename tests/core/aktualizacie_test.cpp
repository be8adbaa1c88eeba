// The update logic over a recording updater component: phases and their transitions, the timer
// and the tick, postponing, the offer held back by a session, download with progress, the
// waiting package, install, restart and the marker at the next start.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/prikazy.hpp"
#include "support/aktualizacie_fixture.hpp"

using aktualizacie::Stav;
using testing_support::AktualizacieTest;
using testing_support::kPlocha;
using testing_support::kZdroj;
using testing_support::ponuka;
using testing_support::popis;
using testing_support::read_file;
using testing_support::write_file;

namespace {

using namespace std::chrono_literals;

// The state the application has at start-up, before anything changed it.
Stav zaklad(const char* faza, bool ukaz = false) {
  // Fills the fields with stale values, such as percent 37, an old error and old notes, so that
  // the comparison shows which fields a transition resets and which it leaves alone. The fields
  // dolezita and relacia keep their defaults.
  Stav s;
  s.faza = faza;
  s.ukaz = ukaz;
  s.aktualna = "0.2.2";
  s.verzia = "0.2.9";
  s.poznamky = "staré";
  s.datum = "2026-01-01T00:00:00Z";
  s.percent = 37;
  s.chyba = "stará chyba";
  s.kanal = "test";
  s.aktualizovane_na = "0.2.2";
  s.aktualizovane_poznamky = "hotovo";
  return s;
}

// A feed with the importance flag and a full publication date. najdena expects both values to be
// copied into the state.
nlohmann::ordered_json feed_dolezity() {
  return {{"dolezita", true}, {"pub_date", "2026-12-01T10:00:00Z"}};
}

// The record a find of `ponuka("0.3.0", feed_dolezity(), "nové")` writes.
void najdena(Stav& s) {
  // Gives the expected record after a find, with percent back to 0, the error cleared, the channel
  // "stabilny" and the offer hidden. Callers that expect the offer to be shown set ukaz to true
  // afterwards. The postponed-version row uses najdena unchanged, so its offer stays hidden.
  s.faza = "ponuka";
  s.verzia = "0.3.0";
  s.poznamky = "nové";
  s.datum = "2026-12-01T10:00:00Z";
  s.dolezita = true;
  s.percent = 0;
  s.chyba.clear();
  s.kanal = "stabilny";
  s.ukaz = false;
}

// ok carries the command's success flag and json its answer as JSON text. Refusals arrive as a
// quoted string and plain success as "null".
struct Odpoved {
  bool ok = false;
  std::string json;
};

// Dispatches a command; the future holds its one answer.
std::future<Odpoved> prikaz(vz::Aplikacia& app, const std::string& meno, const std::string& args = "{}") {
  // The promise sits in a shared_ptr so the callback can be copied and still fill it after prikaz
  // returns. The answer can come later: TwoQuickAcceptsStartOneDownload sees the first accept's
  // future still pending.
  auto p = std::make_shared<std::promise<Odpoved>>();
  auto f = p->get_future();
  // vybav returning false means the command name was not dispatched, and then the future is never
  // filled.
  EXPECT_TRUE(vz::vybav(app, meno, args, [p](bool ok, std::string j) {
    p->set_value({ok, std::move(j)});
  }));
  return f;
}

Odpoved odpoved(std::future<Odpoved> f) {
  // A bounded wait, so a command that never answers fails here after 30 s instead of blocking the
  // whole run in get().
  EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
  return f.get();
}

}  // namespace

// Every transition of the phase table, each observed where it happens: during the component's
// check, during its download, at its install, or after the operation has ended.
TEST_F(AktualizacieTest, PhaseTransitions) {
  // Selects where a row's state is read. Po reads it after the event returns. The other three read
  // the first snapshot the recording component took when its check, download or install began.
  enum class Kedy { Po, PriKontrole, PriStahovani, PriInstalacii };
  using T = AktualizacieTest;
  // The manual and automatic checks differ only in the flag passed to kontroluj.
  auto rucna = [](T& x) { aktualizacie::kontroluj(x.t.app, true); };
  auto automaticka = [](T& x) { aktualizacie::kontroluj(x.t.app, false); };
  // Makes the component's check return an important offer of 0.3.0 dated 2026-12-01, which matches
  // what najdena expects.
  auto najde = [](T& x) { x.fake->kontrola = ponuka("0.3.0", feed_dolezity(), "nové"); };
  // An error instead of a result: the check itself failed, as opposed to finding no newer version.
  auto zlyha = [](T& x) { x.fake->kontrola = std::unexpected(std::string("spojenie zlyhalo")); };
  // Saves a postponement of 0.3.0 that ends 10 s after the fixture's current time, so an automatic
  // check made now finds that version still postponed.
  auto odlozena = [](T& x) { aktualizacie::uloz({std::nullopt, "0.3.0", x.cas + 10, ""}); };
  // Places an offer directly and accepts it. The returned result is discarded because each row
  // looks only at the state.
  auto prijme = [](T& x) {
    x.nastav_ponuku(ponuka("0.3.0"));
    (void)aktualizacie::teraz_aktualizuj(x.t.app);
  };
  // Checks that nothing reached the component's check, meaning kontroluj returned before checking.
  auto bez_kontroly = [](T& x) { EXPECT_TRUE(x.fake->kontroly.empty()); };

  // One row of the table: a starting state, setup, an event, the moment to observe, an edit that
  // turns the starting state into the expected one, and optional extra checks.
  struct Prechod {
    const char* nazov;
    std::optional<Stav> pred;  // nullopt: no state yet
    std::function<void(T&)> priprava;
    std::function<void(T&)> udalost;
    Kedy kedy;
    std::function<void(Stav&)> zmena;  // applied to `pred` (or the default) gives the expectation
    std::function<void(T&)> navyse = nullptr;
  };
  // The row needs no setup.
  const auto nic = [](T&) {};
  const std::vector<Prechod> tabulka = {
      // A check the technician asked for.
      {"manual check starts", zaklad("nic"), nic, rucna, Kedy::PriKontrole,
       [](Stav& s) {
         // Read at the moment the check begins, so ukaz and the stale version fields are still
         // those of the starting state.
         s.faza = "kontrolujem";
         s.chyba.clear();
         s.kanal = "stabilny";
       }},
      {"manual check starts from an error", zaklad("chyba", true), nic, rucna, Kedy::PriKontrole,
       [](Stav& s) {
         s.faza = "kontrolujem";
         s.chyba.clear();
         s.kanal = "stabilny";
       }},
      {"manual check finds and shows", zaklad("aktualne"), najde, rucna, Kedy::Po,
       [](Stav& s) {
         // A manual find shows the offer even though najdena leaves it hidden.
         najdena(s);
         s.ukaz = true;
       }},
      {"automatic check finds a postponed version", zaklad("chyba", true),
       [=](T& x) {
         // The postponement runs until cas + 10, so the automatic find records the offer but hides
         // it, even though an error was showing before.
         najde(x);
         odlozena(x);
       },
       automaticka, Kedy::Po, najdena},
      {"automatic check finds, nothing postponed", zaklad("nic"), najde, automaticka, Kedy::Po,
       [](Stav& s) {
         najdena(s);
         s.ukaz = true;
       }},
      {"manual check finds nothing", zaklad("chyba", true), nic, rucna, Kedy::Po,
       [](Stav& s) {
         // A manual check with no newer version turns into the up-to-date notice and records the
         // channel it read.
         s.faza = "aktualne";
         s.ukaz = false;
         s.chyba.clear();
         s.kanal = "stabilny";
       }},
      {"automatic check finds nothing while offering", zaklad("ponuka", true), nic, automaticka,
       Kedy::Po,
       [](Stav& s) {
         // Unlike the manual case, the expected channel stays at the stale "test" here.
         s.faza = "aktualne";
         s.ukaz = false;
         s.chyba.clear();
       }},
      {"automatic check finds nothing", zaklad("nic", true), nic, automaticka, Kedy::Po,
       [](Stav& s) {
         // From "nic" the phase does not change. The check only hides the display and clears the
         // old error text.
         s.ukaz = false;
         s.chyba.clear();
       }},
      {"automatic check finds nothing while an error shows", zaklad("chyba", true), nic,
       automaticka, Kedy::Po,
       [](Stav& s) {
         // The phase stays "chyba" while the old error text is cleared and hidden.
         s.ukaz = false;
         s.chyba.clear();
       }},
      {"manual check fails while offering", zaklad("ponuka", true), zlyha, rucna, Kedy::Po,
       [](Stav& s) {
         // The message wraps the component's own error text in parentheses. ukaz stays as it was
         // in the starting state.
         s.faza = "chyba";
         s.chyba = "Nepodarilo sa skontrolovať aktualizácie (spojenie zlyhalo).";
         s.kanal = "stabilny";
       }},
      {"manual check fails with nothing shown", zaklad("nic"), zlyha, rucna, Kedy::Po,
       [](Stav& s) {
         // Fails the same way when nothing was shown before the check.
         s.faza = "chyba";
         s.chyba = "Nepodarilo sa skontrolovať aktualizácie (spojenie zlyhalo).";
         s.kanal = "stabilny";
       }},
      {"automatic check fails", zaklad("ponuka", true), zlyha, automaticka, Kedy::Po,
       [](Stav&) {}},
      {"no check while downloading", zaklad("stahujem"), najde, rucna, Kedy::Po, [](Stav&) {},
       bez_kontroly},
      {"no check while installing", zaklad("instalujem"), najde, rucna, Kedy::Po, [](Stav&) {},
       bez_kontroly},
      {"no check while a package waits", zaklad("caka_na_koniec"), najde, automaticka, Kedy::Po,
       [](Stav&) {}, bez_kontroly},
      // Accepting, downloading, installing.
      {"accepting starts the download", zaklad("ponuka", true), nic, prijme, Kedy::PriStahovani,
       [](Stav& s) {
         // Read at the start of the download: percent is reset from the stale 37 to 0 and ukaz is
         // kept.
         s.faza = "stahujem";
         s.percent = 0;
         s.chyba.clear();
       }},
      {"accepting from an error", zaklad("chyba", true), nic, prijme, Kedy::PriStahovani,
       [](Stav& s) {
         s.faza = "stahujem";
         s.percent = 0;
         s.chyba.clear();
       }},
      {"download fails", zaklad("ponuka", true),
       [](T& x) { x.fake->chyba_stiahnutia = "spojenie prerušené"; }, prijme, Kedy::Po,
       [](Stav& s) {
         // A download failure shows the error and resets percent to 0.
         s.faza = "chyba";
         s.percent = 0;
         s.chyba = "Aktualizáciu sa nepodarilo stiahnuť alebo overiť (spojenie prerušené). Skúste "
                   "to neskôr.";
         s.ukaz = true;
       }},
      {"signature fails", zaklad("ponuka", false),
       [](T& x) { x.fake->chyba_overenia = "podpis nesedí"; }, prijme, Kedy::Po,
       [](Stav& s) {
         // The starting state hides the offer, yet the failed verification is still shown.
         s.faza = "chyba";
         s.percent = 0;
         s.chyba = "Aktualizáciu sa nepodarilo stiahnuť alebo overiť (podpis nesedí). Skúste to "
                   "neskôr.";
         s.ukaz = true;
       }},
      {"verified while a session is open", zaklad("ponuka", true),
       [](T& x) { x.fake->pocas_stahovania = [&x] { x.otvor_plochu(); }; }, prijme, Kedy::Po,
       [](Stav& s) {
         // The hook opens a session while the download runs. The verified package then waits, and
         // the state records the open session.
         s.faza = "caka_na_koniec";
         s.percent = 0;
         s.chyba.clear();
         s.relacia = true;
       }},
      {"install starts after the download", zaklad("ponuka", true), nic, prijme,
       Kedy::PriInstalacii,
       [](Stav& s) {
         // Read when the install begins, with percent at 100 after the download.
         s.faza = "instalujem";
         s.percent = 100;
         s.chyba.clear();
       }},
      {"install starts for a waiting package", zaklad("caka_na_koniec"),
       [](T&) {
         // Puts a package directly into CAKAJUCI, taking its lock first. The following tick
         // installs it without downloading anything.
         std::lock_guard l(aktualizacie::CAKAJUCI.zamok);
         aktualizacie::CAKAJUCI.hodnota.emplace(ponuka("0.3.0"), aktualizacie::Balik{"b", {}});
       },
       [](T& x) { aktualizacie::tik(x.t.app); }, Kedy::PriInstalacii,
       [](Stav& s) {
         // Unlike the accept path, the stale error text is expected to stay unchanged here.
         s.faza = "instalujem";
         s.percent = 100;
       }},
      {"install fails", zaklad("ponuka", false),
       [](T& x) { x.fake->chyba_instalacie = "disk je plný"; }, prijme, Kedy::Po,
       [](Stav& s) {
         // The install error message ends with the page from which the new version can be
         // downloaded. percent stays at 100.
         s.faza = "chyba";
         s.percent = 100;
         s.chyba = "Inštalácia zlyhala (disk je plný). Stiahnite novú verziu z " +
                   aktualizacie::stranka_na_stiahnutie() + ".";
         s.ukaz = true;
       }},
      {"install succeeds and restarts", zaklad("ponuka", true), nic, prijme, Kedy::Po,
       [](Stav& s) {
         // A successful install restarts the program, so the last phase seen remains "instalujem".
         s.faza = "instalujem";
         s.percent = 100;
         s.chyba.clear();
       },
       [](T& x) {
         // The restart is given the installed executable's path.
         EXPECT_EQ(x.t.shell.restarts, std::vector<std::string>{"/nikde/bin/velmor-zuvevor"});
       }},
      // Start-up, postponing, closing.
      {"an earlier installation did not take effect", std::nullopt,
       [](T& x) {
         // z equals the running 0.2.2, so the version that is running is still the old one and the
         // install to 0.3.0 is reported as unfinished.
         write_file(x.subor("aktualizacia-hotova.json"), R"({"z":"0.2.2","na":"0.3.0","cas":1})");
       },
       [](T& x) { aktualizacie::vyhodnot_hotovu(x.t.app); }, Kedy::Po,
       [](Stav& s) {
         // With no starting state, the expected state is the default one with only these two
         // fields changed.
         s.faza = "chyba";
         s.chyba = "Aktualizácia na 0.3.0 sa nedokončila. Skúste to znova.";
       }},
      {"postponing an error", zaklad("chyba", true), nic,
       [](T& x) { aktualizacie::odloz(x.t.app, false); }, Kedy::Po,
       [](Stav& s) {
         // Postponing an error moves back to a hidden offer.
         s.faza = "ponuka";
         s.ukaz = false;
       }},
      {"postponing an offer", zaklad("ponuka", true), nic,
       [](T& x) { aktualizacie::odloz(x.t.app, true); }, Kedy::Po, [](Stav& s) { s.ukaz = false; }},
      {"postponing with no state yet", std::nullopt, nic,
       [](T& x) { aktualizacie::odloz(x.t.app, false); }, Kedy::Po, [](Stav&) {}},
      {"closing an error", zaklad("chyba", true), nic, [](T& x) { aktualizacie::zavri(x.t.app); },
       Kedy::Po,
       [](Stav& s) {
         // Closing clears the error display and also clears the "updated to" fields that the
         // marker filled.
         s.faza = "nic";
         s.ukaz = false;
         s.aktualizovane_na.clear();
         s.aktualizovane_poznamky.clear();
       }},
      {"closing the up-to-date notice", zaklad("aktualne"), nic,
       [](T& x) { aktualizacie::zavri(x.t.app); }, Kedy::Po,
       [](Stav& s) {
         // Closing the up-to-date notice also returns to "nic". ukaz is already false in this
         // row's starting state.
         s.faza = "nic";
         s.aktualizovane_na.clear();
         s.aktualizovane_poznamky.clear();
       }},
      {"closing over an offer", zaklad("ponuka", true), nic,
       [](T& x) { aktualizacie::zavri(x.t.app); }, Kedy::Po,
       [](Stav& s) {
         // Closing over an offer hides it, keeps phase "ponuka" and clears the "updated to"
         // fields.
         s.ukaz = false;
         s.aktualizovane_na.clear();
         s.aktualizovane_poznamky.clear();
       }},
  };

  // Each row begins with odznova() and, when it has a starting state, nastav_stav, before its
  // setup and event run.
  for (const auto& p : tabulka) {
    SCOPED_TRACE(p.nazov);
    odznova();
    fake->celkom = std::nullopt;  // progress has its own test
    if (p.pred) nastav_stav(*p.pred);
    p.priprava(*this);
    p.udalost(*this);

    // The aggregate is positional, so it follows Stav's declaration order: phase "nic", version
    // "0.2.2", channel "stabilny", everything else empty, false or zero.
    Stav ocakavany = p.pred.value_or(Stav{"nic", false, "0.2.2", "", "", "", false, 0, "",
                                          "stabilny", "", "", false});
    p.zmena(ocakavany);
    std::optional<Stav> videny;
    // For the moments during an operation, only the component's first snapshot counts; later
    // snapshots from the same run are ignored.
    switch (p.kedy) {
      case Kedy::Po:
        videny = aktualizacie::stav_kopia();
        break;
      case Kedy::PriKontrole:
        // If the component was never reached, videny stays empty and the ASSERT below ends the
        // whole test, so the rows after it do not run.
        if (!fake->pri_kontrole.empty()) videny = fake->pri_kontrole.front();
        break;
      case Kedy::PriStahovani:
        if (!fake->pri_stahovani.empty()) videny = fake->pri_stahovani.front();
        break;
      case Kedy::PriInstalacii:
        if (!fake->pri_instalovani.empty()) videny = fake->pri_instalovani.front();
        break;
    }
    ASSERT_TRUE(videny.has_value());
    // Both states are compared as their popis text, so a failing row prints the two states in
    // readable form.
    EXPECT_EQ(popis(*videny), popis(ocakavany));
    if (p.navyse) p.navyse(*this);
  }
}

// The clock is the fixture's cas, set by hand. Scheduled jobs are taken from the fixture and run
// directly instead of waiting for their delay.
TEST_F(AktualizacieTest, TimerChecksAfter20SecondsThenEverySixHoursAndTicksEvery30) {
  fake->kontrola = ponuka("0.3.0");
  aktualizacie::spusti(t.app);
  // Start-up schedules exactly one job, 20 s later, and checks nothing yet.
  auto prve = vezmi_naplanovane();
  ASSERT_EQ(prve.size(), 1u);
  EXPECT_EQ(prve[0].oneskorenie, 20s);
  EXPECT_TRUE(fake->kontroly.empty());

  // Each round: the check when due, the tick, then the next round 30 s later.
  struct Kolo {
    std::int64_t posun;      // seconds since the first round
    std::size_t kontrol;     // checks so far
  } kola[] = {{0, 1}, {30, 1}, {21'599, 1}, {21'600, 2}, {21'630, 2}, {43'199, 2}, {43'200, 3}};
  const std::int64_t zaciatok = cas;
  auto dalsie = std::move(prve[0].uloha);
  for (const auto& k : kola) {
    SCOPED_TRACE(k.posun);
    // Each round moves the clock, runs the job the previous round scheduled, and then expects
    // exactly one new job 30 s out.
    cas = zaciatok + k.posun;
    dalsie();
    EXPECT_EQ(fake->kontroly.size(), k.kontrol);
    auto n = vezmi_naplanovane();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].oneskorenie, 30s);
    dalsie = std::move(n[0].uloha);
  }
  // With no channel configured, the check reads the root feed.
  EXPECT_EQ(fake->kontroly.front(), std::string(kZdroj) + "/latest.json");
  // The first check found the offer and the tick left it shown.
  EXPECT_EQ(aktualizacie::stav_kopia().faza, "ponuka");
  EXPECT_TRUE(aktualizacie::stav_kopia().ukaz);

  // A manual check in between neither waits for the interval nor moves it.
  aktualizacie::kontroluj(t.app, true);
  // The manual check runs at once, while cas still equals the 43 200 s round.
  EXPECT_EQ(fake->kontroly.size(), 4u);
  // 64 800 s is 18 hours, the next six-hour mark after the check at 43 200 s, so the scheduled job
  // checks again.
  cas = zaciatok + 64'800;
  dalsie();
  EXPECT_EQ(fake->kontroly.size(), 5u);
}

TEST_F(AktualizacieTest, ChannelPicksTheFeed) {
  fake->kontrola = ponuka("0.3.0");
  // The environment variable takes the first check to the "test" feed. It is removed before the
  // next check so it does not leak into it.
  setenv("VELMOR_KANAL", "test", 1);
  aktualizacie::kontroluj(t.app, true);
  unsetenv("VELMOR_KANAL");
  aktualizacie::kontroluj(t.app, false);
  // With no variable set, the channel comes from aktualizacie.json in the data directory, and the
  // state ends on channel "test".
  write_file(subor("aktualizacie.json"), R"({"kanal":"test"})");
  aktualizacie::kontroluj(t.app, false);
  EXPECT_EQ(fake->kontroly, (std::vector<std::string>{std::string(kZdroj) + "/test/latest.json",
                                                      std::string(kZdroj) + "/latest.json",
                                                      std::string(kZdroj) + "/test/latest.json"}));
  EXPECT_EQ(aktualizacie::stav_kopia().kanal, "test");
}

TEST_F(AktualizacieTest, FindLogsAndReadsImportanceAndDate) {
  // Only a JSON true and a string pub_date are taken. The string "true", the number 1, a numeric
  // date and an empty feed all give a non-important offer without a date. ", dôležitá" is appended
  // to the log only for an important one.
  struct Pripad {
    nlohmann::ordered_json feed;
    bool dolezita;
    const char* datum;
    const char* log;
  } pripady[] = {
      {{{"dolezita", true}, {"pub_date", "2026-12-01"}}, true, "2026-12-01",
       "aktualizácie: nová verzia 0.3.0 (kanál stabilny), dôležitá"},
      {{{"dolezita", "true"}, {"pub_date", 20261201}}, false, "",
       "aktualizácie: nová verzia 0.3.0 (kanál stabilny)"},
      {{{"dolezita", 1}}, false, "", "aktualizácie: nová verzia 0.3.0 (kanál stabilny)"},
      {nlohmann::ordered_json::object(), false, "", "aktualizácie: nová verzia 0.3.0 (kanál stabilny)"},
  };
  for (const auto& p : pripady) {
    odznova();
    fake->kontrola = ponuka("0.3.0", p.feed, "poznámky");
    aktualizacie::kontroluj(t.app, false);
    const Stav s = aktualizacie::stav_kopia();
    EXPECT_EQ(s.dolezita, p.dolezita) << p.feed.dump();
    EXPECT_EQ(s.datum, p.datum) << p.feed.dump();
    EXPECT_EQ(s.poznamky, "poznámky");
    EXPECT_EQ(log(), std::vector<std::string>{p.log});
    ASSERT_TRUE(ponuka_teraz().has_value());
    EXPECT_EQ(ponuka_teraz()->verzia, "0.3.0");
  }

  // No newer version empties the offer; a failed check keeps it.
  fake->kontrola = std::unexpected(std::string("časový limit"));
  aktualizacie::kontroluj(t.app, false);
  EXPECT_TRUE(ponuka_teraz().has_value());
  // An empty optional means the check found no newer version, which clears the offer and logs the
  // up-to-date line.
  fake->kontrola = std::optional<aktualizacie::Ponuka>{};
  aktualizacie::kontroluj(t.app, false);
  EXPECT_FALSE(ponuka_teraz().has_value());
  auto l = log();
  EXPECT_EQ(std::vector<std::string>(l.end() - 2, l.end()),
            (std::vector<std::string>{"aktualizácie: kontrola zlyhala: časový limit",
                                      "aktualizácie: aktuálna verzia 0.2.2 (kanál stabilny)"}));
}

TEST_F(AktualizacieTest, PostponingSetsTheTimeAndTheImportantOfferComesBackAfter3605Seconds) {
  // Postponing "later" lasts 3 600 s (1 h) for an important offer and 21 600 s (6 h) otherwise.
  // "Tomorrow" lasts 86 400 s either way. Only the important "later" case also schedules a tick of
  // its own.
  struct Pripad {
    bool dolezita, zajtra;
    std::int64_t o_kolko;
    const char* log;
    bool oneskoreny_tik;
  } pripady[] = {
      {true, false, 3'600, "aktualizácie: 0.3.0 odložená (neskôr)", true},
      {false, false, 21'600, "aktualizácie: 0.3.0 odložená (neskôr)", false},
      {true, true, 86'400, "aktualizácie: 0.3.0 odložená (zajtra)", false},
      {false, true, 86'400, "aktualizácie: 0.3.0 odložená (zajtra)", false},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(std::to_string(p.dolezita) + std::to_string(p.zajtra));
    odznova();
    fake->kontrola = ponuka("0.3.0", {{"dolezita", p.dolezita}});
    aktualizacie::kontroluj(t.app, false);
    ASSERT_TRUE(aktualizacie::stav_kopia().ukaz);
    const std::int64_t zaciatok = cas;

    // The command takes its choice as a JSON argument and answers "null" on success.
    auto f = prikaz(t.app, "aktualizacia_odloz", p.zajtra ? R"({"zajtra":true})" : R"({"zajtra":false})");
    EXPECT_EQ(odpoved(std::move(f)).json, "null");
    // The end time is stored as the current cas plus the duration, for example 3 600 s for an
    // important offer postponed until later.
    EXPECT_EQ(aktualizacie::ulozene().odlozene_do, zaciatok + p.o_kolko);
    EXPECT_EQ(aktualizacie::ulozene().odlozena_verzia, "0.3.0");
    EXPECT_FALSE(aktualizacie::stav_kopia().ukaz);
    EXPECT_EQ(log().back(), p.log);

    // Ticks and automatic checks during the postponement keep the offer hidden.
    cas = zaciatok + p.o_kolko - 1;
    aktualizacie::tik(t.app);
    aktualizacie::kontroluj(t.app, false);
    EXPECT_FALSE(aktualizacie::stav_kopia().ukaz);
    EXPECT_EQ(aktualizacie::stav_kopia().faza, "ponuka");

    auto n = vezmi_naplanovane();
    // The important offer's own tick is scheduled 3 605 s out, which is 5 s past the one-hour
    // postponement. Running it at that time shows the offer again.
    if (p.oneskoreny_tik) {
      ASSERT_EQ(n.size(), 1u);
      EXPECT_EQ(n[0].oneskorenie, 3605s);
      cas = zaciatok + 3'605;
      n[0].uloha();
      EXPECT_TRUE(aktualizacie::stav_kopia().ukaz);
    } else {
      // The other cases schedule nothing and rely on the ordinary tick.
      EXPECT_TRUE(n.empty());
      // The ordinary tick shows it once the postponement has run out, without a new check.
      const auto kontrol = fake->kontroly.size();
      cas = zaciatok + p.o_kolko;
      aktualizacie::tik(t.app);
      EXPECT_TRUE(aktualizacie::stav_kopia().ukaz);
      EXPECT_EQ(fake->kontroly.size(), kontrol);
    }
  }

  // A manual check shows a postponed offer at once.
  odznova();
  fake->kontrola = ponuka("0.3.0");
  // The postponement ends 1 000 s from now. The automatic check respects it, and the manual check
  // right after overrides it.
  aktualizacie::uloz({std::nullopt, "0.3.0", cas + 1000, ""});
  aktualizacie::kontroluj(t.app, false);
  EXPECT_FALSE(aktualizacie::stav_kopia().ukaz);
  aktualizacie::kontroluj(t.app, true);
  EXPECT_TRUE(aktualizacie::stav_kopia().ukaz);
}

TEST_F(AktualizacieTest, OfferWaitsForTheEndOfTheSession) {
  // The session is opened before the check, so the find is recorded but held back.
  otvor_plochu();
  fake->kontrola = ponuka("0.3.0");
  aktualizacie::kontroluj(t.app, false);
  Stav s = aktualizacie::stav_kopia();
  EXPECT_EQ(s.faza, "ponuka");
  EXPECT_FALSE(s.ukaz);
  EXPECT_TRUE(s.relacia);
  EXPECT_EQ(log().back(), "aktualizácie: ponuka počká na koniec relácie");

  // Accepting is refused too, with the same effect on the state.
  nastav_ponuku(ponuka("0.3.0"));
  // Accepting during the session is refused. The answer is the JSON-quoted message with ok false,
  // and nothing is downloaded.
  auto r = odpoved(prikaz(t.app, "aktualizacia_teraz"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"Počas relácie vzdialenej podpory sa neaktualizuje. Ponuka sa ukáže znova po "
                    "jej skončení.\"");
  EXPECT_EQ(fake->stiahnutia, 0);

  // The number of events before the ticks. A tick while the session is still open emits none.
  const auto pred = udalosti();
  aktualizacie::tik(t.app);  // still open: nothing changes
  EXPECT_EQ(udalosti(), pred);
  zavri_plochu();
  // After the session ends, the next tick clears the session flag and shows the offer. Each of
  // these changes emits one event.
  aktualizacie::tik(t.app);
  s = aktualizacie::stav_kopia();
  EXPECT_TRUE(s.ukaz);
  EXPECT_FALSE(s.relacia);
  EXPECT_EQ(udalosti(), pred + 2);  // the session flag, then the offer
}

TEST_F(AktualizacieTest, NothingToAcceptOrNotUpdatable) {
  // With no offer, accepting is refused with a quoted message.
  auto r = odpoved(prikaz(t.app, "aktualizacia_teraz"));
  EXPECT_EQ(r.json, "\"Žiadna nová verzia nie je k dispozícii.\"");
  EXPECT_FALSE(r.ok);

  nastav_ponuku(ponuka("0.3.0"));
  // The component reports that this build cannot be updated. The message is passed through as the
  // answer, no download starts, STAHUJEM stays false and the phase stays "nic".
  fake->da_sa = std::unexpected(std::string("Vývojová zostava sa neaktualizuje."));
  r = odpoved(prikaz(t.app, "aktualizacia_teraz"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"Vývojová zostava sa neaktualizuje.\"");
  EXPECT_EQ(fake->stiahnutia, 0);
  EXPECT_FALSE(aktualizacie::STAHUJEM);
  EXPECT_EQ(aktualizacie::stav_kopia().faza, "nic");
}

TEST_F(AktualizacieTest, ProgressInWholePercents) {
  struct Pripad {
    std::vector<std::uint64_t> kusy;
    std::optional<std::uint64_t> celkom;
    std::vector<std::uint8_t> percenta;  // the state's percent after each chunk
    std::size_t udalosti;                // events for progress
  } pripady[] = {
      {{5, 5, 990}, 1000, {0, 1, 100}, 2},
      {{1, 1, 1}, 3, {33, 66, 100}, 3},
      {{250, 5, 245}, 500, {50, 51, 100}, 3},
      {{400, 400}, std::nullopt, {0, 0}, 0},
      {{400, 400}, 0, {0, 0}, 0},
      {{600, 600}, 1000, {60, 100}, 2},
  };
  for (const auto& p : pripady) {
    odznova();
    fake->kusy = p.kusy;
    fake->celkom = p.celkom;
    // Every run ends in a failed install, so no restart happens and each case adds exactly three
    // non-progress events.
    fake->chyba_instalacie = "stop";
    nastav_ponuku(ponuka("0.3.0"));
    const auto pred = udalosti();
    (void)aktualizacie::teraz_aktualizuj(t.app);
    EXPECT_EQ(fake->percenta, p.percenta);
    // stahujem, the progress, instalujem, chyba
    EXPECT_EQ(udalosti() - pred, p.udalosti + 3);
  }
  auto l = log();
  // The size logged for the last case is the 1 200 bytes actually received, not the reported total
  // of 1 000.
  EXPECT_NE(std::find(l.begin(), l.end(), "aktualizácie: stiahnuté a podpis overený: 1200 B"), l.end());
  EXPECT_NE(std::find(l.begin(), l.end(),
                      "aktualizácie: sťahujem 0.3.0 z https://aktualizacie.test/balik-0.3.0.tar.gz"),
            l.end());
}

TEST_F(AktualizacieTest, TwoQuickAcceptsStartOneDownload) {
  // Holds the download inside the component until pusti(). cakaj_na_stahovanie(1) waits until the
  // first download has started.
  fake->podrz_stahovanie = true;
  nastav_ponuku(ponuka("0.3.0"));
  auto prvy = prikaz(t.app, "aktualizacia_teraz");
  ASSERT_TRUE(fake->cakaj_na_stahovanie(1));
  // The second accept answers success at once without starting a second download.
  auto druhy = odpoved(prikaz(t.app, "aktualizacia_teraz"));
  EXPECT_TRUE(druhy.ok);
  EXPECT_EQ(druhy.json, "null");
  // A check while the download runs returns at once.
  aktualizacie::kontroluj(t.app, true);
  EXPECT_TRUE(fake->kontroly.empty());
  EXPECT_EQ(prvy.wait_for(0s), std::future_status::timeout);

  // Once released, the first accept finishes with one download, one install and a restart. The
  // fixture also records a single 600 ms wait.
  fake->pusti();
  EXPECT_EQ(odpoved(std::move(prvy)).json, "null");
  EXPECT_EQ(fake->stiahnutia, 1);
  EXPECT_EQ(fake->instalacie, 1);
  EXPECT_FALSE(aktualizacie::STAHUJEM);
  EXPECT_EQ(t.shell.restarts, std::vector<std::string>{"/nikde/bin/velmor-zuvevor"});
  EXPECT_EQ(cakania, std::vector<std::chrono::milliseconds>{600ms});
}

TEST_F(AktualizacieTest, PackageDownloadedDuringASessionWaitsForItsEnd) {
  fake->podrz_stahovanie = true;
  nastav_ponuku(ponuka("0.3.0", {}, "nové"));
  auto prijatie = prikaz(t.app, "aktualizacia_teraz");
  ASSERT_TRUE(fake->cakaj_na_stahovanie(1));
  // A session begins while the package is downloading, and a second window with a "plocha-" label
  // is opened too.
  otvor_plochu();
  t.shell.create_window({.label = "plocha-987654321"});
  fake->pusti();
  EXPECT_EQ(odpoved(std::move(prijatie)).json, "null");

  Stav s = aktualizacie::stav_kopia();
  // After verification the package waits in the phase "caka_na_koniec". No marker is written and
  // nothing is installed.
  EXPECT_EQ(s.faza, "caka_na_koniec");
  EXPECT_TRUE(s.relacia);
  EXPECT_TRUE(caka_balik());
  EXPECT_EQ(fake->instalacie, 0);
  EXPECT_EQ(log().back(), "aktualizácie: medzitým sa začala relácia — inštalácia počká na jej koniec");
  EXPECT_FALSE(std::filesystem::exists(subor("aktualizacia-hotova.json")));

  // A check or a second accept does not disturb the waiting package.
  aktualizacie::kontroluj(t.app, true);
  // The check returns without reaching the component while the package waits.
  EXPECT_TRUE(fake->kontroly.empty());

  aktualizacie::tik(t.app);
  zavri_plochu();
  // zavri_plochu leaves the extra window open, so the tick still waits.
  aktualizacie::tik(t.app);  // one window still open
  EXPECT_EQ(fake->instalacie, 0);
  EXPECT_TRUE(caka_balik());

  std::string znacka;
  // Records the marker's content at the moment the install runs, which shows the marker is written
  // before installing.
  fake->pri_instalacii = [&] { znacka = read_file(subor("aktualizacia-hotova.json")); };
  // Closing the last window lets the next tick install the waiting package.
  t.shell.destroy_window("plocha-987654321");
  aktualizacie::tik(t.app);
  EXPECT_EQ(fake->instalacie, 1);
  EXPECT_FALSE(caka_balik());
  // The marker holds the old version, the new version, the notes and the current cas.
  EXPECT_EQ(znacka, R"({"z":"0.2.2","na":"0.3.0","poznamky":"nové","cas":)" + std::to_string(cas) + "}");
  auto l = log();
  EXPECT_EQ(std::vector<std::string>(l.end() - 3, l.end()),
            (std::vector<std::string>{
                "aktualizácie: relácia skončila — inštalujem stiahnutú aktualizáciu",
                "aktualizácie: inštalujem 0.2.2 → 0.3.0", "aktualizácie: nainštalované — reštart"}));
  EXPECT_EQ(t.shell.restarts, std::vector<std::string>{"/nikde/bin/velmor-zuvevor"});
  // The marker stays for the next start.
  EXPECT_TRUE(std::filesystem::exists(subor("aktualizacia-hotova.json")));
}

TEST_F(AktualizacieTest, FailedInstallDeletesTheMarkerAndKeepsTheOffer) {
  bool znacka_bola = false;
  // Records whether the marker existed while the install ran. It did, and the failure deletes it
  // afterwards.
  fake->pri_instalacii = [&] { znacka_bola = std::filesystem::exists(subor("aktualizacia-hotova.json")); };
  fake->chyba_instalacie = "balík nemá spustiteľný súbor";
  nastav_ponuku(ponuka("0.3.0"));
  auto r = odpoved(prikaz(t.app, "aktualizacia_teraz"));
  // A failed install still answers ok, with no restart, and the offer remains available for
  // another attempt.
  EXPECT_TRUE(r.ok);  // the failure is in the state
  EXPECT_TRUE(znacka_bola);
  EXPECT_FALSE(std::filesystem::exists(subor("aktualizacia-hotova.json")));
  EXPECT_EQ(log().back(), "aktualizácie: inštalácia zlyhala: balík nemá spustiteľný súbor");
  EXPECT_TRUE(t.shell.restarts.empty());
  EXPECT_TRUE(ponuka_teraz().has_value());

  // A wrongly signed package: nothing installed, the flag cleared, a new attempt downloads again.
  fake->chyba_instalacie.clear();
  // A verification failure is returned as the answer and ends before the install, so the install
  // count stays at 1 and STAHUJEM is cleared.
  fake->chyba_overenia = "podpis nepatrí kľúču";
  r = odpoved(prikaz(t.app, "aktualizacia_teraz"));
  EXPECT_EQ(r.json, "\"podpis nepatrí kľúču\"");
  EXPECT_EQ(fake->instalacie, 1);
  EXPECT_FALSE(aktualizacie::STAHUJEM);
  EXPECT_EQ(log().back(), "aktualizácie: sťahovanie/overenie podpisu zlyhalo: podpis nepatrí kľúču");
  fake->chyba_overenia.clear();
  r = odpoved(prikaz(t.app, "aktualizacia_teraz"));
  // Each of the three accepts downloaded once. Only the first and the last reached the install.
  EXPECT_EQ(fake->stiahnutia, 3);
  EXPECT_EQ(fake->instalacie, 2);
}

TEST_F(AktualizacieTest, MarkerAtStart) {
  struct Pripad {
    const char* text;  // nullptr: no marker
    const char* log;   // nullptr: nothing logged
    bool zostal;       // the file is still there afterwards
    const char* na, *poznamky, *faza, *chyba;
  } pripady[] = {
      {R"({"z":"0.2.1","na":"0.2.2","poznamky":"- rýchlejšie","cas":1})",
       "aktualizácie: aktualizované z 0.2.1 na 0.2.2", false, "0.2.2", "- rýchlejšie", "nic", ""},
      {R"({"z":"0.2.2","na":"0.3.0","cas":1})",
       "aktualizácie: inštalácia 0.2.2 → 0.3.0 sa nedokončila (beží 0.2.2)", false, "", "", "chyba",
       "Aktualizácia na 0.3.0 sa nedokončila. Skúste to znova."},
      {R"({"z":"0.2.1","na":"0.2.2"})", nullptr, true, "", "", "nic", ""},
      {"nie json", nullptr, true, "", "", "nic", ""},
      {nullptr, nullptr, false, "", "", "nic", ""},
  };
  for (const auto& p : pripady) {
    SCOPED_TRACE(p.text ? p.text : "<none>");
    odznova();
    if (p.text) write_file(subor("aktualizacia-hotova.json"), p.text);
    aktualizacie::vyhodnot_hotovu(t.app);
    EXPECT_EQ(std::filesystem::exists(subor("aktualizacia-hotova.json")), p.zostal);
    EXPECT_EQ(log(), p.log ? std::vector<std::string>{p.log} : std::vector<std::string>{});
    // An event is emitted exactly when a line is logged. No row shows the banner.
    EXPECT_EQ(udalosti(), p.log ? 1u : 0u);
    const Stav s = aktualizacie::stav_kopia();
    EXPECT_EQ(s.aktualizovane_na, p.na);
    EXPECT_EQ(s.aktualizovane_poznamky, p.poznamky);
    EXPECT_EQ(s.faza, p.faza);
    EXPECT_EQ(s.chyba, p.chyba);
    EXPECT_FALSE(s.ukaz);
  }
}

TEST_F(AktualizacieTest, TestModeAcceptsByItselfAndRelaunchesInTheBackground) {
  // The "new executable": a script that records its arguments.
  const auto skript = t.data.path() / "bin" / "velmor-zuvevor";
  const auto zaznam = t.data.path() / "spustene";
  write_file(skript, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + zaznam.string() + ".tmp && mv " +
                         zaznam.string() + ".tmp " + zaznam.string() + "\n");
  // owner_all makes the script executable for the component to start.
  std::filesystem::permissions(skript, std::filesystem::perms::owner_all);
  fake->exe = skript;
  fake->kontrola = ponuka("0.3.0");
  setenv("VELMOR_SKUSKA_AKTUALIZACIA", "1", 1);

  // With a session open the find only waits.
  otvor_plochu();
  aktualizacie::kontroluj(t.app, false);
  EXPECT_EQ(fake->stiahnutia, 0);
  zavri_plochu();

  // Once the session is closed, test mode accepts the offer itself. It installs and then exits
  // with code 0 instead of restarting.
  aktualizacie::kontroluj(t.app, false);
  EXPECT_EQ(fake->instalacie, 1);
  EXPECT_EQ(t.shell.exits, std::vector<int>{0});
  EXPECT_TRUE(t.shell.restarts.empty());
  auto l = log();
  EXPECT_NE(std::find(l.begin(), l.end(), "aktualizácie: skúška: ponuku prijímam sama"), l.end());
  EXPECT_EQ(l.back(), "aktualizácie: skúška: spúšťam " + skript.string() + " ako samostatný proces");

  // The script got this process's own arguments, without the program name.
  for (int i = 0; i < 3000 && !std::filesystem::exists(zaznam); ++i) std::this_thread::sleep_for(10ms);
  // The expected record is the argument count without the program name, followed by each argument
  // on its own line.
  std::string ocakavane = std::to_string(testing::internal::GetArgvs().size() - 1) + "\n";
  for (std::size_t i = 1; i < testing::internal::GetArgvs().size(); ++i)
    ocakavane += testing::internal::GetArgvs()[i] + "\n";
  EXPECT_EQ(read_file(zaznam), ocakavane);

  // No executable to start: the shell's own restart.
  odznova();
  setenv("VELMOR_SKUSKA_AKTUALIZACIA", "1", 1);
  // With no executable path to start, the shell's restart is called with the empty path, and no
  // exit happens.
  fake->exe = "";
  fake->kontrola = ponuka("0.3.0");
  aktualizacie::kontroluj(t.app, false);
  EXPECT_EQ(t.shell.restarts, std::vector<std::string>{""});
  EXPECT_TRUE(t.shell.exits.empty());
}
