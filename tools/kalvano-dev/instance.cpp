/*
 * Simulates the server a technician's client talks to. It covers a sign-in by authorization code
 * with PKCE, bearer tokens, support sessions opened by client ID and code or through permanent
 * device access, and the session page a browser polls. All state (tokens, pending requests, codes,
 * sessions, devices) is guarded by the one mutex `lock_`, which each public method after
 * construction takes; the `_locked` helpers expect it held. Sign-in runs authorize, then decide,
 * then exchange. Apart from reset's reseeding, sessions are never removed, only ended by setting
 * `koniec`. sessions() and devices() first run refresh_locked, so auto-confirmation and closed
 * pages show up in their lists.
 */
#include "instance.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <sodium.h>

namespace kalvano_dev {

namespace {

// The name of the other technician in the seed data.
constexpr const char* kPeter = "Peter Horváth";
// Seconds that a pending request and an issued code stay valid (10 minutes).
constexpr std::time_t kCodeLifetime = 600;
// Added to a session's start to give its `plati`.
constexpr std::time_t kSessionValidity = 3600;

// Clients that the stand-in pretends are waiting with their code shown.
struct DemoClient {
  const char* id;
  const char* kod;
  const char* zariadenie;
};
// For these IDs only the paired code opens a session, e.g. "123456789" needs "123456".
constexpr std::array kDemoClients{
    DemoClient{"123456789", "123456", "Kancelária – PC Marta"},
    DemoClient{"987654321", "654321", "Notebook – Ján Kováč"},
};
// Any other ID connects with this code, to a generic device.
constexpr const char* kAnyIdCode = "000000";

// Wall-clock seconds for stored times; page timeouts use the steady clock separately.
std::time_t now() {
  return std::time(nullptr);
}

Answer fail(int status, std::string text) {
  return Answer{status, Json{{"statusMessage", std::move(text)}}};
}

// Absent values become JSON null rather than a missing key.
Json time_or_null(const std::optional<std::time_t>& t) {
  return t ? Json(format_time(*t)) : Json(nullptr);
}

Json text_or_null(const std::optional<std::string>& s) {
  return s ? Json(*s) : Json(nullptr);
}

// Only string members count; a non-object body or a value of another type is treated as missing.
std::optional<std::string> text_member(const Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The function-local static runs sodium_init once, even with several threads. A failure is
// remembered and thrown again on each call.
void ensure_sodium() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("libsodium sa nedá inicializovať");
}

// URL-safe base64 without padding. The NUL counted in the length is cut off: 18 bytes give 24
// characters, 32 give 43, 48 give 64.
std::string base64url(const unsigned char* data, std::size_t n) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(n, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, variant);
  out.resize(out.find('\0'));
  return out;
}

}  // namespace

