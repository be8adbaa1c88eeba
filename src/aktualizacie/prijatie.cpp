// Accepting the offer: download with progress, signature, install, restart; and the marker that
// tells the restarted application whether the installation took effect.

#include "aktualizacie/aktualizacie.hpp"
#include "lib/aplikacia.hpp"
#include "platform/process.hpp"

namespace aktualizacie {

namespace {

bool okno_otvorene(vz::Aplikacia& app) {
  auto n = nastroj();
  return n && n->plocha_otvorena && n->plocha_otvorena(app);
}

// The component's answer, or its exception's text: a throwing component is a failed step.
template <class F>
auto volaj(vz::Aplikacia& app, F&& f) -> decltype(f(*app.aktualizator)) {
  // The return type is whatever f returns, so a missing component and a caught exception both come
  // back as that type's error.
  if (!app.aktualizator) return std::unexpected(std::string("aktualizátor nie je k dispozícii"));
  try {
    return f(*app.aktualizator);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Clears STAHUJEM when the download ends, however it ends.
struct KoniecStahovania {
  // Declared in stiahni_a_over before the download, so STAHUJEM drops on every return from it,
  // before instaluj runs; the instalujem phase then keeps checks out.
  ~KoniecStahovania() { STAHUJEM = false; }
};

std::expected<Balik, std::string> stiahni_a_over(vz::Aplikacia& app, const Ponuka& p) {
  std::uint64_t prijate = 0;
  std::uint8_t posledne = 0;
  Priebeh priebeh = [&](std::uint64_t kus, std::optional<std::uint64_t> celkom) {
    prijate += kus;
    // Bytes are counted even without a total, but progress is published only when the total is
    // known and non-zero.
    if (!celkom || *celkom == 0) return;
    const std::uint64_t percent = std::min<std::uint64_t>(prijate * 100 / *celkom, 100);
    // Only a change is published: with celkom 2000 and two chunks of 500, percent goes 25 then 50;
    // a third chunk of 5 gives 1005*100/2000 = 50 again and is skipped.
    if (percent == posledne) return;
    posledne = static_cast<std::uint8_t>(percent);
    zmen_stav(app, [&](Stav& s) { s.percent = posledne; });
  };

  KoniecStahovania koniec;
  auto balik = volaj(app, [&](Aktualizator& a) { return a.stiahni(p, priebeh); });
  if (!balik) return balik;
  // The signature is checked only after the whole package has arrived; a failed check discards it.
  if (auto overenie = volaj(app, [&](Aktualizator& a) { return a.over(p, *balik); }); !overenie)
    return std::unexpected(overenie.error());
  return balik;
}

void restartuj(vz::Aplikacia& app) {
  const std::filesystem::path spustitelny =
      app.aktualizator ? app.aktualizator->spustitelny() : std::filesystem::path();
  if (!skuska()) {
    app.shell.restart(spustitelny.string());
    return;
  }
  auto ciel = platform::relaunch_target(spustitelny);
  // With no relaunch target, trial mode falls back to the normal restart.
  if (!ciel) {
    app.shell.restart(spustitelny.string());
    return;
  }
  std::vector<std::string> argumenty = platform::command_line();
  if (!argumenty.empty()) argumenty.erase(argumenty.begin());
  (void)platform::start_in_background(*ciel, argumenty);
  dennik(vypln("skúška: spúšťam {} {}", *ciel, platform::kRelaunchHow));
  app.shell.exit(0);
}

}  // namespace

std::expected<void, std::string> teraz_aktualizuj(vz::Aplikacia& app) {
  // Refused during a session; relacia makes tik bring the offer back once the session ends.
  if (okno_otvorene(app)) {
    zmen_stav(app, [](Stav& s) {
      s.ukaz = false;
      s.relacia = true;
    });
    return std::unexpected(std::string(
        "Počas relácie vzdialenej podpory sa neaktualizuje. Ponuka sa ukáže znova po jej "
        "skončení."));
  }
  std::optional<Ponuka> p;
  {
    std::lock_guard l(PONUKA.zamok);
    // Copied under the lock, so the offer stays usable even if a check replaces or clears PONUKA
    // meanwhile.
    p = PONUKA.hodnota;
  }
  if (!p) return std::unexpected(std::string("Žiadna nová verzia nie je k dispozícii."));

  // A development build or a bundle this user cannot replace: say so before any download.
  if (auto da_sa = volaj(app, [](Aktualizator& a) { return a.da_sa_aktualizovat(); }); !da_sa) {
    dennik(vypln("aktualizácia sa nedá nainštalovať: {}", da_sa.error()));
    return std::unexpected(da_sa.error());
  }

  // Only one download at a time: a call while another holds STAHUJEM reports success and does
  // nothing.
  if (STAHUJEM.exchange(true)) return {};

  dennik(vypln("sťahujem {} z {}", p->verzia, p->url));
  zmen_stav(app, [](Stav& s) {
    s.faza = "stahujem";
    s.percent = 0;
    s.chyba.clear();
  });

  auto balik = stiahni_a_over(app, *p);
  if (!balik) {
    dennik(vypln("sťahovanie/overenie podpisu zlyhalo: {}", balik.error()));
    zmen_stav(app, [&](Stav& s) {
      s.faza = "chyba";
      s.chyba = vypln(
          "Aktualizáciu sa nepodarilo stiahnuť alebo overiť ({}). Skúste to neskôr.",
          balik.error());
      s.ukaz = true;
    });
    return std::unexpected(balik.error());
  }
  dennik(vypln("stiahnuté a podpis overený: {} B", balik->bajty.size()));

  // A session can start during the download; the verified package is then parked in CAKAJUCI and
  // tik installs it when the session ends.
  if (okno_otvorene(app)) {
    dennik("medzitým sa začala relácia — inštalácia počká na jej koniec");
    {
      std::lock_guard l(CAKAJUCI.zamok);
      CAKAJUCI.hodnota.emplace(std::move(*p), std::move(*balik));
    }
    zmen_stav(app, [](Stav& s) {
      s.faza = "caka_na_koniec";
      s.relacia = true;
    });
    return {};
  }
  instaluj(app, *p, *balik);
  return {};
}

void instaluj(vz::Aplikacia& app, const Ponuka& p, const Balik& b) {
  const Hotova h{aktualna(), p.verzia, p.poznamky, teraz()};
  const auto znacka = subor_hotova();
  // The marker is written before installing, so the restarted application can compare h.na with
  // the version it runs; with no marker path nothing is recorded.
  if (znacka) zapis_subor(*znacka, text_hotovej(h));
  zmen_stav(app, [](Stav& s) {
    s.faza = "instalujem";
    s.percent = 100;
  });
  cakaj(kPredInstalaciou);
  dennik(vypln("inštalujem {} → {}", h.z, h.na));

  auto r = volaj(app, [&](Aktualizator& a) { return a.instaluj(p, b); });
  if (!r) {
    // A failed install removes the marker, so the next start does not report this attempt.
    if (znacka) zmaz_subor(*znacka);
    dennik(vypln("inštalácia zlyhala: {}", r.error()));
    zmen_stav(app, [&](Stav& s) {
      s.faza = "chyba";
      s.chyba = vypln("Inštalácia zlyhala ({}). Stiahnite novú verziu z {}.", r.error(),
                            stranka_na_stiahnutie());
      s.ukaz = true;
    });
    return;
  }
  dennik("nainštalované — reštart");
  restartuj(app);
}

void vyhodnot_hotovu(vz::Aplikacia& app) {
  const auto znacka = subor_hotova();
  if (!znacka) return;
  auto text = citaj_subor(*znacka);
  // An unreadable or unparsable marker is left in place and nothing is reported.
  if (!text) return;
  auto h = citaj_hotovu(*text);
  if (!h) return;
  // Deleted before it is judged, so each marker is reported once.
  zmaz_subor(*znacka);

  // Success means the running version is the target: a marker from 1.2 to 1.3 read by a process
  // running 1.2 reports that the update did not finish.
  if (h->na == aktualna()) {
    dennik(vypln("aktualizované z {} na {}", h->z, h->na));
    zmen_stav(app, [&](Stav& s) {
      s.aktualizovane_na = h->na;
      s.aktualizovane_poznamky = h->poznamky;
    });
    return;
  }
  dennik(vypln("inštalácia {} → {} sa nedokončila (beží {})", h->z, h->na, aktualna()));
  zmen_stav(app, [&](Stav& s) {
    s.faza = "chyba";
    s.chyba = vypln("Aktualizácia na {} sa nedokončila. Skúste to znova.", h->na);
  });
}

}  // namespace aktualizacie
