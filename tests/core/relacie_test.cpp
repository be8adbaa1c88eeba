// Session commands against a real HTTP server on 127.0.0.1 that records what it receives.
#include "lib/relacie.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/plochy.hpp"
#include "support/answer_server.hpp"
#include "support/test_app.hpp"

namespace {

using json = nlohmann::ordered_json;  // key order is part of the answers
using testing_support::TestApp;
using Instance = testing_support::AnswerServer;

using Command = std::function<vz::Vysledok(vz::Aplikacia&)>;

const std::string kToken(40, 't');
const std::string kSession =
    R"({"url":"https://relacia.example/s/1","zariadenie":"Jana PC","plati":"2026-12-15 22:00:00","signal":true,"navyse":1})";

TEST(Relacie, KeepsOnlyAsciiDigits) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"123 456 789", "123456789"},
      {" 12-34 a56\t", "123456"},
      {"\u0661\u0662\u0663 ４５６ 7", "7"},  // digits of other scripts are dropped
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vz::len_cislice(c.in), c.out) << c.in;
}

TEST(Relacie, BadIdOrCodeFailsBeforeAnyRequest) {
  struct Case {
    const char* name;
    Command call;
    std::string error;
  } cases[] = {
      {"short id", [](auto& a) { return vz::pripoj(a, "12345678", "123456"); }, "ID má 9 číslic"},
      {"id checked first", [](auto& a) { return vz::pripoj(a, "1234567890", "12345"); },
       "ID má 9 číslic"},
      {"foreign digits",
       [](auto& a) {
         return vz::pripoj(a, "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669", "123456");
       },
       "ID má 9 číslic"},
      {"short code", [](auto& a) { return vz::pripoj(a, "123 456 789", "12 345"); },
       "Kód má 6 číslic"},
      {"long code", [](auto& a) { return vz::pripoj(a, "123456789", "1234567"); },
       "Kód má 6 číslic"},
      {"znova", [](auto& a) { return vz::znova(a, "12a"); }, "ID má 9 číslic"},
      {"ukonci", [](auto& a) { return vz::ukonci(a, ""); }, "ID má 9 číslic"},
      {"pripoj_trvaly", [](auto& a) { return vz::pripoj_trvaly(a, 7, "1234567890"); },
       "ID má 9 číslic"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instance server;
    TestApp t;
    t.sign_in(server.url(), kToken);
    auto r = c.call(t.app);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(Relacie, SendsExactRequestsAndAnswers) {
  const json pripojenie = {{"zariadenie", "Jana PC"},
                           {"plati", "2026-12-15 22:00:00"},
                           {"signal", true},
                           {"okno", "plocha-123456789"}};
  struct Case {
    const char* name;
    Command call;
    int status;
    std::string reply;
    std::string method, path, body;
    json result;
  } cases[] = {
      {"pripoj", [](auto& a) { return vz::pripoj(a, " 123 456 789 ", "12 34 56"); }, 200, kSession,
       "POST", "/api/dalmero/podpora", R"({"id":"123456789","kod":"123456"})", pripojenie},
      {"znova", [](auto& a) { return vz::znova(a, "123-456-789"); }, 200, kSession, "POST",
       "/api/dalmero/podpora/123456789/znova", "{}", pripojenie},
      {"pripoj_trvaly",
       [](auto& a) { return vz::pripoj_trvaly(a, 18446744073709551615u, "123 456 789"); }, 201,
       kSession, "POST", "/api/dalmero/podpora/trvale/18446744073709551615/pripoj", "{}",
       pripojenie},
      {"zrus_trvaly", [](auto& a) { return vz::zrus_trvaly(a, 42); }, 200, R"({"ok":true})", "POST",
       "/api/dalmero/podpora/trvale/42/zrus", R"({"dovod":"zrušené technikom v Velmor Zuvevor"})",
       json{{"ok", true}}},
      {"relacie", [](auto& a) { return vz::relacie(a); }, 200, R"([{"id":2,"x":[1]},{"id":1}])",
       "GET", "/api/dalmero/podpora", "", json::parse(R"([{"id":2,"x":[1]},{"id":1}])")},
      {"zariadenia", [](auto& a) { return vz::zariadenia(a); }, 200, R"([{"id":5}])", "GET",
       "/api/dalmero/podpora/trvale", "", json::parse(R"([{"id":5}])")},
      {"ukonci 204", [](auto& a) { return vz::ukonci(a, "123 456 789"); }, 204, "", "DELETE",
       "/api/dalmero/podpora/123456789", "", nullptr},
      {"ukonci ignores the body", [](auto& a) { return vz::ukonci(a, "123456789"); }, 200,
       "not json", "DELETE", "/api/dalmero/podpora/123456789", "", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instance server(c.status, c.reply);
    TestApp t;
    t.sign_in(server.url(), kToken);
    auto r = c.call(t.app);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.result);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    EXPECT_EQ(reqs[0].path, c.path);
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + kToken);
  }
}

TEST(Relacie, FailuresBecomeOneText) {
  const std::string plain500 = "<html>chyba</html>";
  struct Case {
    const char* name;
    Command call;
    bool signed_in;
    int status;
    std::string reply;
    std::string error;  // "" when the command answers an empty array
    std::size_t requests;
    bool keeps_token;
  } cases[] = {
      // Signed out: the POSTs and lists send nothing; the DELETE goes out anyway.
      {"pripoj signed out", [](auto& a) { return vz::pripoj(a, "123456789", "123456"); }, false,
       200, kSession, "Najprv sa prihlás účtom Kalvana", 0, true},
      {"znova signed out", [](auto& a) { return vz::znova(a, "123456789"); }, false, 200, kSession,
       "Najprv sa prihlás účtom Kalvana", 0, true},
      {"pripoj_trvaly signed out", [](auto& a) { return vz::pripoj_trvaly(a, 1, "123456789"); },
       false, 200, kSession, "Najprv sa prihlás účtom Kalvana", 0, true},
      {"zrus_trvaly signed out", [](auto& a) { return vz::zrus_trvaly(a, 1); }, false, 200, "{}",
       "Najprv sa prihlás účtom Kalvana", 0, true},
      {"relacie signed out", [](auto& a) { return vz::relacie(a); }, false, 200, "[1]", "", 0,
       true},
      {"zariadenia signed out", [](auto& a) { return vz::zariadenia(a); }, false, 200, "[1]", "", 0,
       true},
      {"ukonci signed out", [](auto& a) { return vz::ukonci(a, "123456789"); }, false, 401, "",
       "Ukončenie zlyhalo (HTTP 401)", 1, true},
      // 401 signs out, except for ukonci.
      {"pripoj 401", [](auto& a) { return vz::pripoj(a, "123456789", "123456"); }, true, 401,
       R"({"statusMessage":"zlý token"})", "Prihlásenie už neplatí — prihlás sa znova", 1, false},
      {"relacie 401", [](auto& a) { return vz::relacie(a); }, true, 401, "",
       "Prihlásenie už neplatí — prihlás sa znova", 1, false},
      {"ukonci 401", [](auto& a) { return vz::ukonci(a, "123456789"); }, true, 401, "",
       "Ukončenie zlyhalo (HTTP 401)", 1, true},
      // A success without JSON.
      {"pripoj html", [](auto& a) { return vz::pripoj(a, "123456789", "123456"); }, true, 200,
       "<html></html>", "Nezrozumiteľná odpoveď servera", 1, true},
      {"zariadenia html", [](auto& a) { return vz::zariadenia(a); }, true, 200, "<html></html>",
       "Nezrozumiteľná odpoveď servera", 1, true},
      {"zrus_trvaly empty", [](auto& a) { return vz::zrus_trvaly(a, 3); }, true, 200, "",
       "Nezrozumiteľná odpoveď servera", 1, true},
      // The session-open answer without an address.
      {"pripoj without url", [](auto& a) { return vz::pripoj(a, "123456789", "123456"); }, true,
       200, R"({"zariadenie":"PC"})", "Server nevrátil adresu relácie", 1, true},
      // The server's own texts.
      {"pripoj statusMessage", [](auto& a) { return vz::pripoj(a, "123456789", "123456"); }, true,
       409, R"({"statusMessage":"Kód už bol použitý","message":"x"})", "Kód už bol použitý", 1,
       true},
      {"ukonci message", [](auto& a) { return vz::ukonci(a, "123456789"); }, true, 403,
       R"({"message":"Relácia nie je tvoja"})", "Relácia nie je tvoja", 1, true},
      // Fallback texts of each command.
      {"pripoj 500", [](auto& a) { return vz::pripoj(a, "123456789", "123456"); }, true, 500,
       plain500, "Pripojenie sa nepodarilo (HTTP 500)", 1, true},
      {"relacie 500", [](auto& a) { return vz::relacie(a); }, true, 500, plain500,
       "Zoznam relácií sa nenačítal (HTTP 500)", 1, true},
      {"ukonci 500", [](auto& a) { return vz::ukonci(a, "123456789"); }, true, 500, plain500,
       "Ukončenie zlyhalo (HTTP 500)", 1, true},
      {"znova 500", [](auto& a) { return vz::znova(a, "123456789"); }, true, 500, plain500,
       "Znova pripojiť sa nepodarilo (HTTP 500)", 1, true},
      {"zariadenia 500", [](auto& a) { return vz::zariadenia(a); }, true, 500, plain500,
       "Zoznam zariadení sa nenačítal (HTTP 500)", 1, true},
      {"pripoj_trvaly 404", [](auto& a) { return vz::pripoj_trvaly(a, 9, "123456789"); }, true, 404,
       plain500, "Pripojenie sa nepodarilo (HTTP 404)", 1, true},
      {"zrus_trvaly 500", [](auto& a) { return vz::zrus_trvaly(a, 9); }, true, 500, plain500,
       "Zrušenie zlyhalo (HTTP 500)", 1, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instance server(c.status, c.reply);
    TestApp t;
    t.sign_in(server.url(), c.signed_in ? kToken : "");
    auto r = c.call(t.app);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, json::array());
    } else {
      ASSERT_FALSE(r.has_value()) << r->dump();
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(server.requests().size(), c.requests);
    // Without a token the header is "Bearer " (the server drops the trailing blank).
    if (c.requests) {
      EXPECT_EQ(server.requests()[0].header("Authorization"),
                c.signed_in ? "Bearer " + kToken : "Bearer");
    }
    EXPECT_EQ(vz::nast(t.app).token.empty(), !(c.signed_in && c.keeps_token));
    EXPECT_TRUE(t.shell.windows.empty());
  }
}

TEST(Relacie, UnreachableServer) {
  std::string url;
  { url = Instance().url(); }  // stopped: nothing listens there any more
  TestApp t;
  t.sign_in(url, kToken);
  for (auto r : {vz::pripoj(t.app, "123456789", "123456"), vz::relacie(t.app),
                 vz::ukonci(t.app, "123456789")}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Server neodpovedá: ")) << r.error();
  }
}

TEST(Relacie, ZnovaWithAnOpenWindowOnlyShowsIt) {
  for (bool signed_in : {true, false}) {
    SCOPED_TRACE(signed_in);
    Instance server(200, kSession);
    TestApp t;
    t.sign_in(server.url(), signed_in ? kToken : "");
    ASSERT_TRUE(t.shell.create_window({.label = "plocha-123456789"}));
    auto r = vz::znova(t.app, "123 456 789");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->dump(), json({{"zariadenie", nullptr},
                               {"plati", nullptr},
                               {"signal", true},
                               {"okno", "plocha-123456789"}})
                             .dump());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(t.shell.shown, std::vector<std::string>{"plocha-123456789"});
    EXPECT_EQ(t.shell.created.size(), 1u);
  }
}

}  // namespace
