// Sign-in: the address rules of `prihlas`, the login window, its navigation handler and the
// code exchange against a stand-in token endpoint on 127.0.0.1.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "lib/dennik.hpp"
#include "lib/prihlasenie.hpp"
#include "lib/url.hpp"
#include "support/answer_server.hpp"
#include "support/test_app.hpp"

using nlohmann::json;
using testing_support::AnswerServer;
using testing_support::closed_port;
using testing_support::RecordedEvent;
using testing_support::TestApp;

namespace {

const std::string kStaryToken = "stary-token-ktory-nesmie-uniknut-0123456789";

void nahrad(std::string& s, const std::string& co, const std::string& cim) {
  for (auto i = s.find(co); i != std::string::npos; i = s.find(co, i + cim.size()))
    s.replace(i, co.size(), cim);
}

std::vector<RecordedEvent> udalosti(TestApp& t) {
  std::lock_guard l(t.shell.m);
  return t.shell.events;
}

std::vector<std::string> zavrete(TestApp& t) {
  std::lock_guard l(t.shell.m);
  return t.shell.closed;
}

// The whole content of every file in the data folder, the log included.
std::string subory(const std::filesystem::path& priecinok) {
  std::string out;
  for (auto& e : std::filesystem::recursive_directory_iterator(priecinok))
    if (e.is_regular_file()) out += testing_support::read_file(e.path()) + "\n";
  return out;
}

std::string pocitaj_riadky_dennika() {
  std::string log = testing_support::read_file(vz::subor_dennika());
  std::string out;
  std::size_t zaciatok = 0;
  while (zaciatok < log.size()) {
    auto koniec = log.find('\n', zaciatok);
    std::string riadok = log.substr(zaciatok, koniec - zaciatok);
    out += riadok.substr(riadok.find(' ') + 1) + "|";
    zaciatok = koniec == std::string::npos ? log.size() : koniec + 1;
  }
  return out;
}

// A started sign-in: the login window is open and the pending values are known.
struct Prihlasenie {
  TestApp t;
  std::string adresa;
  std::string state, verifier;
  platform::WindowConfig okno;

