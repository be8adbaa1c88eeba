/*
 * Support-session commands built on the server path `kCesta`. Each checks its ID and code by digit
 * count after stripping every non-digit character, then calls the server through `get_kalvano`,
 * `post_kalvano` or `delete_kalvano`. Responses that open a connection pass through `pripojenie_z`
 * together with the 9-digit ID. `znova` skips the server entirely when a window for that ID
 * already exists.
 */
#include "lib/relacie.hpp"

#include <string>

#include "lib/plochy.hpp"

namespace vz {

namespace {

constexpr const char* kCesta = "/api/dalmero/podpora";
constexpr const char* kChybaId = "ID má 9 číslic";
constexpr const char* kChybaKod = "Kód má 6 číslic";
constexpr const char* kZlyhaloPripojenie = "Pripojenie sa nepodarilo";

// The ID as the server and the window label want it: 9 digits, or none.
std::optional<std::string> id_z(const std::string& id) {
  // Separators are dropped before counting. "123 456 789" is accepted as "123456789", while
  // "12345678" gives nullopt.
  std::string cislice = len_cislice(id);
  if (cislice.size() != 9) return std::nullopt;
  return cislice;
}

}  // namespace

// Keeps only '0' to '9' in their order; "ab-12 3" gives "123", and empty input gives "".
std::string len_cislice(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

// The server receives only the normalized digits: a 9-digit ID and a 6-digit code. A wrong count
// fails before any request is sent.
Vysledok pripoj(Aplikacia& app, const std::string& id, const std::string& kod) {
  auto cislo = id_z(id);
  if (!cislo) return std::unexpected(kChybaId);
  std::string kod_cislice = len_cislice(kod);
  if (kod_cislice.size() != 6) return std::unexpected(kChybaKod);

  nlohmann::ordered_json telo;
  telo["id"] = *cislo;
  telo["kod"] = kod_cislice;
  auto odpoved = post_kalvano(app, kCesta, telo, kZlyhaloPripojenie);
  // A failed request is returned with its own error text; only a success reaches `pripojenie_z`.
  if (!odpoved) return odpoved;
  return pripojenie_z(app, *cislo, *odpoved);
}

Vysledok relacie(Aplikacia& app) {
  return get_kalvano(app, kCesta, "Zoznam relácií sa nenačítal");
}

Vysledok ukonci(Aplikacia& app, const std::string& id) {
  auto cislo = id_z(id);
  if (!cislo) return std::unexpected(kChybaId);
  // Ending a session never signs out; the page closes the window once the list shows the end.
  return delete_kalvano(app, std::string(kCesta) + "/" + *cislo, "Ukončenie zlyhalo");
}

Vysledok znova(Aplikacia& app, const std::string& id) {
  auto cislo = id_z(id);
  if (!cislo) return std::unexpected(kChybaId);

  // The label is the window prefix plus the 9 digits, so each ID maps to a single window.
  const std::string label = kPredponaPlochy + *cislo;
  if (app.shell.has_window(label)) {
    // The window is there: bring it forward, no request and no sign-in needed.
    app.shell.show_window(label);
    // Answers in the connection-result shape without asking the server, leaving `zariadenie` and
    // `plati` null.
    nlohmann::ordered_json p;
    p["zariadenie"] = nullptr;
    p["plati"] = nullptr;
    p["signal"] = true;
    p["okno"] = label;
    return p;
  }

  auto odpoved = post_kalvano(app, std::string(kCesta) + "/" + *cislo + "/znova",
                              nlohmann::ordered_json::object(), "Znova pripojiť sa nepodarilo");
  if (!odpoved) return odpoved;
  return pripojenie_z(app, *cislo, *odpoved);
}

Vysledok zariadenia(Aplikacia& app) {
  return get_kalvano(app, std::string(kCesta) + "/trvale", "Zoznam zariadení sa nenačítal");
}

Vysledok pripoj_trvaly(Aplikacia& app, std::uint64_t tid, const std::string& id) {
  auto cislo = id_z(id);
  if (!cislo) return std::unexpected(kChybaId);
  auto odpoved =
      post_kalvano(app, std::string(kCesta) + "/trvale/" + std::to_string(tid) + "/pripoj",
                   nlohmann::ordered_json::object(), kZlyhaloPripojenie);
  if (!odpoved) return odpoved;
  // An open window of the same client is replaced there.
  return pripojenie_z(app, *cislo, *odpoved);
}

// Takes no ID and does no digit check; `tid` goes straight into the path and the reason is fixed.
Vysledok zrus_trvaly(Aplikacia& app, std::uint64_t tid) {
  nlohmann::ordered_json telo;
  telo["dovod"] = "zrušené technikom v Velmor Zuvevor";
  return post_kalvano(app, std::string(kCesta) + "/trvale/" + std::to_string(tid) + "/zrus", telo,
                      "Zrušenie zlyhalo");
}

}  // namespace vz