// UTC as "YYYY-MM-DD HH:MM:SS", e.g. 0 gives "1970-01-01 00:00:00".
std::string format_time(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The length is 4·bytes/3 rounded up: 16 bytes give 22 characters, 24 give 32, 36 give 48.
std::string random_token(std::size_t bytes) {
  ensure_sodium();
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  return base64url(raw.data(), raw.size());
}

// S256: the unpadded base64url of the verifier's SHA-256. That is always 43 characters, which is
// why authorize requires that length of a challenge.
std::string pkce_challenge(std::string_view verifier) {
  ensure_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base64url(digest, sizeof digest);
}

// Form encoding: letters, digits and "*-._" stay, a space becomes '+', and every other byte
// becomes %XX in upper case, e.g. "a b&" gives "a+b%26". A multibyte UTF-8 character encodes byte
// by byte.
std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Exact length and ASCII digits only; an empty string with count 0 passes.
bool all_digits(std::string_view s, std::size_t count) {
  return s.size() == count && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// The three settings drive refresh_locked. Seeding runs without the lock, since no other thread
// can reach the object yet.
Instance::Instance(bool auto_confirm, std::chrono::seconds confirm_after,
                   std::chrono::milliseconds page_gone_after)
    : auto_confirm_(auto_confirm),
      confirm_after_(confirm_after),
      page_gone_after_(page_gone_after) {
  ensure_sodium();
  seed_locked();
}

// Existing tokens stop working, pending requests and codes vanish, and the demo lists start over.
// `base_`, `auto_confirm_` and the user are kept.
void Instance::reset() {
  std::lock_guard l(lock_);
  tokens_.clear();
  pending_.clear();
  codes_.clear();
  seed_locked();
}

void Instance::set_base(std::string base) {
  std::lock_guard l(lock_);
  base_ = std::move(base);
}

void Instance::set_auto_confirm(bool on) {
  std::lock_guard l(lock_);
  auto_confirm_ = on;
}

// An empty argument gets a random 48-character token. An existing token is overwritten with the
// current user.
std::string Instance::add_token(std::string token) {
  if (token.empty()) token = random_token(36);
  std::lock_guard l(lock_);
  tokens_[token] = user_;
  return token;
}

// Realistic lists for a fresh start: running and ended sessions, one of another technician, and
// devices in each access scope.
void Instance::seed_locked() {
  // Times are relative to now, so "yesterday" stays yesterday. Ids start at 101 in insertion
  // order: the six seeded sessions get 101–106, and new ones continue from 107.
  const std::time_t t = now();
  sessions_.clear();
  devices_.clear();
  next_session_id_ = 101;
  // Sets id, page key, page token and expiry; the designated initializers supply everything else.
  auto add = [&](Session s) {
    s.id = next_session_id_++;
    s.key = random_token(16);
    s.token = random_token(24);
    s.plati = s.zaciatok + kSessionValidity;
    sessions_.push_back(std::move(s));
  };
  // The current user's name, so seeded entries carrying it read as the technician's own.
  const std::string jana = user_.meno;
  add({.podpora_id = "555010203",
       .zariadenie = "Účtovníctvo – PC Zuzana",
       .technik = jana,
       .kto = jana,
       .zaciatok = t - 86400 - 3000,
       .koniec = t - 86400 - 1200,
       .potvrdene = t - 86400 - 2950,
       .dovod = "Ukončené technikom"});
  add({.podpora_id = "555020304",
       .zariadenie = "Notebook – Karol",
       .technik = std::nullopt,
       .kto = "Automatická údržba",
       .zaciatok = t - 20000,
       .koniec = t - 19000,
       .potvrdene = t - 19950,
       .dovod = "Klient ukončil reláciu"});
  add({.podpora_id = "555030405",
       .zariadenie = "Recepcia – PC",
       .technik = jana,
       .kto = jana,
       .zaciatok = t - 7200,
       .koniec = t - 7080,
       .potvrdene = std::nullopt,
       .dovod = "Klient nepovolil pripojenie"});
  add({.podpora_id = "555040506",
       .zariadenie = "Sklad – terminál",
       .technik = jana,
       .kto = jana,
       .zaciatok = t - 5400,
       .koniec = t - 3900,
       .potvrdene = t - 5380,
       .dovod = "Klient ukončil reláciu"});
  // Running and not own: open_by_code and connect_device for this ID answer 409.
  add({.podpora_id = "112233445",
       .zariadenie = "Server účtovníctvo",
       .technik = kPeter,
       .kto = kPeter,
       .zaciatok = t - 1500,
       .potvrdene = t - 1480,
       .vlastna = false});
  // A running own session, started 12 minutes ago.
  add({.podpora_id = "314159265",
       .zariadenie = "Notebook – Eva Králová",
       .technik = jana,
       .kto = jana,
       .zaciatok = t - 720,
       .potvrdene = t - 700});

  // Device 4103 shares its ID with the foreign running session and may not be connected; device
  // 4102 is offline.
  devices_.push_back({.id = 4101,
                      .podpora_id = "246813579",
                      .zariadenie = "Recepcia – PC",
                      .online = true,
                      .rozsah = "technik",
                      .vlastny = true,
                      .technik = jana,
                      .posledne = t - 3 * 86400,
                      .smie_pripojit = true});
  devices_.push_back({.id = 4102,
                      .podpora_id = "135792468",
                      .zariadenie = "Sklad – notebook",
                      .online = false,
                      .rozsah = "firma",
                      .firma = "Agro Lúka s.r.o.",
                      .vlastny = false,
                      .technik = kPeter,
                      .posledne = std::nullopt,
                      .smie_pripojit = true});
  devices_.push_back({.id = 4103,
                      .podpora_id = "112233445",
                      .zariadenie = "Server účtovníctvo",
                      .online = true,
                      .rozsah = "technik",
                      .vlastny = false,
                      .technik = kPeter,
                      .posledne = t - 1500,
                      .smie_pripojit = false});
}

// Sessions start unconfirmed; the demo client allows them after a moment. A session whose page
// went silent ends.
void Instance::refresh_locked() {
  // A session whose page was never polled (`page_seen` empty) never times out. The timeout is
  // checked before auto-confirmation.
  const std::time_t t = now();
  const auto teraz = std::chrono::steady_clock::now();
  for (auto& s : sessions_) {
    if (!s.running()) continue;
    if (s.page_seen && teraz - *s.page_seen > page_gone_after_) {
      s.koniec = t;
      s.dovod = "Technik zavrel okno relácie";
      continue;
    }
    // E.g. with confirm_after 5 s, a session started at t0 is confirmed at the first refresh at or
    // after t0+5. Only refresh does this, so polling is what drives it.
    if (auto_confirm_ && !s.potvrdene && t - s.zaciatok >= confirm_after_.count()) s.potvrdene = t;
  }
}

// Checks run in order: redirect URI, method, challenge length, state. Expired pending requests are
// pruned before the new one is stored under a 24-character key.
std::expected<Consent, std::string> Instance::authorize(
    const std::string& redirect_uri, const std::string& state, const std::string& challenge,
    const std::string& method, const std::string& zariadenie, const std::string& platforma) {
  if (redirect_uri != kRedirectUri)
    return std::unexpected("Neplatná adresa návratu (redirect_uri).");
  if (method != "S256") return std::unexpected("Podporovaná je len metóda S256.");
  if (challenge.size() != 43) return std::unexpected("Chýba alebo nesedí code_challenge.");
  if (state.empty()) return std::unexpected("Chýba state.");
  std::lock_guard l(lock_);
  const std::time_t t = now();
  std::erase_if(pending_, [t](const auto& p) { return p.second.expires < t; });
  std::string key = random_token(18);
  pending_[key] = {state, challenge, zariadenie, platforma, t + kCodeLifetime};
  return Consent{key, zariadenie, platforma, user_};
}

// A request is spent once, whether allowed or denied. `state` returns form-encoded, e.g. "a b"
// gives "...?error=access_denied&state=a+b".
std::expected<std::string, std::string> Instance::decide(const std::string& ziadost, bool allow) {
  std::lock_guard l(lock_);
  auto it = pending_.find(ziadost);
  if (it == pending_.end() || it->second.expires < now()) {
    if (it != pending_.end()) pending_.erase(it);
    return std::unexpected("Žiadosť o prihlásenie vypršala — skús to znova z aplikácie.");
  }
  PendingRequest p = it->second;
  pending_.erase(it);
  const std::string state = "&state=" + form_encode(p.state);
  if (!allow) return std::string(kRedirectUri) + "?error=access_denied" + state;
  std::string code = random_token(48);  // 64 characters
  // Holds the challenge to check, the redirect URI it must match, an unused flag and its expiry.
  // Codes leave `codes_` only through reset().
  codes_[code] = {p.challenge, kRedirectUri, false, now() + kCodeLifetime};
  return std::string(kRedirectUri) + "?code=" + code + state;
}

// All three members have to be strings.
Answer Instance::exchange(const Json& body) {
  auto code = text_member(body, "code");
  auto verifier = text_member(body, "code_verifier");
  auto redirect = text_member(body, "redirect_uri");
  if (!code || !verifier || !redirect)
    return fail(400, "Chýba code, code_verifier alebo redirect_uri");
  std::lock_guard l(lock_);
  auto it = codes_.find(*code);
  if (it == codes_.end()) return fail(400, "Neplatný kód");
  Code& c = it->second;
  // A code is spent by its first exchange attempt, good or bad.
  if (c.used) return fail(400, "Kód už bol použitý");
  c.used = true;
  if (c.expires < now()) return fail(400, "Platnosť kódu vypršala");
  if (*redirect != c.redirect_uri) return fail(400, "redirect_uri nesedí");
  // Recomputes S256 from the verifier and compares it with the challenge stored at authorize.
  if (pkce_challenge(*verifier) != c.challenge) return fail(400, "Overenie kódu (PKCE) zlyhalo");
  std::string token = random_token(36);
  tokens_[token] = user_;
  return Answer{200, Json{{"token", token},
                          {"pouzivatel", {{"email", user_.email}, {"meno", user_.meno}}},
                          {"instancia", {{"nazov", kInstanceName}}}}};
}

std::optional<User> Instance::user_for(const std::string& token) const {
  std::lock_guard l(lock_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

// True only when the token existed.
bool Instance::revoke(const std::string& token) {
  std::lock_guard l(lock_);
  return tokens_.erase(token) > 0;
}

// The returned reference points into `sessions_` and stays valid only until the next session is
// added.
Instance::Session& Instance::start_session_locked(const std::string& podpora_id,
                                                  const std::string& zariadenie, bool confirmed) {
  const std::time_t t = now();
  // A new session replaces a running one of the same client.
  for (auto& s : sessions_) {
    if (s.running() && s.podpora_id == podpora_id) {
      s.koniec = t;
      s.dovod = "Nahradené novou reláciou";
    }
  }
  Session s;
  s.id = next_session_id_++;
  s.podpora_id = podpora_id;
  s.zariadenie = zariadenie;
  s.technik = user_.meno;
  s.kto = user_.meno;
  s.zaciatok = t;
  if (confirmed) s.potvrdene = t;
  s.key = random_token(16);
  s.token = random_token(24);
  s.plati = t + kSessionValidity;
  sessions_.push_back(std::move(s));
  return sessions_.back();
}

// With `base_` unset, the URL starts with the path.
Json Instance::open_response_locked(const Session& s) const {
  return Json{{"url", base_ + "/podpora/relacia/" + s.key + "?t=" + s.token},
              {"zariadenie", s.zariadenie.value_or("")},
              {"plati", format_time(s.plati)},
              {"signal", true}};
}

// Searches from the newest, so the newest running session of an ID wins.
Instance::Session* Instance::running_locked(const std::string& podpora_id) {
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
    if (it->running() && it->podpora_id == podpora_id) return &*it;
  }
  return nullptr;
}

// Page keys are random, so the first match is the session. A wrong token gives null instead of
// searching further.
Instance::Session* Instance::by_page_locked(const std::string& key, const std::string& t) {
  for (auto& s : sessions_) {
    if (s.key == key) return s.token == t ? &s : nullptr;
  }
  return nullptr;
}

// Listed IDs need their own code; any other ID needs kAnyIdCode. A wrong code answers 404 in both
// cases. For an unlisted ID the device name groups its digits, e.g. "987650001" gives "Počítač
// klienta 987 650 001".
Answer Instance::open_by_code(const Json& body) {
  auto id = text_member(body, "id");
  auto kod = text_member(body, "kod");
  if (!id || !all_digits(*id, 9)) return fail(400, "ID musí mať 9 číslic");
  if (!kod || !all_digits(*kod, 6)) return fail(400, "Kód musí mať 6 číslic");
  std::string zariadenie;
  for (const auto& c : kDemoClients) {
    if (*id == c.id) {
      if (*kod != c.kod) return fail(404, "Klient s týmto ID a kódom nie je pripojený");
      zariadenie = c.zariadenie;
    }
  }
  if (zariadenie.empty()) {
    if (*kod != kAnyIdCode) return fail(404, "Klient s týmto ID a kódom nie je pripojený");
    zariadenie =
        "Počítač klienta " + id->substr(0, 3) + " " + id->substr(3, 3) + " " + id->substr(6);
  }
  std::lock_guard l(lock_);
  // An own running session for this ID is replaced; a foreign one gives 409.
  if (Session* s = running_locked(*id); s && !s->vlastna) {
    return fail(409, "S klientom už pracuje technik " + s->technik.value_or("iný"));
  }
  // A session opened by code starts unconfirmed, until the client allows it or auto-confirmation
  // does.
  return Answer{200, open_response_locked(start_session_locked(*id, zariadenie, false))};
}

// Newest start first, with ties broken by the higher id.
Answer Instance::sessions() {
  std::lock_guard l(lock_);
  refresh_locked();
  std::vector<const Session*> order;
  for (const auto& s : sessions_) order.push_back(&s);
  std::ranges::stable_sort(order, [](const Session* a, const Session* b) {
    return a->zaciatok != b->zaciatok ? a->zaciatok > b->zaciatok : a->id > b->id;
  });
  Json list = Json::array();
  for (const Session* s : order) {
    list.push_back({{"id", s->id},
                    {"podpora_id", s->podpora_id},
                    {"zariadenie", text_or_null(s->zariadenie)},
                    {"technik", text_or_null(s->technik)},
                    {"kto", text_or_null(s->kto)},
                    {"zaciatok", format_time(s->zaciatok)},
                    {"koniec", time_or_null(s->koniec)},
                    {"potvrdene_at", time_or_null(s->potvrdene)},
                    {"dovod", text_or_null(s->dovod)},
                    {"vlastna", s->vlastna}});
  }
  return Answer{200, std::move(list)};
}

// Ends every own running session of the ID and answers 204 then. It answers 403 only when every
// running session of that ID is foreign, and 404 when none runs.
Answer Instance::end_by_technician(const std::string& id) {
  if (!all_digits(id, 9)) return fail(400, "ID musí mať 9 číslic");
  std::lock_guard l(lock_);
  bool ended = false;
  bool foreign = false;
  for (auto& s : sessions_) {
    if (!s.running() || s.podpora_id != id) continue;
    if (!s.vlastna) {
      foreign = true;
      continue;
    }
    s.koniec = now();
    s.dovod = "Ukončené technikom";
    ended = true;
  }
  if (ended) return Answer{204, nullptr};
  if (foreign) return fail(403, "Reláciu vedie iný technik");
  return fail(404, "Relácia s týmto ID nebeží");
}

// A foreign running session answers 404, the same as none.
Answer Instance::reopen(const std::string& id) {
  if (!all_digits(id, 9)) return fail(400, "ID musí mať 9 číslic");
  std::lock_guard l(lock_);
  Session* s = running_locked(id);
  if (!s || !s->vlastna) return fail(404, "Relácia s týmto ID nebeží");
  return Answer{200, open_response_locked(*s)};
}

// "relacia" shows the newest running session of the device's ID, own or foreign.
Answer Instance::devices() {
  std::lock_guard l(lock_);
  refresh_locked();
  Json list = Json::array();
  for (const auto& d : devices_) {
    const Session* s = running_locked(d.podpora_id);
    list.push_back({{"id", d.id},
                    {"podpora_id", d.podpora_id},
                    {"zariadenie", text_or_null(d.zariadenie)},
                    {"online", d.online},
                    {"relacia", s ? Json(s->id) : Json(nullptr)},
                    {"relacia_technik", s ? text_or_null(s->technik) : Json(nullptr)},
                    {"rozsah", d.rozsah},
                    {"firma", text_or_null(d.firma)},
                    {"vlastny", d.vlastny},
                    {"technik", text_or_null(d.technik)},
                    {"posledne_at", time_or_null(d.posledne)},
                    {"smie_pripojit", d.smie_pripojit}});
  }
  return Answer{200, std::move(list)};
}

// Checks run in order: existence (404), permission (403), online (409), foreign session (409).
// Only after that is the last-connected time updated.
Answer Instance::connect_device(std::uint64_t tid) {
  std::lock_guard l(lock_);
  auto it = std::ranges::find(devices_, tid, &Device::id);
  if (it == devices_.end()) return fail(404, "Zariadenie s trvalým prístupom neexistuje");
  if (!it->smie_pripojit) return fail(403, "Na toto zariadenie sa nemôžeš pripojiť");
  if (!it->online) return fail(409, "Zariadenie nie je online");
  if (Session* s = running_locked(it->podpora_id); s && !s->vlastna) {
    return fail(409, "Na zariadení beží relácia technika " + s->technik.value_or("iného"));
  }
  it->posledne = now();
  // Permanent access needs no allowing by the client.
  const Session& s = start_session_locked(it->podpora_id, it->zariadenie.value_or(""), true);
  return Answer{200, open_response_locked(s)};
}

// Running sessions on that device are not touched.
Answer Instance::revoke_device(std::uint64_t tid) {
  std::lock_guard l(lock_);
  auto removed = std::erase_if(devices_, [tid](const Device& d) { return d.id == tid; });
  if (removed == 0) return fail(404, "Zariadenie s trvalým prístupom neexistuje");
  return Answer{200, Json{{"ok", true}}};
}

// No refresh here; an ended session still answers.
std::optional<PageInfo> Instance::page(const std::string& key, const std::string& t) {
  std::lock_guard l(lock_);
  const Session* s = by_page_locked(key, t);
  if (!s) return std::nullopt;
  return PageInfo{s->podpora_id, s->zariadenie.value_or(""), s->technik.value_or("")};
}

// Refresh runs before this poll's time is stored, so the gap since the previous poll decides a
// timeout. The stored time is what refresh_locked compares with page_gone_after.
Answer Instance::page_status(const std::string& key, const std::string& t) {
  std::lock_guard l(lock_);
  refresh_locked();
  Session* s = by_page_locked(key, t);
  if (!s) return fail(404, "Relácia sa nenašla");
  s->page_seen = std::chrono::steady_clock::now();
  return Answer{200, Json{{"bezi", s->running()},
                          {"dovod", s->dovod.value_or("")},
                          {"potvrdene", s->potvrdene.has_value()}}};
}

// Repeating the call on an ended session keeps its earlier reason and answers with it.
Answer Instance::page_end(const std::string& key, const std::string& t) {
  std::lock_guard l(lock_);
  Session* s = by_page_locked(key, t);
  if (!s) return fail(404, "Relácia sa nenašla");
  if (s->running()) {
    s->koniec = now();
    s->dovod = "Ukončené technikom";
  }
  return Answer{200, Json{{"bezi", false}, {"dovod", s->dovod.value_or("")}}};
}

// Ends every running session of the ID, own or foreign, with the client's reason; the ID format is
// not checked.
Answer Instance::client_end(const std::string& id, const std::string& dovod) {
  std::lock_guard l(lock_);
  bool ended = false;
  for (auto& s : sessions_) {
    if (s.running() && s.podpora_id == id) {
      s.koniec = now();
      s.dovod = dovod;
      ended = true;
    }
  }
  if (!ended) return fail(404, "Relácia s týmto ID nebeží");
  return Answer{200, Json{{"ok", true}}};
}

// Only the newest running session; an earlier confirmation time is kept.
Answer Instance::client_confirm(const std::string& id) {
  std::lock_guard l(lock_);
  Session* s = running_locked(id);
  if (!s) return fail(404, "Relácia s týmto ID nebeží");
  if (!s->potvrdene) s->potvrdene = now();
  return Answer{200, Json{{"ok", true}}};
}

}  // namespace kalvano_dev
