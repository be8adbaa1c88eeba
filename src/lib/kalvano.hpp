// Calls to the Kalvano instance: the shared outcome mapping and the sign-out rule.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/aplikacia.hpp"
#include "lib/json_zvonku.hpp"
#include "tls/klient.hpp"

namespace vz {

using Vysledok = std::expected<Json, std::string>;

// Authenticated POST with a JSON body; 401 signs out.
Vysledok post_kalvano(Aplikacia& app, std::string_view cesta, const Json& telo,
                      std::string_view fallback);
// Authenticated GET of the list commands: [] without a token, 401 signs out.
Vysledok get_kalvano(Aplikacia& app, std::string_view cesta, std::string_view fallback);
// Authenticated DELETE: sent even without a token; 2xx is null whatever the body; 401 is a
// failure like any other.
Vysledok delete_kalvano(Aplikacia& app, std::string_view cesta, std::string_view fallback);

// The instance base address decided once, from the address as stored or typed (trimmed):
// the serialisation that the login window and every request are built on, or the text for the
// user. https to any host, plain http only to this machine; no user name or password.
std::expected<std::string, std::string> zaklad_instancie(std::string_view adresa);

// "Server neodpovedá: " and the failure's short text; the library's full text goes to the
// activity log.
std::string neodpoveda(const tls::Zlyhanie& z);

std::string chyba_zo_servera(std::uint16_t status, std::string_view telo,
                             std::string_view fallback);

// Command `odhlas`: never fails.
void odhlas(Aplikacia& app);

}  // namespace vz
