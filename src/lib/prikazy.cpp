/*
 * Maps page command names to handlers and runs them, answering through the platform responder.
 * `vybav` looks the name up in a static table, turns the argument text into a JSON object and
 * calls the entry's preparation step. That step reads and checks every argument through
 * `Argumenty` and returns a body that takes no arguments. An argument error is answered at once,
 * before any body runs. Otherwise the body runs inline for synchronous entries or on `app.runtime`
 * for asynchronous ones, and its `Vysledok` is serialized with a success flag; a `std::exception`
 * thrown by the body becomes an internal-error text.
 */
#include "lib/prikazy.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "aktualizacie/aktualizacie.hpp"
#include "lib/dennik.hpp"
#include "lib/identita.hpp"
#include "lib/json_zvonku.hpp"
#include "lib/kalvano.hpp"
#include "lib/plochy.hpp"
#include "lib/prihlasenie.hpp"
#include "lib/relacie.hpp"
#include "platform/system.hpp"

namespace vz {

using json = Json;

// Reads the settings once through `nast`. `prihlaseny` only reports whether a token is present,
// never the token itself; `ordered_json` keeps the keys in insertion order.
nlohmann::ordered_json stav(Aplikacia& app) {
  const Nastavenia n = nast(app);
  nlohmann::ordered_json o;
  o["instancia"] = instancia(n);
  o["prihlaseny"] = !n.token.empty();
  o["email"] = n.email;
  o["meno"] = n.meno;
  o["nazov_instancie"] = n.nazov_instancie;
  o["verzia"] = kVerzia;
  o["os"] = platform::kOsName;
  return o;
}

namespace {

// A missing or mistyped argument ends the invocation before the body runs.
struct ChybaArgumentu {
  // The message that is sent back to the page as the error result.
  std::string text;
};

// Wraps one command's argument object. Every accessor throws `ChybaArgumentu` naming the command
// and the key when the key is missing or has the wrong JSON type.
class Argumenty {
 public:
  Argumenty(std::string prikaz, json args) : prikaz_(std::move(prikaz)), args_(std::move(args)) {}

  std::string text(const char* kluc) const {
    const json& v = pozadovany(kluc);
    if (!v.is_string()) throw zly_typ(kluc, "text");
    return v.get<std::string>();
  }

  // An absent key and an explicit null both give nullopt. A present value that is not a string
  // still throws.
  std::optional<std::string> volitelny_text(const char* kluc) const {
    auto it = args_.find(kluc);
    if (it == args_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw zly_typ(kluc, "text");
    return it->get<std::string>();
  }

  bool pravda(const char* kluc) const {
    const json& v = pozadovany(kluc);
    if (!v.is_boolean()) throw zly_typ(kluc, "pravdivostná hodnota");
    return v.get<bool>();
  }

  // Only non-negative integers pass the check. For example, 5 is accepted, while -5, 5.0 or "5"
  // throw.
  std::uint64_t u64(const char* kluc) const {
    const json& v = pozadovany(kluc);
    if (!v.is_number_unsigned()) throw zly_typ(kluc, "celé nezáporné číslo");
    return v.get<std::uint64_t>();
  }

  // Every element must be a two-element array of strings; one bad element rejects the whole list.
  // An empty array gives an empty vector. Example: [["a","b"]] gives {("a","b")}.
  std::vector<std::pair<std::string, std::string>> pary_textov(const char* kluc) const {
    const json& v = pozadovany(kluc);
    if (!v.is_array()) throw zly_typ(kluc, "zoznam dvojíc textov");
    std::vector<std::pair<std::string, std::string>> out;
    for (const json& p : v) {
      if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string())
        throw zly_typ(kluc, "zoznam dvojíc textov");
      out.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
    }
    return out;
  }

 private:
  const json& pozadovany(const char* kluc) const {
    auto it = args_.find(kluc);
    if (it == args_.end())
      throw ChybaArgumentu{"Príkaz " + prikaz_ + ": chýba argument " + kluc};
    return *it;
  }
  ChybaArgumentu zly_typ(const char* kluc, const char* typ) const {
    return {"Príkaz " + prikaz_ + ": argument " + kluc + " má zlý typ (čaká sa " + typ + ")"};
  }

