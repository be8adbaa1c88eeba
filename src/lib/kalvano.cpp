#include "lib/kalvano.hpp"

#include <mutex>
#include <utility>

#include "tls/klient.hpp"

namespace vz {

namespace {

using json = nlohmann::ordered_json;

bool uspech(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

std::string neodpoveda(const std::string& popis) {
  return "Server neodpovedá: " + popis;
}

// An expired sign-in: the user's fields go, the instance stays; saved under the lock,
// announced after it.
void zrus_prihlasenie(Aplikacia& app) {
  {
    std::lock_guard l(app.jadro.nastavenia.zamok);
    auto& n = app.jadro.nastavenia.hodnota;
    n.token.clear();
    n.email.clear();
    n.meno.clear();
    n.uloz(app.trezor);
  }
  emituj(app, "stav");
}

// Steps shared by POST and GET once the request went out.
Vysledok mapuj(Aplikacia& app, const std::expected<tls::Odpoved, std::string>& odpoved,
               std::string_view fallback) {
  if (!odpoved) return std::unexpected(neodpoveda(odpoved.error()));
  if (odpoved->status == 401) {
    zrus_prihlasenie(app);
    return std::unexpected(std::string("Prihlásenie už neplatí — prihlás sa znova"));
  }
  if (uspech(odpoved->status)) {
    auto j = parsuj_json(odpoved->telo);
    if (!j) return std::unexpected(std::string("Nezrozumiteľná odpoveď servera"));
    return std::move(*j);
  }
  return std::unexpected(chyba_zo_servera(odpoved->status, odpoved->telo, fallback));
}

}  // namespace

Vysledok post_kalvano(Aplikacia& app, std::string_view cesta, const json& telo,
                      std::string_view fallback) {
  Nastavenia n = nast(app);
  if (n.token.empty()) return std::unexpected(std::string("Najprv sa prihlás účtom Kalvana"));
  tls::Poziadavka p;
  p.metoda = "POST";
  p.url = instancia(n) + std::string(cesta);
  p.token = n.token;
  p.json = telo.dump(-1, ' ', false, json::error_handler_t::replace);
  return mapuj(app, tls::klient().posli(p), fallback);
}

Vysledok get_kalvano(Aplikacia& app, std::string_view cesta, std::string_view fallback) {
  Nastavenia n = nast(app);
  if (n.token.empty()) return json::array();
  tls::Poziadavka p;
  p.metoda = "GET";
  p.url = instancia(n) + std::string(cesta);
  p.token = n.token;
  return mapuj(app, tls::klient().posli(p), fallback);
}

Vysledok delete_kalvano(Aplikacia& app, std::string_view cesta, std::string_view fallback) {
  Nastavenia n = nast(app);
  tls::Poziadavka p;
  p.metoda = "DELETE";
  p.url = instancia(n) + std::string(cesta);
  p.token = n.token;  // also when empty: the server decides
  auto odpoved = tls::klient().posli(p);
  if (!odpoved) return std::unexpected(neodpoveda(odpoved.error()));
  if (uspech(odpoved->status)) return json(nullptr);
  return std::unexpected(chyba_zo_servera(odpoved->status, odpoved->telo, fallback));
}

std::string chyba_zo_servera(std::uint16_t status, std::string_view telo,
                             std::string_view fallback) {
  auto j = parsuj_json(telo);
  if (j && j->is_object()) {
    const json* hodnota = nullptr;
    if (auto it = j->find("statusMessage"); it != j->end()) {
      hodnota = &*it;
    } else if (auto m = j->find("message"); m != j->end()) {
      hodnota = &*m;
    }
    if (hodnota && hodnota->is_string() && !hodnota->get_ref<const std::string&>().empty())
      return hodnota->get<std::string>();
  }
  return std::string(fallback) + " (HTTP " + std::to_string(status) + ")";
}

void odhlas(Aplikacia& app) {
  Nastavenia n = nast(app);
  if (!n.token.empty()) {
    tls::Poziadavka p;
    p.metoda = "POST";
    p.url = instancia(n) + "/api/hovory/odhlasit";
    p.token = n.token;
    (void)tls::klient().posli(p);  // whatever the server says, the sign-out goes on
  }
  zrus_prihlasenie(app);
}

}  // namespace vz
