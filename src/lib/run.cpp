#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "aktualizacie/aktualizacie.hpp"
#include "build_config.hpp"
#include "lib/aplikacia.hpp"
#include "lib/dennik.hpp"
#include "lib/identita.hpp"
#include "lib/jadro.hpp"
#include "lib/nastavenia.hpp"
#include "lib/plochy.hpp"
#include "lib/prikazy.hpp"
#include "platform/assets.hpp"
#include "platform/credentials.hpp"
#include "platform/runtime.hpp"
#include "platform/shell.hpp"

namespace vz {

platform::WindowConfig hlavne_okno() {
  platform::WindowConfig w;
  w.label = kHlavneOkno;
  w.title = kNazov;
  w.width = 760;
  w.height = 720;
  w.min_width = 560;
  w.min_height = 520;
  return w;
}

// The one-time setup of the update unit, on the main thread before the loop runs: hand it its
// handle, clear what an interrupted update left behind, report the outcome of an installation
// started before this start, start its timer.
void nastav_aktualizacie(Aplikacia& app, const aktualizacie::NastavenieAplikacie& nastavenie) {
  aktualizacie::uloz_nastroj({nastavenie.zdroj, [](Aplikacia& a) { return plocha_otvorena(a); },
                              [] { return priecinok_dat(); },
                              [](std::string_view riadok) { dennik(riadok); }});
  for (const auto& hlasenie : nastavenie.hlasenia) aktualizacie::dennik(hlasenie);
  aktualizacie::odstran_zvysky(nastavenie.konfiguracia);
  aktualizacie::vyhodnot_hotovu(app);
  aktualizacie::spusti(app);
}

int run() {
  // The updater component with its configuration: the build's feed, key and limits, or the
  // loopback demo's.
  const aktualizacie::NastavenieAplikacie nastavenie = aktualizacie::nastavenie_aplikacie();
  auto aktualizator = aktualizacie::vytvor_aktualizator(nastavenie.konfiguracia);
  auto trezor = platform::system_credentials(kAppId);
  Jadro jadro;
  jadro.nastavenia.hodnota = nacitaj(*trezor);

  // The handle exists only once the shell does; commands cannot arrive before the loop runs.
  std::optional<Aplikacia> app;

  platform::ShellConfig config;
  config.app_id = kAppId;
  config.main_window = hlavne_okno();
  config.dev_url = build::kDevUrl;
  // A second copy would hold the same settings, log and session windows: the running one is
  // brought forward instead.
  config.single_instance = true;
  config.assets = [](std::string_view path) { return platform::find_asset(path); };
  config.on_command = [&app](const std::string& prikaz, const std::string& args,
                             platform::Responder odpoved) {
    return app && vybav(*app, prikaz, args, odpoved);
  };

  auto shell = platform::create_shell(std::move(config));
  if (!shell) {
    std::cerr << kNazov << " sa nespustil: " << shell.error() << std::endl;
    return 1;
  }
  if (!*shell) return 0;  // the running instance shows its window
  // Declared after the shell: the workers stop before the shell goes away.
  platform::Runtime runtime(4);
  app.emplace(**shell, runtime, *trezor, jadro, aktualizator.get());
  nastav_aktualizacie(*app, nastavenie);
  const int kod = (*shell)->run();
  // The process ends with its event loop. Tasks still waiting on the network (up to 20 s) or on
  // the main thread are abandoned, not awaited: files are written whole, so nothing is left
  // half-done.
  std::fflush(nullptr);
  std::_Exit(kod);
}

}  // namespace vz
