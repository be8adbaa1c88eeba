// The check, the offer and the technician's answers to it; the timer that drives them.
#include <memory>

#include "aktualizacie/aktualizacie.hpp"
#include "lib/aplikacia.hpp"
#include "lib/url.hpp"

namespace aktualizacie {

namespace {

// Phases in which a download or an installation owns the state.
bool zakazuje_kontrolu(const std::string& faza) {
  // While any of these phases holds, checks are skipped and late check results leave the state
  // alone.
  return faza == "stahujem" || faza == "instalujem" || faza == "caka_na_koniec";
}

bool okno_otvorene(vz::Aplikacia& app) {
  auto n = nastroj();
  return n && n->plocha_otvorena && n->plocha_otvorena(app);
}

VysledokKontroly skontroluj(vz::Aplikacia& app, const std::string& adresa) {
  // A malformed address is refused before the component is touched, and an exception from the
  // component becomes the failed result.
  if (auto url = vz::parsuj_url(adresa); !url) return std::unexpected(url.error());
  if (!app.aktualizator) return std::unexpected(std::string("aktualizátor nie je k dispozícii"));
  try {
    return app.aktualizator->skontroluj(adresa);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// One round, then the next one 30 s after it has finished: the timer never runs two rounds at
// once, and a check or tick that takes long only delays the next round.
void kolo(vz::Aplikacia app, std::shared_ptr<std::int64_t> posledna) {
  kolo_casovaca(app, *posledna);
  // Scheduled only after kolo_casovaca returns, and the lambda keeps the shared posledna alive
  // from one round to the next.
  neskor(app, kTik, [app, posledna] { kolo(app, posledna); });
}

}  // namespace

void spusti(vz::Aplikacia& app) {
  // posledna starts at 0, so the first round checks as soon as teraz() is at least
  // kIntervalKontroly.
  neskor(app, kPrvaKontrola, [app] { kolo(app, std::make_shared<std::int64_t>(0)); });
}

void kolo_casovaca(vz::Aplikacia& app, std::int64_t& posledna) {
  if (teraz() - posledna >= kIntervalKontroly) {
    posledna = teraz();
    kontroluj(app, false);
  }
  // tik runs every round, checked or not, so a deferred offer or a parked installation is picked
  // up within one tick of the session ending.
  tik(app);
}

void kontroluj(vz::Aplikacia& app, bool rucne) {
  auto n = nastroj();
  if (!n) return;
  if (STAHUJEM) return;
  if (zakazuje_kontrolu(stav_kopia().faza)) return;

  const std::string k = kanal();
  // The test channel reads zdroj + "/test/latest.json"; every other channel reads zdroj +
  // "/latest.json".
  const std::string adresa = n->zdroj + (k == "test" ? "/test/latest.json" : "/latest.json");
  if (rucne)
    zmen_stav(app, [&](Stav& s) {
      s.faza = "kontrolujem";
      s.chyba.clear();
      s.kanal = k;
    });

  VysledokKontroly v = skontroluj(app, adresa);

  // A download started meanwhile owns the state; the check's outcome does not override it.
  if (!v) {
    dennik(vypln("kontrola zlyhala: {}", v.error()));
    if (rucne)
      zmen_stav(app, [&](Stav& s) {
        if (zakazuje_kontrolu(s.faza)) return;
        s.faza = "chyba";
        s.chyba = vypln("Nepodarilo sa skontrolovať aktualizácie ({}).", v.error());
      });
    return;
  }

  // An answer without an offer means the running version is current; the stored offer is dropped,
  // so accepting later finds nothing.
  if (!*v) {
    dennik(vypln("aktuálna verzia {} (kanál {})", aktualna(), k));
    {
      std::lock_guard l(PONUKA.zamok);
      PONUKA.hodnota.reset();
    }
    zmen_stav(app, [&](Stav& s) {
      if (zakazuje_kontrolu(s.faza)) return;
      // A timed check leaves any other phase as it is and only replaces a stale offer.
      if (rucne || s.faza == "ponuka") s.faza = "aktualne";
      s.ukaz = false;
      s.chyba.clear();
    });
    return;
  }

  const Ponuka& p = **v;
  const auto dol = p.feed.find("dolezita");
  // dolezita counts only when the feed has it as boolean true; a missing or non-boolean value
  // means not important.
  const bool dolezita = dol != p.feed.end() && dol->is_boolean() && dol->get<bool>();
  const auto pub = p.feed.find("pub_date");
  const std::string datum =
      pub != p.feed.end() && pub->is_string() ? pub->get<std::string>() : std::string();

  dennik(vypln("nová verzia {} (kanál {}){}", p.verzia, k, dolezita ? ", dôležitá" : ""));
  {
    std::lock_guard l(PONUKA.zamok);
    PONUKA.hodnota = p;
  }
  zmen_stav(app, [&](Stav& s) {
    if (zakazuje_kontrolu(s.faza)) return;
    s.faza = "ponuka";
    s.verzia = p.verzia;
    s.poznamky = p.poznamky;
    s.datum = datum;
    s.dolezita = dolezita;
    s.percent = 0;
    s.chyba.clear();
    s.kanal = k;
    s.ukaz = false;
  });
  // A timed check respects a postponement of this version; a manual one shows the offer
  // regardless.
  if (rucne || !odlozene(p.verzia)) ukaz_ponuku(app);

  // In trial mode with no session open the offer is accepted at once; its error result is dropped.
  if (skuska() && !okno_otvorene(app)) {
    dennik("skúška: ponuku prijímam sama");
    (void)teraz_aktualizuj(app);
  }
}

void ukaz_ponuku(vz::Aplikacia& app) {
  // During a session the offer is not shown; relacia is set so tik shows it once the session has
  // ended.
  if (okno_otvorene(app)) {
    dennik("ponuka počká na koniec relácie");
    zmen_stav(app, [](Stav& s) {
      s.ukaz = false;
      s.relacia = true;
    });
    return;
  }
  zmen_stav(app, [](Stav& s) { s.ukaz = true; });
}

void tik(vz::Aplikacia& app) {
  const bool okno = okno_otvorene(app);
  const Stav s = stav_kopia();
  if (s.relacia != okno) zmen_stav(app, [&](Stav& st) { st.relacia = okno; });
  if (okno) return;

  std::optional<std::pair<Ponuka, Balik>> cakajuci;
  {
    std::lock_guard l(CAKAJUCI.zamok);
    // Swapped out under the lock, so a parked installation is taken exactly once even if tik runs
    // again meanwhile.
    cakajuci.swap(CAKAJUCI.hodnota);
  }
  if (cakajuci) {
    dennik("relácia skončila — inštalujem stiahnutú aktualizáciu");
    instaluj(app, cakajuci->first, cakajuci->second);
    return;
  }
  if (s.faza == "ponuka" && !s.ukaz && !odlozene(s.verzia)) ukaz_ponuku(app);
}

void odloz(vz::Aplikacia& app, bool zajtra) {
  const Stav s = stav_kopia();
  Ulozene u = ulozene();
  u.odlozena_verzia = s.verzia;
  // Worked numbers: tomorrow is 86 400 s, otherwise 3 600 s for an important offer and 21 600 s
  // for the rest.
  u.odlozene_do = teraz() + (zajtra ? 86'400 : s.dolezita ? 3'600 : 21'600);
  uloz(u);
  dennik(vypln("{} odložená ({})", s.verzia, zajtra ? "zajtra" : "neskôr"));

  zmen_existujuci_stav(app, [](Stav& st) {
    st.ukaz = false;
    // Postponing from an error returns to the offer, so tik can show it again once the
    // postponement has passed.
    if (st.faza == "chyba") st.faza = "ponuka";
  });

  // An important offer postponed for an hour comes back by itself just after the hour.
  if (!zajtra && s.dolezita)
    neskor(app, kOneskorenyTik, [app]() mutable { tik(app); });
}

void zavri(vz::Aplikacia& app) {
  zmen_stav(app, [](Stav& s) {
    s.aktualizovane_na.clear();
    s.aktualizovane_poznamky.clear();
    if (s.faza == "chyba" || s.faza == "aktualne") s.faza = "nic";
    s.ukaz = false;
  });
}

}  // namespace aktualizacie
