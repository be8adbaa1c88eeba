#include "lib/plochy.hpp"

#include <chrono>
#include <string_view>

#include "build_config.hpp"
#include "lib/dennik.hpp"
#include "lib/relacie.hpp"
#include "lib/url.hpp"
#include "lib/utf8.hpp"

namespace vz {

namespace {

using ordered_json = nlohmann::ordered_json;

// The part of a text from pos on, at most n bytes; empty past the end.
std::string kus(const std::string& text, std::size_t pos, std::size_t n = std::string::npos) {
  return pos < text.size() ? text.substr(pos, n) : std::string();
}

nlohmann::ordered_json pripojenie(const nlohmann::ordered_json& zariadenie,
                                  const nlohmann::ordered_json& plati, bool signal,
                                  const std::string& okno) {
  ordered_json p;
  p["zariadenie"] = zariadenie;
  p["plati"] = plati;
  p["signal"] = signal;
  p["okno"] = okno;
  return p;
}

}  // namespace

std::string init_skript() {
  return std::string(
             "(function(){try{window.__ornivoTechnik=true;window.close=function(){var d='';"
             "try{var e=document.getElementById('koniecDovod');d=e&&!document.getElementById("
             "'koniecOkno').hidden?e.textContent:''}catch(x){}location.href='https://") +
         build::kSentinelHost + "/zavri?dovod='+encodeURIComponent(d||'')};}catch(e){}})();";
}

Vysledok pripojenie_z(Aplikacia& app, const std::string& id,
                      const nlohmann::ordered_json& odpoved) {
  if (!odpoved.is_object()) return std::unexpected("Server nevrátil adresu relácie");
  auto url_it = odpoved.find("url");
  if (url_it == odpoved.end() || !url_it->is_string())
    return std::unexpected("Server nevrátil adresu relácie");
  const std::string url = url_it->get<std::string>();

  std::optional<std::string> zariadenie;
  if (auto it = odpoved.find("zariadenie"); it != odpoved.end() && it->is_string())
    zariadenie = it->get<std::string>();

  // The session page runs with our init script, so only pages from a secure origin (or from
  // this machine, for a local instance) are loaded; the window gets the decided text.
  auto adresa = sietova_adresa(url);
  if (!adresa || !zabezpecena(*adresa)) return std::unexpected("Zlá adresa relácie");

  const std::string label = kPredponaPlochy + id;
  // A new session always gets a fresh window; the old one goes without an event.
  if (app.shell.has_window(label)) app.shell.destroy_window(label);

  const std::string titul = "Vzdialená plocha — " + zariadenie.value_or("klient") + " · ID " +
                            kus(id, 0, 3) + " " + kus(id, 3, 3) + " " + kus(id, 6);
  if (auto ok = otvor_plochu(app, label, id, adresa->text, titul); !ok)
    return std::unexpected("Okno plochy sa neotvorilo: " + ok.error());

  dennik("relácia: otvorené okno pre ID " + id + " (" + zariadenie.value_or("") + ")");

  nlohmann::ordered_json plati = nullptr;
  if (auto it = odpoved.find("plati"); it != odpoved.end() && it->is_string()) plati = *it;
  bool signal = false;
  if (auto it = odpoved.find("signal"); it != odpoved.end() && it->is_boolean())
    signal = it->get<bool>();

  return pripojenie(
      zariadenie ? nlohmann::ordered_json(*zariadenie) : nlohmann::ordered_json(nullptr), plati,
      signal, label);
}

std::expected<void, std::string> otvor_plochu(Aplikacia& app, const std::string& label,
                                              const std::string& id, const std::string& url,
                                              const std::string& titul) {
  platform::WindowConfig c;
  c.label = label;
  c.title = titul;
  c.url = url;
  c.width = 1280;
  c.height = 860;
  c.min_width = 720;
  c.min_height = 480;
  c.init_script = init_skript();
  // The handle is a bundle of references to objects that live as long as the process.
  c.on_navigate = [app, label, id](const std::string& adresa) mutable {
    return navigacia_plochy(app, label, id, adresa);
  };
  // Files dropped on the window belong to the session page, which takes them from its drop
  // event's dataTransfer.files.
  c.file_drop = false;
  c.page_gets_dropped_files = true;
  return app.shell.create_window(c);
}

bool navigacia_plochy(Aplikacia& app, const std::string& label, const std::string& id,
                      const std::string& adresa) {
  auto url = parsuj_url(adresa);
  if (!url || url->host != build::kSentinelHost) return true;
  std::string dovod;
  for (auto& [meno, hodnota] : form_dekodovanie(url->query)) {
    if (meno == "dovod") {
      // The page chooses these bytes: keep the reason a text that events and the log can carry.
      dovod = na_utf8(hodnota);
      break;
    }
  }
  zavri_plochu(app, label, id, dovod);
  return false;
}

void zavri_plochu(Aplikacia& app, const std::string& label, const std::string& id,
                  const std::string& dovod) {
  dennik("relácia: okno " + label + " zavreté (" + (dovod.empty() ? "technik" : dovod) + ")");
  ordered_json udalost;
  udalost["dovod"] = dovod;
  udalost["id"] = id;
  emituj(app, "plocha_zavreta",
         udalost.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  // Never destroyed from inside the window's own navigation: later, on the main thread.
  app.runtime.spawn_after(std::chrono::milliseconds(50), [app, label]() mutable {
    app.shell.run_on_main([app, label]() mutable {
      if (app.shell.has_window(label)) app.shell.destroy_window(label);
    });
  });
}

nlohmann::ordered_json otvorene_plochy(Aplikacia& app) {
  const std::string_view predpona = kPredponaPlochy;
  auto ids = nlohmann::ordered_json::array();
  for (const auto& label : app.shell.labels())
    if (label.starts_with(predpona)) ids.push_back(label.substr(predpona.size()));
  return ids;
}

void zavri_skoncene(Aplikacia& app,
                    const std::vector<std::pair<std::string, std::string>>& skoncene) {
  for (const auto& [id, dovod] : skoncene) {
    const std::string label = kPredponaPlochy + len_cislice(id);
    if (app.shell.has_window(label)) zavri_plochu(app, label, id, dovod);
  }
}

bool plocha_otvorena(Aplikacia& app) {
  const std::string_view predpona = kPredponaPlochy;
  for (const auto& label : app.shell.labels())
    if (label.starts_with(predpona)) return true;
  return false;
}

}  // namespace vz
