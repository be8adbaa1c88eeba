/*
 * Runs sign-in through a browser window with a PKCE code exchange. prihlas checks and saves the
 * typed address, creates a random verifier and state, and keeps them in
 * jadro.cakajuce_prihlasenie. It then opens the login window, whose navigation handler
 * navigacia_prihlasenia catches the redirect to the kalvanotechnik scheme. A valid code starts
 * vymen_kod as a task. vymen_kod takes the pending record exactly once, compares state, posts code
 * and verifier to the token endpoint, and stores the token and user fields through uprav_nast.
 * Errors reach the page as a prihlasenie_chyba event whose payload is a JSON string.
 */
#include "lib/prihlasenie.hpp"

#include <sodium.h>

#include <array>
#include <mutex>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "lib/dennik.hpp"
#include "lib/identita.hpp"
#include "lib/json_zvonku.hpp"
#include "lib/kalvano.hpp"
#include "lib/url.hpp"
#include "platform/system.hpp"
#include "tls/klient.hpp"

namespace vz {

namespace {

using json = Json;

void sodium() {
  // A function-local static makes sodium_init run once, and C++ makes that first initialisation
  // thread-safe; its result is not checked.
  static const int ok = sodium_init();
  (void)ok;
}

std::string base64url(const unsigned char* data, std::size_t n) {
  // The encoded length includes a terminating NUL, which the resize at the first NUL trims. For
  // example, 32 bytes give 43 characters without padding.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

std::string nahodne(std::size_t n) {
  sodium();
  std::string bytes(n, '\0');
  // Only the raw random bytes are wiped; the returned encoding still carries the same secret.
  randombytes_buf(bytes.data(), n);
  auto out = base64url(reinterpret_cast<const unsigned char*>(bytes.data()), n);
  sodium_memzero(bytes.data(), n);
  return out;
}

// The query of an address: after the first "?", up to a "#".
std::string_view query(std::string_view adresa) {
  // The fragment is cut off first, so a "?" inside it is never taken. For example, "x:/?a=1#b?c"
  // gives "a=1".
  adresa = adresa.substr(0, adresa.find('#'));
  auto otaznik = adresa.find('?');
  return otaznik == std::string_view::npos ? std::string_view{} : adresa.substr(otaznik + 1);
}

std::string text_json(const std::string& s) {
  // Makes a JSON string literal to use as an event payload; the replace handler avoids a throw on
  // invalid UTF-8.
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

void chyba(Aplikacia& app, const std::string& text) {
  emituj(app, "prihlasenie_chyba", text_json(text));
}

// Returns "" for a non-object, a missing key or a value that is not a string.
std::string text_z(const json& objekt, const char* kluc) {
  if (!objekt.is_object()) return "";
  auto it = objekt.find(kluc);
  if (it == objekt.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

// Produces the S256 challenge: the base64url form of a 32-byte SHA-256 digest, which is 43
// characters.
std::string vyzva(const std::string& code_verifier) {
  sodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(code_verifier.data()),
                     code_verifier.size());
  return base64url(digest.data(), digest.size());
}

Pkce pkce() {
  Pkce p;
  // 64 random bytes encode to an 86-character verifier.
  p.code_verifier = nahodne(64);
  p.code_challenge = vyzva(p.code_verifier);
  return p;
}

std::string novy_state() {
  // 16 random bytes encode to a 22-character state.
  return nahodne(16);
}

std::expected<void, std::string> prihlas(Aplikacia& app, std::optional<std::string> zadana) {
  // The typed address is trimmed; an absent or blank one falls back to the stored address or the
  // default instance.
  std::string adresa = orezana_adresa(zadana.value_or(""));
  if (adresa.empty()) adresa = instancia(nast(app));

  // One decision for the login page and the later exchange: both are built on this text.
  auto zaklad = zaklad_instancie(adresa);
  if (!zaklad) return std::unexpected(zaklad.error());

  // The address is saved, and "stav" emitted, before the window opens, because vymen_kod later
  // rebuilds the base from the stored address.
  uprav_nast(app, [&](Nastavenia& n) { n.instancia = adresa; });

  Pkce p = pkce();
  std::string state = novy_state();
  {
    // Replaces any earlier pending sign-in, so a redirect from an older window then fails the
    // state comparison.
    std::lock_guard l(app.jadro.cakajuce_prihlasenie.zamok);
    app.jadro.cakajuce_prihlasenie.hodnota = CakajucePrihlasenie{p.code_verifier, state};
  }

  std::string prihlasenie = *zaklad + "/mobil/prihlasenie?" +
                            form_kodovanie({{"redirect_uri", kRedirectUri},
                                            {"state", state},
                                            {"code_challenge", p.code_challenge},
                                            {"code_challenge_method", "S256"},
                                            {"zariadenie", platform::kDeviceName},
                                            {"platforma", platform::kPlatformParam}});
  // The full login address is checked again; its refusal is turned into text by popis.
  if (auto overena = sietova_adresa(prihlasenie); !overena)
    return std::unexpected(popis(overena.error()));

  // prihlas runs on the main thread, so the old window is gone before the new one takes its
  // label.
  if (app.shell.has_window(kOknoPrihlasenia)) (void)app.shell.destroy_window(kOknoPrihlasenia);

  platform::WindowConfig okno;
  okno.label = kOknoPrihlasenia;
  okno.title = "Prihlásenie do Kalvana";
  okno.url = prihlasenie;
  okno.width = 520;
  okno.height = 720;
  // Above the main window and centred on it, not at the screen's edge behind other windows.
  okno.transient_for = kHlavneOkno;
  okno.on_navigate = [&app](const std::string& uri) { return navigacia_prihlasenia(app, uri); };
  if (auto vytvorene = app.shell.create_window(okno); !vytvorene)
    return std::unexpected("Okno prihlásenia sa neotvorilo: " + vytvorene.error());

  dennik("prihlásenie: otvorené okno na " + adresa);
  return {};
}

bool navigacia_prihlasenia(Aplikacia& app, const std::string& adresa) {
  // Every navigation that does not use the redirect scheme is allowed.
  if (schema_adresy(adresa) != "kalvanotechnik") return true;

  std::optional<std::string> code, state, error;
  // A parameter given twice keeps its last value, because each occurrence overwrites the previous
  // one.
  for (auto& [meno, hodnota] : form_dekodovanie(query(adresa))) {
    if (meno == "code")
      code = std::move(hodnota);
    else if (meno == "state")
      state = std::move(hodnota);
    else if (meno == "error")
      error = std::move(hodnota);
  }

  if (error) {
    chyba(app, *error == "access_denied" ? std::string("Prihlásenie bolo zrušené")
                                         : "Server odmietol: " + *error);
  } else if (code && code->size() == 64) {
    // The exchange makes a network request, so it runs as a task, away from the navigation
    // callback. A missing state becomes "", which never equals the 22-character stored state.
    app.runtime.spawn([&app, c = std::move(*code), s = state.value_or("")]() mutable {
      vymen_kod(app, std::move(c), std::move(s));
    });
  } else {
    chyba(app, "V návrate chýba kód");
  }
  // Never from inside the window's own callback: a task closes it.
  app.runtime.spawn([&app] { (void)app.shell.close_window(kOknoPrihlasenia); });
  // Returning false blocks the navigation to the custom scheme.
  return false;
}

void vymen_kod(Aplikacia& app, std::string code, std::string state) {
  std::optional<CakajucePrihlasenie> cakajuce;
  {
    std::lock_guard l(app.jadro.cakajuce_prihlasenie.zamok);
    // Taking the record out means a second redirect with the same code finds nothing and reports
    // that sign-in is not running.
    cakajuce = std::exchange(app.jadro.cakajuce_prihlasenie.hodnota, std::nullopt);
  }
  if (!cakajuce) return chyba(app, "Prihlásenie už nebeží — skús znova");

  auto zaklad = zaklad_instancie(instancia(nast(app)));
  // State is compared before the base is checked; by then the pending record has already been
  // consumed either way.
  if (state != cakajuce->state)
    return chyba(app, "Návrat z prihlásenia nesedí (state) — skús znova");
  if (!zaklad) return chyba(app, zaklad.error());

  tls::Poziadavka p;
  p.metoda = "POST";
  p.url = *zaklad + "/api/mobil/token";
  p.json = json{{"code", code},
                {"code_verifier", cakajuce->code_verifier},
                {"redirect_uri", kRedirectUri}}
               .dump(-1, ' ', false, json::error_handler_t::replace);
  auto odpoved = tls::klient().posli(p);
  if (!odpoved) return chyba(app, neodpoveda(odpoved.error()));
  // A 401 here gets no sign-out handling, since no token has been stored yet.
  if (odpoved->status < 200 || odpoved->status > 299)
    return chyba(app, chyba_zo_servera(odpoved->status, odpoved->telo, "Výmena kódu zlyhala"));

  // A body that is not JSON (or nests too deep) counts as an empty object.
  json telo = parsuj_json(odpoved->telo).value_or(json::object());
  std::string token = text_z(telo, "token");
  // A token that is missing or shorter than 32 bytes is refused.
  if (token.size() < 32) return chyba(app, "Server nevrátil token");

  json pouzivatel = telo.is_object() ? telo.value("pouzivatel", json()) : json();
  json inst = telo.is_object() ? telo.value("instancia", json()) : json();
  // The instance may arrive as a plain string or as an object with nazov; any other shape gives
  // "".
  std::string nazov = inst.is_string() ? inst.get<std::string>() : text_z(inst, "nazov");
  // One change saves the token to the credential store and the other fields to the file, then
  // emits "stav" before the event that announces the sign-in is done.
  uprav_nast(app, [&](Nastavenia& n) {
    n.token = token;
    n.email = text_z(pouzivatel, "email");
    n.meno = text_z(pouzivatel, "meno");
    n.nazov_instancie = nazov;
  });
  dennik("prihlásenie: hotovo");
  emituj(app, "prihlasenie_hotove");
}

}  // namespace vz
