// Calls to the instance: the outcome mapping, the expired sign-in, request URLs, sign-out.
#include <gtest/gtest.h>

#include <optional>

#include "build_config.hpp"
#include "lib/kalvano.hpp"
#include "support/answer_server.hpp"
#include "support/test_app.hpp"

using nlohmann::json;
using testing_support::AnswerServer;
using testing_support::closed_port;
using testing_support::TestApp;

namespace {

const std::string kToken = "tajny-token-kalvano-0123456789abcdef";

void prihlas_do(TestApp& t, const std::string& instancia) {
  t.sign_in(instancia, kToken);
  std::lock_guard l(t.jadro.nastavenia.zamok);
  t.jadro.nastavenia.hodnota.nazov_instancie = "Inštancia";
  t.trezor.store(kToken);
}

vz::Vysledok zavolaj(TestApp& t, const std::string& metoda, const std::string& cesta) {
  if (metoda == "POST")
    return vz::post_kalvano(t.app, cesta, {{"id", "123"}}, "Pripojenie sa nepodarilo");
  if (metoda == "GET") return vz::get_kalvano(t.app, cesta, "Zoznam relácií sa nenačítal");
  return vz::delete_kalvano(t.app, cesta, "Ukončenie zlyhalo");
}

// `hlbka` arrays, one inside the other.
std::string hlboke(std::size_t hlbka) {
  return std::string(hlbka, '[') + std::string(hlbka, ']');
}

struct Case {
  const char* nazov;
  const char* metoda;
  int status;  // 0: no server at all
  std::string telo;
  std::optional<json> vysledok;  // success value; nullopt: the error below
  std::string chyba;             // exact, or the prefix when it ends with ": "
  bool odhlasi = false;
};

TEST(Kalvano, OutcomeMapping) {
  const std::string neplatne = "Prihlásenie už neplatí — prihlás sa znova";
  const std::string nezrozumitelna = "Nezrozumiteľná odpoveď servera";
  const Case cases[] = {
      {"2xx object", "POST", 200, R"({"a":[1,"b"]})", json{{"a", {1, "b"}}}, ""},
      {"2xx any JSON", "POST", 201, "[1,2]", json{1, 2}, ""},
      {"2xx list", "GET", 200, R"([{"id":"1"}])", json::parse(R"([{"id":"1"}])"), ""},
      {"2xx empty", "POST", 200, "", std::nullopt, nezrozumitelna},
      {"2xx html", "GET", 200, "<html></html>", std::nullopt, nezrozumitelna},
      {"204 post", "POST", 204, "", std::nullopt, nezrozumitelna},
      {"204 delete", "DELETE", 204, "", json(nullptr), ""},
      {"2xx delete ignores body", "DELETE", 200, "nie json", json(nullptr), ""},
      {"401 post", "POST", 401, R"({"statusMessage":"x"})", std::nullopt, neplatne, true},
      {"401 get", "GET", 401, "", std::nullopt, neplatne, true},
      {"401 delete", "DELETE", 401, R"({"statusMessage":"Neplatný token"})", std::nullopt,
       "Neplatný token"},
      {"401 delete fallback", "DELETE", 401, "", std::nullopt, "Ukončenie zlyhalo (HTTP 401)"},
      {"statusMessage first", "POST", 403, R"({"message":"m","statusMessage":"Zakázané"})",
       std::nullopt, "Zakázané"},
      {"message", "GET", 404, R"({"message":"Nenájdené"})", std::nullopt, "Nenájdené"},
      {"empty statusMessage", "POST", 500, R"({"statusMessage":"","message":"m"})", std::nullopt,
       "Pripojenie sa nepodarilo (HTTP 500)"},
      {"null statusMessage", "POST", 502, R"({"statusMessage":null,"message":"m"})", std::nullopt,
       "Pripojenie sa nepodarilo (HTTP 502)"},
      {"numeric statusMessage", "GET", 500, R"({"statusMessage":7,"message":"m"})", std::nullopt,
       "Zoznam relácií sa nenačítal (HTTP 500)"},
      {"empty message", "DELETE", 409, R"({"message":""})", std::nullopt,
       "Ukončenie zlyhalo (HTTP 409)"},
      {"array", "POST", 400, R"(["Zlé"])", std::nullopt, "Pripojenie sa nepodarilo (HTTP 400)"},
      {"string", "POST", 400, R"("Zlé")", std::nullopt, "Pripojenie sa nepodarilo (HTTP 400)"},
      {"html", "GET", 503, "<html>Chyba</html>", std::nullopt,
       "Zoznam relácií sa nenačítal (HTTP 503)"},
      {"empty", "POST", 500, "", std::nullopt, "Pripojenie sa nepodarilo (HTTP 500)"},
      // Nesting deeper than 64 would exhaust the stack of every walk over the value.
      {"2xx nested 64 deep", "POST", 200, hlboke(64), json::parse(hlboke(64)), ""},
      {"2xx nested 65 deep", "POST", 200, hlboke(65), std::nullopt, nezrozumitelna},
      {"2xx nested 200000 deep", "GET", 200, hlboke(200000), std::nullopt, nezrozumitelna},
      {"failure body nested too deep", "POST", 500,
       R"({"statusMessage":"Zakázané","x":)" + hlboke(65) + "}", std::nullopt,
       "Pripojenie sa nepodarilo (HTTP 500)"},
      {"2xx body over 8 MiB", "GET", 200, "[" + std::string(8 * 1024 * 1024, ' ') + "]",
       std::nullopt, "Server neodpovedá: Odpoveď servera je väčšia ako 8 MiB"},
      {"no server post", "POST", 0, "", std::nullopt, "Server neodpovedá: "},
      {"no server get", "GET", 0, "", std::nullopt, "Server neodpovedá: "},
      {"no server delete", "DELETE", 0, "", std::nullopt, "Server neodpovedá: "},
  };
  AnswerServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nazov);
    TestApp t;
    server.answer(c.status, c.telo);
    const std::string adresa =
        c.status ? server.url() : "http://127.0.0.1:" + std::to_string(closed_port());
    prihlas_do(t, adresa);
    vz::Vysledok v = zavolaj(t, c.metoda, "/api/dalmero/podpora");