  explicit Prihlasenie(const std::string& instancia) : adresa(instancia) {
    t.sign_in(instancia, kStaryToken);
    {
      std::lock_guard l(t.jadro.nastavenia.zamok);
      t.jadro.nastavenia.hodnota.nazov_instancie = "Stará";
    }
    zacni();
  }
  void zacni() {
    auto r = vz::prihlas(t.app, adresa);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    auto w = t.shell.window(vz::kOknoPrihlasenia);
    EXPECT_TRUE(w);
    if (!w) return;
    okno = *w;
    std::lock_guard l(t.jadro.cakajuce_prihlasenie.zamok);
    state = t.jadro.cakajuce_prihlasenie.hodnota->state;
    verifier = t.jadro.cakajuce_prihlasenie.hodnota->code_verifier;
  }
  // Navigates the login window and waits until the sign-in reported and the window closed.
  bool naviguj(const std::string& adresa_navigacie, std::size_t cakane_udalosti) {
    bool povolene = okno.on_navigate(adresa_navigacie);
    EXPECT_TRUE(t.shell.pump_until([&] {
      return udalosti(t).size() >= cakane_udalosti && !zavrete(t).empty();
    })) << adresa_navigacie;
    return povolene;
  }
};

struct NavCase {
  const char* nazov;
  std::string navigacia;  // {CODE}, {STATE} are replaced
  int status;             // of the token endpoint; 0: no server
  std::string telo;       // {TOKEN} is replaced
  std::string chyba;      // "" for success; ends with ": " for a prefix
  bool vymena;            // the exchange request goes out
  std::string email = "", meno = "", nazov_instancie = "";
};

TEST(Prihlasenie, RedirectAndExchange) {
  const std::string kod = "Kod0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXY";
  ASSERT_EQ(kod.size(), 64u);
  const std::string token = "novy-token-" + std::string(29, 'z');  // 40 bytes
  const std::string token32 = std::string(32, 'k');
  const std::string plny =
      R"({"token":"{TOKEN}","pouzivatel":{"email":"jana@example.org","meno":"Jana Nováková"},)"
      R"("instancia":{"nazov":"Kalvano Test"},"iny":1})";
  const std::string cakanie = "Prihlásenie bolo zrušené";
  const std::string nesedi = "Návrat z prihlásenia nesedí (state) — skús znova";
  const std::string chyba_kod = "V návrate chýba kód";
  const std::string bez_tokenu = "Server nevrátil token";
  const std::string ok = "kalvanotechnik://auth?code={CODE}&state={STATE}";

  const NavCase cases[] = {
      {"access_denied", "kalvanotechnik://auth?error=access_denied&state={STATE}", 200, plny,
       cakanie, false},
      {"other error", "kalvanotechnik://auth?error=server_error&error_description=x", 200, plny,
       "Server odmietol: server_error", false},
      {"error encoded", "kalvanotechnik://auth?error=zl%C3%A9+%FF", 200, plny,
       "Server odmietol: zlé \xEF\xBF\xBD", false},
      {"error and code", "kalvanotechnik://auth?code={CODE}&state={STATE}&error=access_denied", 200,
       plny, cakanie, false},
      {"63-byte code", "kalvanotechnik://auth?code={CODE}&state={STATE}", 200, plny, chyba_kod,
       false},
      {"65-byte code", "kalvanotechnik://auth?code={CODE}x&state={STATE}", 200, plny, chyba_kod,
       false},
      {"no code", "kalvanotechnik://auth?state={STATE}", 200, plny, chyba_kod, false},
      {"no state", "kalvanotechnik://auth?code={CODE}", 200, plny, nesedi, false},
      {"other state", "kalvanotechnik://auth?code={CODE}&state=x{STATE}", 200, plny, nesedi, false},
      {"server text", ok, 400, R"({"statusMessage":"Kód vypršal"})", "Kód vypršal", true},
      {"401 fallback", ok, 401, "", "Výmena kódu zlyhala (HTTP 401)", true},
      {"500 html", ok, 500, "<html>Chyba</html>", "Výmena kódu zlyhala (HTTP 500)", true},
      {"31-byte token", ok, 200, R"({"token":")" + std::string(31, 'k') + R"("})", bez_tokenu,
       true},
      {"numeric token", ok, 200, R"({"token":12345678901234567890123456789012345})", bez_tokenu,
       true},
      {"not JSON", ok, 200, "token=" + token, bez_tokenu, true},
      {"array", ok, 200, R"(["{TOKEN}"])", bez_tokenu, true},
      // A body nested deeper than 64 does not parse, so it counts as an empty object.
      {"nested too deep", ok, 200,
       R"({"token":"{TOKEN}","x":)" + std::string(65, '[') + std::string(65, ']') + "}",
       bez_tokenu, true},
      {"no server", ok, 0, "", "Server neodpovedá: ", true},
      {"complete", ok, 200, plny, "", true, "jana@example.org", "Jana Nováková", "Kalvano Test"},
      {"32-byte token, no user, instance as text", ok, 200,
       R"({"token":")" + token32 + R"(","instancia":"Kalvano Text"})", "", true, "", "",
       "Kalvano Text"},
      {"wrong types", ok, 201,
       R"({"token":"{TOKEN}","pouzivatel":{"email":5,"meno":null},)"
       R"("instancia":{"meno":"x"}})",
       "", true},
      {"last occurrence, any case, host and fragment",
       "KalvanoTechnik://iny/cesta?code=kratky&state=zly&code={CODE}&state={STATE}#f", 200, plny,
       "", true, "jana@example.org", "Jana Nováková", "Kalvano Test"},
  };

  AnswerServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nazov);
    std::string telo = c.telo;
    std::string pouzity_token =
        c.nazov == std::string("32-byte token, no user, instance as text") ? token32 : token;
    nahrad(telo, "{TOKEN}", pouzity_token);
    server.answer(c.status, telo);
    std::size_t pred = server.requests().size();

    Prihlasenie p(c.status ? server.url() : "http://127.0.0.1:" + std::to_string(closed_port()));
    std::string kod_pripadu = c.nazov == std::string("63-byte code") ? kod.substr(1) : kod;
    std::string navigacia = c.navigacia;
    nahrad(navigacia, "{CODE}", kod_pripadu);
    nahrad(navigacia, "{STATE}", p.state);

