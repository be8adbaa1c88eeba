/*
 * Builds authenticated requests to the configured instance and maps their outcomes either to a
 * JSON value or to a text for the user. Each request function takes a settings snapshot through
 * nast, checks the base address with zaklad_instancie, and sends through tls::klient(). POST and
 * GET share mapuj, where a 401 clears the sign-in fields, saves them and emits "stav". DELETE maps
 * its own outcome: any 2xx gives null, and a 401 is an ordinary failure. Failure texts come from
 * neodpoveda for network failures, which it also logs, or from chyba_zo_servera for the server's
 * answer.
 */
#include "lib/kalvano.hpp"

#include <mutex>
#include <utility>

#include "build_config.hpp"
#include "lib/url.hpp"
#include "lib/dennik.hpp"
#include "tls/klient.hpp"

namespace vz {

namespace {

using json = nlohmann::ordered_json;

// Inclusive 2xx range: 204 succeeds, while 199 and 300 do not.
bool uspech(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

// An expired sign-in: the user's fields go, the instance stays; saved under the lock,
// announced after it.
void zrus_prihlasenie(Aplikacia& app) {
  {
    std::lock_guard l(app.jadro.nastavenia.zamok);
    auto& n = app.jadro.nastavenia.hodnota;
    // Only token, email and name are cleared; the instance address and the instance name stay, so
    // signing in again targets the same server.
    n.token.clear();
    n.email.clear();
    n.meno.clear();
    n.uloz(app.trezor);
  }
  emituj(app, "stav");
}

// Steps shared by POST and GET once the request went out.
Vysledok mapuj(Aplikacia& app, const std::expected<tls::Odpoved, tls::Zlyhanie>& odpoved,
               std::string_view fallback) {
  // No response at all: there is no status, only the network failure, which neodpoveda also writes
  // to the activity log.
  if (!odpoved) return std::unexpected(neodpoveda(odpoved.error()));
  // Checked before the success range, so this is the only path in POST and GET that signs the user
  // out.
  if (odpoved->status == 401) {
    zrus_prihlasenie(app);
    return std::unexpected(std::string("Prihlásenie už neplatí — prihlás sa znova"));
  }
  if (uspech(odpoved->status)) {
    // A 2xx body that is not JSON, or that nests too deep, is a failure; this includes an empty
    // 204 body.
    auto j = parsuj_json(odpoved->telo);
    if (!j) return std::unexpected(std::string("Nezrozumiteľná odpoveď servera"));
    return std::move(*j);
  }
  // Every other status, including 3xx and 5xx, takes its text from the body or from the fallback.
  return std::unexpected(chyba_zo_servera(odpoved->status, odpoved->telo, fallback));
}

}  // namespace

std::expected<std::string, std::string> zaklad_instancie(std::string_view adresa) {
  const std::string zla = "Zlá adresa inštancie (napr. " + std::string(build::kDefaultInstance) + ")";
  const std::string len_https = "Inštancia musí byť https (http len localhost pri vývoji)";
  // A missing scheme gives the generic text; a scheme other than http or https, such as ftp, gives
  // the https text.
  const std::string schema = schema_adresy(adresa);
  if (schema.empty()) return std::unexpected(zla);
  if (schema != "https" && schema != "http") return std::unexpected(len_https);
  auto a = sietova_adresa(adresa);
  if (!a && a.error() == Odmietnutie::prihlasovacie_udaje)
    return std::unexpected(
        std::string("Adresa inštancie nesmie obsahovať meno ani heslo — zadáš ich až v okne "
                    "prihlásenia"));
  // Paths are appended to the base: a query or fragment in it would swallow them.
  if (!a || !a->query.empty() || !a->fragment.empty()) return std::unexpected(zla);
  // Plain http passes the scheme check above but fails here unless zabezpecena accepts the
  // address.
  if (!zabezpecena(*a)) return std::unexpected(len_https);
  // Returns the serialisation produced by sietova_adresa, not the typed text, so every request
  // path is appended to that form.
  return a->text;
}

Vysledok post_kalvano(Aplikacia& app, std::string_view cesta, const json& telo,
                      std::string_view fallback) {
  // One snapshot supplies both the token and the address, so a concurrent sign-out cannot change
  // this request halfway through.
  Nastavenia n = nast(app);
  // POST fails with a text when there is no token, while GET answers with an empty list.
  if (n.token.empty()) return std::unexpected(std::string("Najprv sa prihlás účtom Kalvana"));
  auto zaklad = zaklad_instancie(instancia(n));
  if (!zaklad) return std::unexpected(zaklad.error());
  tls::Poziadavka p;
  p.metoda = "POST";
  p.url = *zaklad + std::string(cesta);
  p.token = n.token;
  // The replace handler turns invalid UTF-8 into U+FFFD instead of letting dump throw.
  p.json = telo.dump(-1, ' ', false, json::error_handler_t::replace);
  return mapuj(app, tls::klient().posli(p), fallback);
}

Vysledok get_kalvano(Aplikacia& app, std::string_view cesta, std::string_view fallback) {
  Nastavenia n = nast(app);
  // An empty array lets the list commands show nothing before sign-in rather than an error.
  if (n.token.empty()) return json::array();
  auto zaklad = zaklad_instancie(instancia(n));
  if (!zaklad) return std::unexpected(zaklad.error());
  tls::Poziadavka p;
  p.metoda = "GET";
  p.url = *zaklad + std::string(cesta);
  p.token = n.token;
  return mapuj(app, tls::klient().posli(p), fallback);
}

Vysledok delete_kalvano(Aplikacia& app, std::string_view cesta, std::string_view fallback) {
  Nastavenia n = nast(app);
  auto zaklad = zaklad_instancie(instancia(n));
  if (!zaklad) return std::unexpected(zaklad.error());
  tls::Poziadavka p;
  p.metoda = "DELETE";
  p.url = *zaklad + std::string(cesta);
  p.token = n.token;  // also when empty: the server decides
  auto odpoved = tls::klient().posli(p);
  if (!odpoved) return std::unexpected(neodpoveda(odpoved.error()));
  // The body is neither parsed nor returned.
  if (uspech(odpoved->status)) return json(nullptr);
  return std::unexpected(chyba_zo_servera(odpoved->status, odpoved->telo, fallback));
}

std::string neodpoveda(const tls::Zlyhanie& z) {
  dennik("sieť: " + z.text + " (" + z.popis + ")");
  return "Server neodpovedá: " + z.text;
}

std::string chyba_zo_servera(std::uint16_t status, std::string_view telo,
                             std::string_view fallback) {
  auto j = parsuj_json(telo);
  if (j && j->is_object()) {
    const json* hodnota = nullptr;
    // statusMessage wins whenever the key is present. If it holds a number, message is not
    // consulted and the fallback is used.
    if (auto it = j->find("statusMessage"); it != j->end()) {
      hodnota = &*it;
    } else if (auto m = j->find("message"); m != j->end()) {
      hodnota = &*m;
    }
    if (hodnota && hodnota->is_string() && !hodnota->get_ref<const std::string&>().empty())
      return hodnota->get<std::string>();
  }
  // For example, fallback "X" with status 500 gives "X (HTTP 500)".
  return std::string(fallback) + " (HTTP " + std::to_string(status) + ")";
}

void odhlas(Aplikacia& app) {
  Nastavenia n = nast(app);
  auto zaklad = zaklad_instancie(instancia(n));
  // The server is told only when there is a token and a valid base; its answer is ignored.
  if (!n.token.empty() && zaklad) {
    tls::Poziadavka p;
    p.metoda = "POST";
    p.url = *zaklad + "/api/hovory/odhlasit";
    p.token = n.token;
    (void)tls::klient().posli(p);  // whatever the server says, the sign-out goes on
  }
  // The local sign-in is cleared in every case, including when no request was sent.
  zrus_prihlasenie(app);
}

}  // namespace vz