    if (c.vysledok) {
      ASSERT_TRUE(v.has_value()) << v.error();
      EXPECT_EQ(*v, *c.vysledok);
    } else if (c.chyba.ends_with(": ")) {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().substr(0, c.chyba.size()), c.chyba);
      EXPECT_GT(v.error().size(), c.chyba.size());
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error(), c.chyba);
    }

    vz::Nastavenia n = vz::nast(t.app);
    EXPECT_EQ(n.instancia, adresa);
    EXPECT_EQ(n.nazov_instancie, "Inštancia");
    if (c.odhlasi) {
      EXPECT_EQ(n.token, "");
      EXPECT_EQ(n.email, "");
      EXPECT_EQ(n.meno, "");
      EXPECT_EQ(t.trezor.read(), std::nullopt);
      ASSERT_EQ(t.shell.events.size(), 1u);
      EXPECT_EQ(t.shell.events[0].name, "stav");
      EXPECT_EQ(t.shell.events[0].payload, "null");
      EXPECT_NE(testing_support::read_file(t.data.path() / "rizozav.uvaz").find("Inštancia"),
                std::string::npos);
    } else {
      EXPECT_EQ(n.token, kToken);
      EXPECT_EQ(n.email, "t@example.org");
      EXPECT_EQ(t.trezor.read(), kToken);
      EXPECT_TRUE(t.shell.events.empty());
    }
  }
}

// A transport failure reads as a short Slovak sentence that names the server; the library's own
// text, with its details, goes to the activity log, never the token.
TEST(Kalvano, TransportFailureIsWordedForTheTechnicianAndLoggedInFull) {
  const std::string port = std::to_string(closed_port());
  for (const char* metoda : {"POST", "GET", "DELETE"}) {
    SCOPED_TRACE(metoda);
    TestApp t;
    prihlas_do(t, "http://127.0.0.1:" + port);
    vz::Vysledok v = zavolaj(t, metoda, "/api/dalmero/podpora");
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), "Server neodpovedá: k serveru 127.0.0.1:" + port + " sa nedá pripojiť");
    const std::string log = testing_support::read_file(t.data.path() / "dennik.log");
    EXPECT_NE(log.find(" sieť: k serveru 127.0.0.1:" + port +
                       " sa nedá pripojiť (Failed to connect to 127.0.0.1 port " + port),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(kToken), std::string::npos);
  }
}

TEST(Kalvano, RequestsCarryTheTokenAndTheBody) {
  AnswerServer server;
  TestApp t;
  prihlas_do(t, server.url());
  ASSERT_TRUE(vz::post_kalvano(t.app, "/api/dalmero/podpora", {{"id", "123456789"}, {"kod", "Ž"}},
                               "Pripojenie sa nepodarilo"));
  ASSERT_TRUE(vz::get_kalvano(t.app, "/api/dalmero/podpora/trvale", "x"));
  ASSERT_TRUE(vz::delete_kalvano(t.app, "/api/dalmero/podpora/123456789", "x"));
  auto z = server.requests();
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(z[0].method, "POST");
  EXPECT_EQ(z[0].path, "/api/dalmero/podpora");
  EXPECT_EQ(z[0].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(z[0].header("Content-Type"), "application/json");
  EXPECT_EQ(z[0].body, R"({"id":"123456789","kod":"Ž"})");
  EXPECT_EQ(z[1].method, "GET");
  EXPECT_EQ(z[1].path, "/api/dalmero/podpora/trvale");
  EXPECT_EQ(z[1].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(z[2].method, "DELETE");
  EXPECT_EQ(z[2].path, "/api/dalmero/podpora/123456789");
  EXPECT_EQ(z[2].header("Authorization"), "Bearer " + kToken);
}

TEST(Kalvano, WithoutTokenPostFailsAndGetIsEmptyButDeleteGoesOut) {
  AnswerServer server;
  TestApp t;
  t.sign_in(server.url(), "");
  auto p = vz::post_kalvano(t.app, "/api/dalmero/podpora", json::object(), "x");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Najprv sa prihlás účtom Kalvana");
  auto g = vz::get_kalvano(t.app, "/api/dalmero/podpora", "x");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, json::array());
  EXPECT_TRUE(server.requests().empty());

  server.answer(401, "");
  auto d = vz::delete_kalvano(t.app, "/api/dalmero/podpora/123456789", "Ukončenie zlyhalo");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Ukončenie zlyhalo (HTTP 401)");
  auto z = server.requests();
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].method, "DELETE");
  EXPECT_TRUE(t.shell.events.empty());
}