  std::string prikaz_;
  json args_;
};

// A command body: converts its arguments (may throw ChybaArgumentu) and returns the work to do.
using Telo = std::function<Vysledok()>;
using Priprava = std::function<Telo(Aplikacia&, const Argumenty&)>;

// `asynchronny` chooses between running the body inline on the calling thread and spawning it on
// the runtime pool.
struct Prikaz {
  bool asynchronny;
  Priprava priprava;
};

// Success becomes a JSON null result; an error text is passed through unchanged.
Vysledok null_alebo_chyba(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Built once on first use as a function-local static. Each preparation lambda reads its arguments
// eagerly, so type errors surface before anything is scheduled. Each body copies those values but
// holds `app` by reference, so `app` must outlive any spawned body.
const std::map<std::string, Prikaz, std::less<>>& tabulka() {
  static const std::map<std::string, Prikaz, std::less<>> t = {
      {"stav", {false, [](Aplikacia& app, const Argumenty&) -> Telo {
                  return [&app] { return Vysledok(stav(app)); };
                }}},
      {"prihlas", {false, [](Aplikacia& app, const Argumenty& a) -> Telo {
                     auto inst = a.volitelny_text("instancia");
                     return [&app, inst] { return null_alebo_chyba(prihlas(app, inst)); };
                   }}},
      {"odhlas", {true, [](Aplikacia& app, const Argumenty&) -> Telo {
                    return [&app] {
                      odhlas(app);
                      return Vysledok(Json(nullptr));
                    };
                  }}},
      {"pripoj", {true, [](Aplikacia& app, const Argumenty& a) -> Telo {
                    auto id = a.text("id");
                    auto kod = a.text("kod");
                    return [&app, id, kod] { return pripoj(app, id, kod); };
                  }}},
      {"relacie", {true, [](Aplikacia& app, const Argumenty&) -> Telo {
                     return [&app] { return relacie(app); };
                   }}},
      {"ukonci", {true, [](Aplikacia& app, const Argumenty& a) -> Telo {
                    auto id = a.text("id");
                    return [&app, id] { return ukonci(app, id); };
                  }}},
      {"znova", {true, [](Aplikacia& app, const Argumenty& a) -> Telo {
                   auto id = a.text("id");
                   return [&app, id] { return znova(app, id); };
                 }}},
      {"zariadenia", {true, [](Aplikacia& app, const Argumenty&) -> Telo {
                        return [&app] { return zariadenia(app); };
                      }}},
      {"pripoj_trvaly", {true, [](Aplikacia& app, const Argumenty& a) -> Telo {
                           auto tid = a.u64("tid");
                           auto id = a.text("id");
                           return [&app, tid, id] { return pripoj_trvaly(app, tid, id); };
                         }}},
      {"zrus_trvaly", {true, [](Aplikacia& app, const Argumenty& a) -> Telo {
                         auto tid = a.u64("tid");
                         return [&app, tid] { return zrus_trvaly(app, tid); };
                       }}},
      {"otvorene_plochy", {false, [](Aplikacia& app, const Argumenty&) -> Telo {
                             return [&app] { return Vysledok(otvorene_plochy(app)); };
                           }}},
      {"zavri_skoncene", {false, [](Aplikacia& app, const Argumenty& a) -> Telo {
                            auto skoncene = a.pary_textov("skoncene");
                            return [&app, skoncene] {
                              zavri_skoncene(app, skoncene);
                              return Vysledok(Json(nullptr));
                            };
                          }}},
      {"dennik_posledne", {false, [](Aplikacia&, const Argumenty&) -> Telo {
                             return [] { return Vysledok(Json(dennik_posledne())); };
                           }}},
      {"aktualizacia_stav", {false, [](Aplikacia& app, const Argumenty&) -> Telo {
                               return [&app] { return Vysledok(aktualizacie::stav_json(app)); };
                             }}},
      {"aktualizacia_skontroluj", {true, [](Aplikacia& app, const Argumenty&) -> Telo {
                                     return [&app] {
                                       aktualizacie::kontroluj(app, true);
                                       return Vysledok(Json(nullptr));
                                     };
                                   }}},
      {"aktualizacia_odloz", {false, [](Aplikacia& app, const Argumenty& a) -> Telo {
                                auto zajtra = a.pravda("zajtra");
                                return [&app, zajtra] {
                                  aktualizacie::odloz(app, zajtra);
                                  return Vysledok(Json(nullptr));
                                };
                              }}},
      {"aktualizacia_zavri", {false, [](Aplikacia& app, const Argumenty&) -> Telo {
                                return [&app] {
                                  aktualizacie::zavri(app);
                                  return Vysledok(Json(nullptr));
                                };
                              }}},
      {"aktualizacia_teraz", {true, [](Aplikacia& app, const Argumenty&) -> Telo {
                                return [&app] {
                                  return null_alebo_chyba(aktualizacie::teraz_aktualizuj(app));
                                };
                              }}},
  };
  return t;
}

// `error_handler_t::replace` substitutes invalid UTF-8 instead of throwing during serialization.
// On the error path, the text is sent as a JSON string.
void odpovedz(const platform::Responder& odpoved, const Vysledok& v) {
  if (v) {
    odpoved(true, v->dump(-1, ' ', false, json::error_handler_t::replace));
  } else {
    odpoved(false, json(v.error()).dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

}  // namespace

bool vybav(Aplikacia& app, const std::string& prikaz, const std::string& args_json,
           const platform::Responder& odpoved) {
  const auto& t = tabulka();
  auto it = t.find(prikaz);
  if (it == t.end()) return false;

  // An empty argument text counts as "{}". Text that fails to parse also becomes an empty object,
  // so required arguments are then reported as missing rather than as malformed JSON.
  json args = parsuj_json(args_json.empty() ? std::string_view("{}") : std::string_view(args_json))
                  .value_or(json::object());
  // A literal null counts as no arguments. Arrays, strings and numbers are refused with an error
  // answer.
  if (args.is_null()) args = json::object();
  if (!args.is_object()) {
    odpovedz(odpoved, std::unexpected("Príkaz " + prikaz + ": argumenty musia byť objekt"));
    return true;
  }

  Telo telo;
  // Only `ChybaArgumentu` is caught here; any other exception from a preparation step propagates
  // to the caller.
  try {
    telo = it->second.priprava(app, Argumenty(prikaz, std::move(args)));
  } catch (const ChybaArgumentu& e) {
    odpovedz(odpoved, std::unexpected(e.text));
    return true;
  }

  // Owns the body and a copy of the responder, so it stays valid after `vybav` returns when it is
  // spawned.
  auto spusti = [telo = std::move(telo), odpoved] {
    Vysledok v;
    try {
      v = telo();
    } catch (const std::exception& e) {
      v = std::unexpected(std::string("Vnútorná chyba: ") + e.what());
    }
    odpovedz(odpoved, v);
  };
  if (it->second.asynchronny) {
    app.runtime.spawn(std::move(spusti));
  } else {
    spusti();
  }
  // true means the command was known and an answer was either sent or scheduled.
  return true;
}

}  // namespace vz