    bool uspech = c.chyba.empty();
    EXPECT_FALSE(p.naviguj(navigacia, uspech ? 3 : 2));
    EXPECT_EQ(zavrete(p.t), std::vector<std::string>{vz::kOknoPrihlasenia});

    auto u = udalosti(p.t);
    ASSERT_EQ(u.size(), uspech ? 3u : 2u);
    EXPECT_EQ(u[0].name, "stav");  // from prihlas
    vz::Nastavenia n = vz::nast(p.t.app);
    std::string log = pocitaj_riadky_dennika();
    std::string otvorene = "prihlásenie: otvorené okno na " + p.adresa + "|";
    if (uspech) {
      EXPECT_EQ(u[1].name, "stav");
      EXPECT_EQ(u[2].name, "prihlasenie_hotove");
      EXPECT_EQ(u[2].payload, "null");
      EXPECT_EQ(n.token, pouzity_token);
      EXPECT_EQ(p.t.trezor.read(), pouzity_token);
      EXPECT_EQ(n.email, c.email);
      EXPECT_EQ(n.meno, c.meno);
      EXPECT_EQ(n.nazov_instancie, c.nazov_instancie);
      EXPECT_EQ(log, otvorene + "prihlásenie: hotovo|");
    } else {
      EXPECT_EQ(u[1].name, "prihlasenie_chyba");
      std::string text = json::parse(u[1].payload).get<std::string>();
      if (c.chyba.ends_with(": ")) {
        EXPECT_EQ(text.substr(0, c.chyba.size()), c.chyba);
        EXPECT_GT(text.size(), c.chyba.size());
      } else {
        EXPECT_EQ(text, c.chyba);
      }
      EXPECT_EQ(n.token, kStaryToken);
      EXPECT_EQ(n.email, "t@example.org");
      EXPECT_EQ(n.meno, "Technik");
      EXPECT_EQ(n.nazov_instancie, "Stará");
      if (c.status) {
        EXPECT_EQ(log, otvorene);
      } else {
        EXPECT_TRUE(log.starts_with(otvorene + "sieť: k serveru 127.0.0.1:")) << log;
      }
    }
    EXPECT_EQ(n.instancia, p.adresa);

    auto z = server.requests();
    if (c.vymena && c.status) {
      ASSERT_EQ(z.size(), pred + 1);
      EXPECT_EQ(z.back().path, "/api/mobil/token");
      EXPECT_FALSE(z.back().has_header("Authorization"));
      EXPECT_EQ(json::parse(z.back().body), (json{{"code", kod},
                                                  {"code_verifier", p.verifier},
                                                  {"redirect_uri", "kalvanotechnik://auth"}}));
    } else {
      EXPECT_EQ(z.size(), pred);
    }

    // No secret in a file, the log or an event.
    std::string stopy = subory(p.t.data.path());
    for (auto& e : u) stopy += e.name + " " + e.payload + "\n";
    for (const std::string& tajomstvo :
         {kod, kod_pripadu, p.state, p.verifier, kStaryToken, pouzity_token}) {
      EXPECT_EQ(stopy.find(tajomstvo), std::string::npos) << tajomstvo;
    }
  }
}

TEST(Prihlasenie, OtherNavigationsLoadAsUsual) {
  TestApp t;
  ASSERT_TRUE(vz::prihlas(t.app, "https://kalvano.example"));
  auto okno = t.shell.window(vz::kOknoPrihlasenia);
  ASSERT_TRUE(okno && okno->on_navigate);
  for (const char* adresa :
       {"https://kalvano.example/mobil/prihlasenie?state=x", "https://ine.example/sso?code=abc",
        "about:blank", "kalvanotechnikx://auth?error=access_denied",
        "data:text/html,kalvanotechnik://auth?error=x", "http://127.0.0.1:1/"}) {
    EXPECT_TRUE(okno->on_navigate(adresa)) << adresa;
  }
  EXPECT_EQ(udalosti(t).size(), 1u);  // only the stav of prihlas
}