TEST(Kalvano, RequestUrlIsTheBaseAddressFollowedByThePath) {
  AnswerServer server;
  const std::pair<std::string, std::string> cases[] = {
      {server.url(), "/api/dalmero/podpora"},
      {"  " + server.url() + "///  ", "/api/dalmero/podpora"},
      {"\t" + server.url() + "/\n", "/api/dalmero/podpora"},
      {server.url() + "/pod/cesta/", "/pod/cesta/api/dalmero/podpora"},
  };
  for (const auto& [instancia, cesta] : cases) {
    TestApp t;
    prihlas_do(t, instancia);
    ASSERT_TRUE(vz::get_kalvano(t.app, "/api/dalmero/podpora", "x")) << instancia;
    EXPECT_EQ(server.requests().back().path, cesta) << instancia;
  }
}

// A stored instance address (an old settings file, one edited by hand) that libcurl would read
// as this server while the login window would read another host: no call sends the token.
TEST(Kalvano, StoredAddressThatReadersDisagreeOnSendsNothing) {
  AnswerServer server;
  const std::string port = std::to_string(server.port());
  const std::string zla = "Zlá adresa inštancie (napr. " + std::string(build::kDefaultInstance) + ")";
  const std::pair<std::string, std::string> cases[] = {
      {"http://ina.example\\@127.0.0.1:" + port,
       "Adresa inštancie nesmie obsahovať meno ani heslo — zadáš ich až v okne prihlásenia"},
      {"http://technik:heslo@127.0.0.1:" + port,
       "Adresa inštancie nesmie obsahovať meno ani heslo — zadáš ich až v okne prihlásenia"},
      {"http://127.1:" + port, zla},
      {"http://127.0.0.1:0" + port, zla},
      {"http://ina.example:" + port, "Inštancia musí byť https (http len localhost pri vývoji)"},
  };
  for (const auto& [instancia, chyba] : cases) {
    SCOPED_TRACE(instancia);
    TestApp t;
    prihlas_do(t, instancia);
    for (const char* metoda : {"POST", "GET", "DELETE"}) {
      auto r = zavolaj(t, metoda, "/api/dalmero/podpora");
      ASSERT_FALSE(r) << metoda;
      EXPECT_EQ(r.error(), chyba) << metoda;
    }
    vz::odhlas(t.app);
    EXPECT_EQ(vz::nast(t.app).token, "");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Kalvano, Odhlas) {
  struct Case {
    const char* nazov;
    bool token;
    bool server_bezi;
    int status;
  };
  const Case cases[] = {
      {"signed in", true, true, 200},
      {"server refuses", true, true, 500},
      {"server down", true, false, 0},
      {"not signed in", false, true, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nazov);
    AnswerServer server;
    server.answer(c.status, "");
    TestApp t;
    std::string adresa =
        c.server_bezi ? server.url() : "http://127.0.0.1:" + std::to_string(closed_port());
    prihlas_do(t, adresa);
    if (!c.token) {
      std::lock_guard l(t.jadro.nastavenia.zamok);
      t.jadro.nastavenia.hodnota.token.clear();
    }
    vz::odhlas(t.app);

    auto z = server.requests();
    if (c.token && c.server_bezi) {
      ASSERT_EQ(z.size(), 1u);
      EXPECT_EQ(z[0].method, "POST");
      EXPECT_EQ(z[0].path, "/api/hovory/odhlasit");
      EXPECT_EQ(z[0].header("Authorization"), "Bearer " + kToken);
      EXPECT_EQ(z[0].body, "");
    } else {
      EXPECT_TRUE(z.empty());
    }
    vz::Nastavenia n = vz::nast(t.app);
    EXPECT_EQ(n.token, "");
    EXPECT_EQ(n.email, "");
    EXPECT_EQ(n.meno, "");
    EXPECT_EQ(n.instancia, adresa);
    EXPECT_EQ(n.nazov_instancie, "Inštancia");
    EXPECT_EQ(t.trezor.read(), std::nullopt);
    ASSERT_EQ(t.shell.events.size(), 1u);
    EXPECT_EQ(t.shell.events[0].name, "stav");
  }
}

}  // namespace
