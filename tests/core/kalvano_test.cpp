// Calls to the instance: the outcome mapping, the expired sign-in, request URLs, sign-out.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "lib/kalvano.hpp"
#include "support/test_app.hpp"

using nlohmann::json;
using testing_support::TestApp;

namespace {

const std::string kToken = "tajny-token-kalvano-0123456789abcdef";

struct Zaznam {
  std::string metoda, cesta, autorizacia, typ, telo;
  bool ma_autorizaciu = false;
};

// A stand-in instance on 127.0.0.1 that answers every request with one fixed answer.
class Server {
 public:
  Server() {
    auto h = [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard l(m_);
      zaznamy_.push_back({q.method, q.path, q.get_header_value("Authorization"),
                          q.get_header_value("Content-Type"), q.body,
                          q.has_header("Authorization")});
      r.status = status_;
      if (!telo_.empty()) r.set_content(telo_, "application/json");
    };
    srv_.Get(".*", h);
    srv_.Post(".*", h);
    srv_.Delete(".*", h);
    port = srv_.bind_to_any_port("127.0.0.1");
    vlakno_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~Server() {
    srv_.stop();
    vlakno_.join();
  }
  void odpovedaj(int status, std::string telo) {
    std::lock_guard l(m_);
    status_ = status;
    telo_ = std::move(telo);
  }
  std::string adresa() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::vector<Zaznam> zaznamy() {
    std::lock_guard l(m_);
    return zaznamy_;
  }

  int port = 0;

 private:
  httplib::Server srv_;
  std::thread vlakno_;
  std::mutex m_;
  std::vector<Zaznam> zaznamy_;
  int status_ = 200;
  std::string telo_ = "{}";
};

// A port on 127.0.0.1 where nothing listens.
int zatvoreny_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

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
      {"no server post", "POST", 0, "", std::nullopt, "Server neodpovedá: "},
      {"no server get", "GET", 0, "", std::nullopt, "Server neodpovedá: "},
      {"no server delete", "DELETE", 0, "", std::nullopt, "Server neodpovedá: "},
  };
  Server server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nazov);
    TestApp t;
    server.odpovedaj(c.status, c.telo);
    const std::string adresa =
        c.status ? server.adresa() : "http://127.0.0.1:" + std::to_string(zatvoreny_port());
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

TEST(Kalvano, RequestsCarryTheTokenAndTheBody) {
  Server server;
  TestApp t;
  prihlas_do(t, server.adresa());
  ASSERT_TRUE(vz::post_kalvano(t.app, "/api/dalmero/podpora", {{"id", "123456789"}, {"kod", "Ž"}},
                               "Pripojenie sa nepodarilo"));
  ASSERT_TRUE(vz::get_kalvano(t.app, "/api/dalmero/podpora/trvale", "x"));
  ASSERT_TRUE(vz::delete_kalvano(t.app, "/api/dalmero/podpora/123456789", "x"));
  auto z = server.zaznamy();
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(z[0].metoda, "POST");
  EXPECT_EQ(z[0].cesta, "/api/dalmero/podpora");
  EXPECT_EQ(z[0].autorizacia, "Bearer " + kToken);
  EXPECT_EQ(z[0].typ, "application/json");
  EXPECT_EQ(z[0].telo, R"({"id":"123456789","kod":"Ž"})");
  EXPECT_EQ(z[1].metoda, "GET");
  EXPECT_EQ(z[1].cesta, "/api/dalmero/podpora/trvale");
  EXPECT_EQ(z[1].autorizacia, "Bearer " + kToken);
  EXPECT_EQ(z[2].metoda, "DELETE");
  EXPECT_EQ(z[2].cesta, "/api/dalmero/podpora/123456789");
  EXPECT_EQ(z[2].autorizacia, "Bearer " + kToken);
}

TEST(Kalvano, WithoutTokenPostFailsAndGetIsEmptyButDeleteGoesOut) {
  Server server;
  TestApp t;
  t.sign_in(server.adresa(), "");
  auto p = vz::post_kalvano(t.app, "/api/dalmero/podpora", json::object(), "x");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Najprv sa prihlás účtom Kalvana");
  auto g = vz::get_kalvano(t.app, "/api/dalmero/podpora", "x");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, json::array());
  EXPECT_TRUE(server.zaznamy().empty());

  server.odpovedaj(401, "");
  auto d = vz::delete_kalvano(t.app, "/api/dalmero/podpora/123456789", "Ukončenie zlyhalo");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Ukončenie zlyhalo (HTTP 401)");
  auto z = server.zaznamy();
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].metoda, "DELETE");
  EXPECT_TRUE(t.shell.events.empty());
}

TEST(Kalvano, RequestUrlIsTheBaseAddressFollowedByThePath) {
  Server server;
  const std::pair<std::string, std::string> cases[] = {
      {server.adresa(), "/api/dalmero/podpora"},
      {"  " + server.adresa() + "///  ", "/api/dalmero/podpora"},
      {"\t" + server.adresa() + "/\n", "/api/dalmero/podpora"},
      {server.adresa() + "/pod/cesta/", "/pod/cesta/api/dalmero/podpora"},
  };
  for (const auto& [instancia, cesta] : cases) {
    TestApp t;
    prihlas_do(t, instancia);
    ASSERT_TRUE(vz::get_kalvano(t.app, "/api/dalmero/podpora", "x")) << instancia;
    EXPECT_EQ(server.zaznamy().back().cesta, cesta) << instancia;
  }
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
    Server server;
    server.odpovedaj(c.status, "");
    TestApp t;
    std::string adresa =
        c.server_bezi ? server.adresa() : "http://127.0.0.1:" + std::to_string(zatvoreny_port());
    prihlas_do(t, adresa);
    if (!c.token) {
      std::lock_guard l(t.jadro.nastavenia.zamok);
      t.jadro.nastavenia.hodnota.token.clear();
    }
    vz::odhlas(t.app);

    auto z = server.zaznamy();
    if (c.token && c.server_bezi) {
      ASSERT_EQ(z.size(), 1u);
      EXPECT_EQ(z[0].metoda, "POST");
      EXPECT_EQ(z[0].cesta, "/api/hovory/odhlasit");
      EXPECT_EQ(z[0].autorizacia, "Bearer " + kToken);
      EXPECT_EQ(z[0].telo, "");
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