TEST(Prihlasenie, PendingSignInServesOneExchange) {
  AnswerServer server;
  const std::string token = std::string(48, 'T');
  server.answer(200, R"({"token":")" + token + R"("})");
  const std::string kod(64, 'c');
  const std::string uz_nebezi = "Prihlásenie už nebeží — skús znova";

  auto chyby = [](TestApp& t) {
    std::vector<std::string> out;
    for (auto& e : t.shell.events_named("prihlasenie_chyba"))
      out.push_back(json::parse(e.payload).get<std::string>());
    return out;
  };

  {
    SCOPED_TRACE("a redirect without state uses the pending sign-in up");
    Prihlasenie p(server.url());
    p.naviguj("kalvanotechnik://auth?code=" + kod, 2);
    p.naviguj("kalvanotechnik://auth?code=" + kod + "&state=" + p.state, 3);
    EXPECT_EQ(chyby(p.t), (std::vector<std::string>{
                              "Návrat z prihlásenia nesedí (state) — skús znova", uz_nebezi}));
    EXPECT_EQ(vz::nast(p.t.app).token, kStaryToken);
  }
  {
    SCOPED_TRACE("a replayed redirect after success");
    Prihlasenie p(server.url());
    std::string redirect = "kalvanotechnik://auth?code=" + kod + "&state=" + p.state;
    p.naviguj(redirect, 3);
    p.naviguj(redirect, 4);
    EXPECT_EQ(p.t.shell.events_named("prihlasenie_hotove").size(), 1u);
    EXPECT_EQ(chyby(p.t), std::vector<std::string>{uz_nebezi});
    EXPECT_EQ(vz::nast(p.t.app).token, token);
  }
  {
    SCOPED_TRACE("no sign-in was started");
    TestApp t;
    vz::vymen_kod(t.app, kod, "s");
    EXPECT_EQ(chyby(t), std::vector<std::string>{uz_nebezi});
  }
  {
    SCOPED_TRACE("prihlas twice replaces the window and the pending sign-in");
    Prihlasenie p(server.url());
    std::string prvy_state = p.state;
    p.zacni();
    EXPECT_NE(p.state, prvy_state);
    EXPECT_EQ(p.t.shell.destroyed, std::vector<std::string>{vz::kOknoPrihlasenia});
    EXPECT_EQ(p.t.shell.created.size(), 2u);
    EXPECT_EQ(p.t.shell.labels(), std::vector<std::string>{vz::kOknoPrihlasenia});
    p.naviguj("kalvanotechnik://auth?code=" + kod + "&state=" + prvy_state, 3);
    EXPECT_EQ(chyby(p.t),
              std::vector<std::string>{"Návrat z prihlásenia nesedí (state) — skús znova"});
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

struct AdresaCase {
  std::optional<std::string> zadana;
  std::string ulozena;  // instancia stored before
  std::string adresa;   // stored and used afterwards; "" when prihlas fails
  std::string chyba;
  std::string okno = "";  // the login page's base when it differs from the stored text
};

TEST(Prihlasenie, AddressRules) {
  const std::string predvolena = build::kDefaultInstance;
  const std::string zla = "Zlá adresa inštancie (napr. " + predvolena + ")";
  const std::string https = "Inštancia musí byť https (http len localhost pri vývoji)";
  const std::string udaje =
      "Adresa inštancie nesmie obsahovať meno ani heslo — zadáš ich až v okne prihlásenia";
  const AdresaCase cases[] = {
      {"https://kalvano.example", "", "https://kalvano.example", ""},
      {"  https://k.example/// ", "", "https://k.example", ""},
      {"\xC2\xA0\thttps://k.example/\xE3\x80\x80", "", "https://k.example", ""},
      {std::nullopt, " https://ulozena.example/ ", "https://ulozena.example", ""},
      {" / ", "https://ulozena.example", "https://ulozena.example", ""},
      {"", "", predvolena, ""},
      {std::nullopt, "", predvolena, ""},
      {"https://k.example/pod/cesta/", "", "https://k.example/pod/cesta", ""},
      {"http://localhost:8080", "", "http://localhost:8080", ""},
      {"http://127.0.0.1:9", "", "http://127.0.0.1:9", ""},
      {"HTTPS://K.Example:443", "", "HTTPS://K.Example:443", "", "https://k.example"},
      {"kalvano.example", "", "", zla},
      {"localhost:8080", "", "", https},
      {"https://k.example:99999", "", "", zla},
      {"ftp://kalvano.example", "", "", https},
      {"http://kalvano.example", "", "", https},
      {"http://127.0.0.2", "", "", https},
      {"http://localhost.example", "", "", https},
      // A user name or password never reaches the settings, the log or a request.
      {"http://localhost@k.example", "", "", udaje},
      {"https://technik:tajne-heslo@k.example", "", "", udaje},
      {"https://technik@k.example/", "https://ulozena.example", "", udaje},
      // Addresses that libcurl and the URL standard read as different hosts.
      {"http://k.example\\@localhost:8080", "", "", udaje},
      {"http://k.example\\.localhost:8080", "", "", zla},
      {"http://127.1:8080", "", "", zla},
      {"http://localhost.:8080", "", "", zla},
      {"https://k.example:080", "", "", zla},
      {"https://xn--k.example", "", "", zla},
      {"https://ké.example", "", "", zla},
      // Paths are appended to the base.
      {"https://k.example/?x=1", "", "", zla},
      {"https://k.example#f", "", "", zla},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zadana.value_or("<none>") + " / " + c.ulozena);
    TestApp t;
    {
      std::lock_guard l(t.jadro.nastavenia.zamok);
      t.jadro.nastavenia.hodnota.instancia = c.ulozena;
    }
    auto r = vz::prihlas(t.app, c.zadana);
    bool pending;
    {
      std::lock_guard l(t.jadro.cakajuce_prihlasenie.zamok);
      pending = t.jadro.cakajuce_prihlasenie.hodnota.has_value();
    }
    if (!c.chyba.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.chyba);
      EXPECT_TRUE(t.shell.created.empty());
      EXPECT_TRUE(t.shell.events.empty());
      EXPECT_FALSE(pending);
      EXPECT_EQ(vz::nast(t.app).instancia, c.ulozena);
      EXPECT_FALSE(std::filesystem::exists(vz::subor_dennika()));
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(pending);
    EXPECT_EQ(vz::nast(t.app).instancia, c.adresa);
    EXPECT_NE(testing_support::read_file(vz::subor()).find(c.adresa), std::string::npos);
    ASSERT_EQ(t.shell.events.size(), 1u);
    EXPECT_EQ(t.shell.events[0].name, "stav");
    ASSERT_EQ(t.shell.created.size(), 1u);
    const auto& w = t.shell.created[0];
    EXPECT_EQ(w.label, "prihlasenie");
    EXPECT_EQ(w.title, "Prihlásenie do Kalvana");
    EXPECT_EQ(w.width, 520);
    EXPECT_EQ(w.height, 720);
    EXPECT_EQ(w.min_width, 0);
    EXPECT_EQ(w.min_height, 0);
    EXPECT_EQ(w.init_script, "");
    EXPECT_EQ(w.transient_for, "main");
    EXPECT_TRUE(w.on_navigate);
    const std::string okno = c.okno.empty() ? c.adresa : c.okno;
    EXPECT_EQ(w.url.substr(0, okno.size() + 20), okno + "/mobil/prihlasenie?r");
    EXPECT_EQ(pocitaj_riadky_dennika(), "prihlásenie: otvorené okno na " + c.adresa + "|");
  }
}

TEST(Prihlasenie, WindowThatCannotOpen) {
  TestApp t;
  t.shell.fail_create = "žiadny displej";
  auto r = vz::prihlas(t.app, "https://k.example/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Okno prihlásenia sa neotvorilo: žiadny displej");
  // The address and the pending sign-in stay; nothing is logged.
  EXPECT_EQ(vz::nast(t.app).instancia, "https://k.example");
  std::lock_guard l(t.jadro.cakajuce_prihlasenie.zamok);
  EXPECT_TRUE(t.jadro.cakajuce_prihlasenie.hodnota.has_value());
  EXPECT_FALSE(std::filesystem::exists(vz::subor_dennika()));
}

}  // namespace
