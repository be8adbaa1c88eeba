// The stand-in instance over real HTTP on 127.0.0.1: sign-in with PKCE, token checks, the session
// lifecycle seen by the technician and by the session page, and the test hooks.
#include <chrono>
#include <regex>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "instance.hpp"
#include "server.hpp"

namespace {

using kalvano_dev::Json;

// POSTs a form and answers the Location header as sent: httplib's client decodes header values.
std::string raw_location(const std::string& url, const std::string& form) {
  // libcurl does not follow redirects unless asked, so the header callback sees the first
  // response's Location as sent; setting POSTFIELDS makes the request a POST carrying the form as
  // its body.
  std::string location;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &location);
  curl_easy_setopt(
      c, CURLOPT_HEADERFUNCTION, +[](char* p, size_t, size_t n, void* out) -> size_t {
        std::string line(p, n);
        // The substring drops the 10-character prefix and the trailing CR LF: for the line
        // "Location: ab" plus CR LF, the last non-CR/LF index is 11, so 11 - 9 = 2 characters,
        // "ab", are kept.
        if (line.starts_with("Location: ")) {
          *static_cast<std::string*>(out) = line.substr(10, line.find_last_not_of("\r\n") - 9);
        }
        return n;
      });
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  // The result is empty if the response had no Location header, as with a refused form.
  return location;
}

struct KalvanoDev : ::testing::Test {
  // Members are initialised in declaration order, so the server exists before start(0) returns the
  // port it actually uses, and the client is built only once that port is known.
  kalvano_dev::Server server{kalvano_dev::Options{.auto_confirm = false}};
  int port = server.start(0);
  httplib::Client cli{"127.0.0.1", port};

  // Parsing with exceptions off turns a body that is not JSON into a non-object value, so message
  // answers an empty string instead of throwing.
  static Json json(const httplib::Result& r) { return Json::parse(r->body, nullptr, false); }
  static std::string message(const httplib::Result& r) {
    Json j = json(r);
    return j.is_object() ? j.value("statusMessage", "") : "";
  }
  static httplib::Headers bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
  }
  // Without a token, no Authorization header is sent at all, rather than an empty bearer.
  httplib::Result post(const std::string& path, const Json& body, const std::string& token = "") {
    return cli.Post(path, token.empty() ? httplib::Headers{} : bearer(token), body.dump(),
                    "application/json");
  }

  // Shows the sign-in page and presses a button; answers the redirect address.
  std::string sign_in_redirect(const std::string& challenge, const std::string& state,
                               const std::string& volba = "povolit") {
    auto page = cli.Get("/mobil/prihlasenie",
                        httplib::Params{{"redirect_uri", "kalvanotechnik://auth"},
                                        {"state", state},
                                        {"code_challenge", challenge},
                                        {"code_challenge_method", "S256"},
                                        {"zariadenie", "Velmor Zuvevor (Mac)"},
                                        {"platforma", "mac"}},
                        httplib::Headers{});
    EXPECT_EQ(page->status, 200);
    std::smatch m;
    // The page's hidden ziadost field identifies this pending sign-in, and posting it back with
    // volba answers it; a missing form means the page refused the request.
    if (!std::regex_search(page->body, m, std::regex(R"(name="ziadost" value="([^"]+)\")"))) {
      ADD_FAILURE() << "no form on the sign-in page";
      return "";
    }
    // Going through raw_location checks percent-encoding as the server wrote it, for example the
    // state a+b/c= sent back as a%2Bb%2Fc%3D.
    return raw_location(server.base_url() + "/mobil/prihlasenie/povolit",
                        "ziadost=" + m[1].str() + "&volba=" + volba);
  }

  // A fresh authorization code for the verifier.
  std::string code_for(const std::string& verifier) {
    const std::string to = sign_in_redirect(kalvano_dev::pkce_challenge(verifier), "s");
    std::smatch m;
    // The code is 64 characters of letters, digits, _ and -, followed by & because the state comes
    // after it.
    std::regex_search(to, m, std::regex("code=([A-Za-z0-9_-]{64})&"));
    return m[1];
  }
};

TEST_F(KalvanoDev, SignInRoundTripAndRefusedExchanges) {
  // The verifier is random, and only its S256 challenge goes to the sign-in page; the exchange
  // must later present the verifier itself.
  const std::string verifier = kalvano_dev::random_token(64);
  const std::string to = sign_in_redirect(kalvano_dev::pkce_challenge(verifier), "a+b/c=");
  ASSERT_TRUE(std::regex_match(
      to, std::regex("kalvanotechnik://auth\\?code=[A-Za-z0-9_-]{64}&state=a%2Bb%2Fc%3D")))
      << to;
  const std::string code = to.substr(to.find("code=") + 5, 64);

  const Json exchange{
      {"code", code}, {"code_verifier", verifier}, {"redirect_uri", "kalvanotechnik://auth"}};
  // Exchanging the code with the matching verifier and redirect address yields a token of at least
  // 48 characters that the technician endpoints accept.
  auto ok = post("/api/mobil/token", exchange);
  ASSERT_EQ(ok->status, 200);
  const Json answer = json(ok);
  const std::string token = answer["token"];
  EXPECT_GE(token.size(), 48u);
  EXPECT_EQ(answer["pouzivatel"],
            (Json{{"email", "jana@kalvano.example"}, {"meno", "Jana Nováková"}}));
  EXPECT_EQ(answer["instancia"]["nazov"], "Kalvano (lokálna inštancia)");
  EXPECT_EQ(cli.Get("/api/dalmero/podpora", bearer(token))->status, 200);

  // The same exchange a second time is refused with 400, so a code is good for one exchange only.
  auto replay = post("/api/mobil/token", exchange);
  EXPECT_EQ(replay->status, 400);
  EXPECT_EQ(message(replay), "Kód už bol použitý");

  struct Case {
    const char* name;
    std::string code, verifier, redirect, expected;
  };
  // Each case takes a fresh code via code_for, so exactly one field of its exchange is wrong and
  // that field alone decides the message.
  const Case cases[] = {
      {"wrong verifier", code_for(verifier), kalvano_dev::random_token(64), "kalvanotechnik://auth",
       "Overenie kódu (PKCE) zlyhalo"},
      {"wrong redirect", code_for(verifier), verifier, "kalvanotechnik://inde",
       "redirect_uri nesedí"},
      {"unknown code", std::string(64, 'x'), verifier, "kalvanotechnik://auth", "Neplatný kód"},
  };
  for (const auto& c : cases) {
    auto r = post("/api/mobil/token",
                  {{"code", c.code}, {"code_verifier", c.verifier}, {"redirect_uri", c.redirect}});
    EXPECT_EQ(r->status, 400) << c.name;
    EXPECT_EQ(message(r), c.expected) << c.name;
  }

  // Refusing on the sign-in page redirects with error=access_denied and the state, but with no
  // code.
  EXPECT_EQ(sign_in_redirect(kalvano_dev::pkce_challenge(verifier), "s2", "zamietnut"),
            "kalvanotechnik://auth?error=access_denied&state=s2");

  // Signing out revokes the token.
  EXPECT_EQ(cli.Post("/api/hovory/odhlasit", bearer(token), "", "application/json")->status, 200);
  EXPECT_EQ(cli.Get("/api/dalmero/podpora", bearer(token))->status, 401);
}

TEST_F(KalvanoDev, SignInPageRefusesBadRequests) {
  const std::string challenge = kalvano_dev::pkce_challenge("v");
  // A redirect address outside the app's own scheme, the plain challenge method and a missing
  // challenge are each refused with 400 and no form.
  const httplib::Params cases[] = {
      {{"redirect_uri", "https://utocnik.example/"},
       {"state", "s"},
       {"code_challenge", challenge},
       {"code_challenge_method", "S256"}},
      {{"redirect_uri", "kalvanotechnik://auth"},
       {"state", "s"},
       {"code_challenge", challenge},
       {"code_challenge_method", "plain"}},
      {{"redirect_uri", "kalvanotechnik://auth"},
       {"state", "s"},
       {"code_challenge_method", "S256"}},
  };
  for (const auto& params : cases) {
    auto r = cli.Get("/mobil/prihlasenie", params, httplib::Headers{});
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_EQ(r->body.find("name=\"ziadost\""), std::string::npos);
  }
  // An unknown ziadost value gets 400 without Location, so nothing is redirected for it.
  auto stale = cli.Post("/mobil/prihlasenie/povolit",
                        httplib::Params{{"ziadost", "nic"}, {"volba", "povolit"}});
  EXPECT_EQ(stale->status, 400);
  EXPECT_FALSE(stale->has_header("Location"));
}

TEST_F(KalvanoDev, TechnicianEndpointsNeedAKnownToken) {
  struct Case {
    const char* method;
    const char* path;
  };
  const Case cases[] = {
      {"GET", "/api/dalmero/podpora"},
      {"POST", "/api/dalmero/podpora"},
      {"DELETE", "/api/dalmero/podpora/314159265"},
      {"POST", "/api/dalmero/podpora/314159265/znova"},
      {"GET", "/api/dalmero/podpora/trvale"},
      {"POST", "/api/dalmero/podpora/trvale/4101/pripoj"},
      {"POST", "/api/dalmero/podpora/trvale/4101/zrus"},
      {"POST", "/api/hovory/odhlasit"},
  };
  // Each endpoint is tried with no Authorization header and with an unknown token, and non-GET
  // requests carry a body that would otherwise be valid, so only the token can cause the 401.
  for (const std::string token : {"", "neznamy-token-0123456789abcdefghijklmnop"}) {
    const httplib::Headers h = token.empty() ? httplib::Headers{} : bearer(token);
    for (const auto& c : cases) {
      httplib::Request req;
      req.method = c.method;
      req.path = c.path;
      req.headers = h;
      if (req.method != "GET") req.body = R"({"id":"123456789","kod":"123456"})";
      auto r = cli.send(req);
      EXPECT_EQ(r->status, 401) << c.method << ' ' << c.path;
      EXPECT_EQ(message(r), "Neplatné prihlásenie") << c.path;
    }
  }
  // Nothing changed: the seeded running session still runs.
  const std::string token = server.add_token();
  // 204 is what DELETE answers for a running session; on an ended one the same call gives 404, as
  // SessionLifecycle shows.
  EXPECT_EQ(cli.Delete("/api/dalmero/podpora/314159265", bearer(token))->status, 204);
}

TEST_F(KalvanoDev, SessionLifecycle) {
  const std::string token = server.add_token();
  // The right ID with the wrong code counts as no connected client, giving 404.
  auto wrong = post("/api/dalmero/podpora", {{"id", "123456789"}, {"kod", "111111"}}, token);
  EXPECT_EQ(wrong->status, 404);
  EXPECT_EQ(message(wrong), "Klient s týmto ID a kódom nie je pripojený");

  auto opened = post("/api/dalmero/podpora", {{"id", "123456789"}, {"kod", "123456"}}, token);
  ASSERT_EQ(opened->status, 200);
  const Json open = json(opened);
  EXPECT_EQ(open["zariadenie"], "Kancelária – PC Marta");
  EXPECT_EQ(open["signal"], true);
  EXPECT_TRUE(std::regex_match(open["plati"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  const std::string url = open["url"];
  const std::string prefix = server.base_url() + "/podpora/relacia/";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  // The URL splits into the session path as key and its query, including the leading ?, as t; the
  // status and end requests use key plus a suffix plus t.
  const std::string page = url.substr(server.base_url().size());  // path and query
  const std::string key = page.substr(0, page.find('?'));
  const std::string t = page.substr(page.find('?'));

  auto html = cli.Get(page);
  ASSERT_EQ(html->status, 200);
  EXPECT_NE(html->body.find(R"(<div id="koniecOkno" hidden>)"), std::string::npos);
  EXPECT_NE(html->body.find(R"(<span id="koniecDovod"></span>)"), std::string::npos);
  // The session page needs its own t; any other value gets 404.
  EXPECT_EQ(cli.Get(key + "?t=zly")->status, 404);

  // newest reads the first entry of the technician's list, which after each open is the session
  // just opened.
  auto newest = [&] { return json(cli.Get("/api/dalmero/podpora", bearer(token)))[0]; };
  Json s = newest();
  EXPECT_EQ(s["podpora_id"], "123456789");
  EXPECT_TRUE(s["koniec"].is_null());
  EXPECT_TRUE(s["potvrdene_at"].is_null());
  EXPECT_EQ(s["vlastna"], true);

  // The /__test/ hooks confirm or end a session the way the client side would, and the page's
  // status request then reports the change.
  EXPECT_EQ(cli.Post("/__test/potvrd", R"({"id":"123456789"})", "application/json")->status, 200);
  EXPECT_EQ(json(cli.Get(key + "/stav" + t)),
            (Json{{"bezi", true}, {"dovod", ""}, {"potvrdene", true}}));
  // Asking again for a running session answers the same URL rather than a new session.
  auto again = post("/api/dalmero/podpora/123456789/znova", Json::object(), token);
  EXPECT_EQ(json(again)["url"], url);

  EXPECT_EQ(cli.Post("/__test/ukonci", R"({"id":"123456789","dovod":"Klient ukončil reláciu"})",
                     "application/json")
                ->status,
            200);
  EXPECT_EQ(json(cli.Get(key + "/stav" + t)),
            (Json{{"bezi", false}, {"dovod", "Klient ukončil reláciu"}, {"potvrdene", true}}));
  // Once ended, the list shows an end time, the confirmation time and the reason given.
  s = newest();
  EXPECT_FALSE(s["koniec"].is_null());
  EXPECT_FALSE(s["potvrdene_at"].is_null());
  EXPECT_EQ(s["dovod"], "Klient ukončil reláciu");

  // An ended session can be neither ended nor reopened; both calls give 404.
  EXPECT_EQ(cli.Delete("/api/dalmero/podpora/123456789", bearer(token))->status, 404);
  EXPECT_EQ(post("/api/dalmero/podpora/123456789/znova", Json::object(), token)->status, 404);

  // Ended by the technician, from the list or from the session page.
  post("/api/dalmero/podpora", {{"id", "123456789"}, {"kod", "123456"}}, token);
  auto ended = cli.Delete("/api/dalmero/podpora/123456789", bearer(token));
  EXPECT_EQ(ended->status, 204);
  EXPECT_TRUE(ended->body.empty());
  EXPECT_EQ(newest()["dovod"], "Ukončené technikom");
  // A second session, ended from its page by POST to key/ukoncit plus its t, gets the same reason
  // as one ended from the list.
  const std::string other =
      json(post("/api/dalmero/podpora", {{"id", "555666777"}, {"kod", "000000"}}, token))["url"];
  const std::string other_page = other.substr(server.base_url().size());
  const std::string other_key = other_page.substr(0, other_page.find('?'));
  cli.Post(other_key + "/ukoncit" + other_page.substr(other_page.find('?')), "",
           "application/json");
  EXPECT_EQ(newest()["dovod"], "Ukončené technikom");
  EXPECT_FALSE(newest()["koniec"].is_null());

  // Another technician's session is not ours to end.
  EXPECT_EQ(cli.Delete("/api/dalmero/podpora/112233445", bearer(token))->status, 403);
}

// A session ends once its page has gone silent, as a real server notices a closed window; a
// session whose page never asked is left alone. The limits are the two extremes, so that the
// outcome does not depend on how fast the test runs.
TEST(KalvanoDevPage, SilentPageEndsItsSession) {
  // With a limit of zero, the list fetched right after the one status request already shows the
  // session ended with the page-closed reason; an hour-long limit, or a page that never asked,
  // leaves it running with a null reason.
  struct Case {
    const char* name;
    std::chrono::milliseconds gone_after;
    bool page_asks;
    bool running;
  } cases[] = {
      {"page asked, then silent", std::chrono::milliseconds(0), true, false},
      {"page asked, still within the limit", std::chrono::hours(1), true, true},
      {"page never asked", std::chrono::milliseconds(0), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, since page_gone_after is fixed when the server is built.
    kalvano_dev::Server server{{.auto_confirm = false, .page_gone_after = c.gone_after}};
    httplib::Client cli{"127.0.0.1", server.start(0)};
    const httplib::Headers auth{{"Authorization", "Bearer " + server.add_token()}};
    auto opened = cli.Post("/api/dalmero/podpora", auth, R"({"id":"123456789","kod":"123456"})",
                           "application/json");
    ASSERT_EQ(opened->status, 200);
    const std::string url = Json::parse(opened->body)["url"];
    const std::string page = url.substr(server.base_url().size());
    const std::string key = page.substr(0, page.find('?'));
    if (c.page_asks) {
      auto asked = cli.Get(key + "/stav" + page.substr(page.find('?')));
      EXPECT_EQ(Json::parse(asked->body)["bezi"], true);
    }
    const Json newest = Json::parse(cli.Get("/api/dalmero/podpora", auth)->body)[0];
    EXPECT_EQ(newest["podpora_id"], "123456789");
    EXPECT_EQ(newest["koniec"].is_null(), c.running) << newest.dump();
    EXPECT_EQ(newest["dovod"], c.running ? Json(nullptr) : Json("Technik zavrel okno relácie"));
  }
}

TEST_F(KalvanoDev, PermanentAccessDevices) {
  const std::string token = server.add_token();
  struct Case {
    int tid;
    int status;
  };
  // Only device 4101 connects; 4102, 4103 and the unknown 9 are refused with 409, 403 and 404.
  for (const auto& [tid, status] :
       {Case{4101, 200}, Case{4102, 409}, Case{4103, 403}, Case{9, 404}}) {
    auto r = post("/api/dalmero/podpora/trvale/" + std::to_string(tid) + "/pripoj", Json::object(),
                  token);
    EXPECT_EQ(r->status, status) << tid;
  }
  auto devices = [&] { return json(cli.Get("/api/dalmero/podpora/trvale", bearer(token))); };
  EXPECT_EQ(devices()[0]["id"], 4101);
  EXPECT_FALSE(devices()[0]["relacia"].is_null());

  // Revoking with a reason answers {"ok":true} and drops 4101 from the list, so revoking it again
  // finds nothing and gives 404.
  auto revoked = post("/api/dalmero/podpora/trvale/4101/zrus", {{"dovod", "zrušené"}}, token);
  EXPECT_EQ(json(revoked), (Json{{"ok", true}}));
  for (const auto& d : devices()) EXPECT_NE(d["id"], 4101);
  EXPECT_EQ(post("/api/dalmero/podpora/trvale/4101/zrus", Json::object(), token)->status, 404);
}

TEST_F(KalvanoDev, HooksOverrideAnswersAndRequestsAreRecorded) {
  const std::string token = server.add_token();
  // The hook matches method and path, answers with the given status and JSON body, and with times
  // 1 answers only once, after which the real handler serves the same request.
  const Json hook{{"method", "get"},
                  {"path", "/api/dalmero/podpora"},
                  {"status", 503},
                  {"body", {{"statusMessage", "Údržba"}}},
                  {"times", 1}};
  ASSERT_EQ(cli.Post("/__test/hook", hook.dump(), "application/json")->status, 200);
  auto hooked = cli.Get("/api/dalmero/podpora", bearer(token));
  EXPECT_EQ(hooked->status, 503);
  EXPECT_EQ(message(hooked), "Údržba");
  EXPECT_EQ(cli.Get("/api/dalmero/podpora", bearer(token))->status, 200);  // used up

  // A text body and a prefix path, until cleared; hooks come before the token check.
  cli.Post("/__test/hook", R"({"path":"/api/dalmero/*","status":200,"body":"<html>"})",
           "application/json");
  for (int i = 0; i < 2; ++i) {
    auto r = cli.Get("/api/dalmero/podpora/trvale");
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "<html>");
  }
  cli.Delete("/__test/hook");
  EXPECT_EQ(cli.Get("/api/dalmero/podpora/trvale")->status, 401);
  // A hook with no path is refused with 400.
  EXPECT_EQ(cli.Post("/__test/hook", R"({"status":500})", "application/json")->status, 400);

  // Only the API POST is recorded, not the /__test/ requests made around it; header names appear
  // lowercased in the recorded JSON, while server.requests() holds the requests themselves for
  // direct header lookups.
  server.clear_requests();
  httplib::Headers h = bearer(token);
  h.emplace("User-Agent", "Velmor Zuvevor/0.2.2");
  cli.Post("/api/dalmero/podpora", h, R"({"id":"123456789","kod":"123456"})", "application/json");
  cli.Get("/__test/relacie");
  const auto recorded = json(cli.Get("/__test/requests"));
  ASSERT_EQ(recorded.size(), 1u) << recorded.dump();
  EXPECT_EQ(recorded[0]["method"], "POST");
  EXPECT_EQ(recorded[0]["path"], "/api/dalmero/podpora");
  EXPECT_EQ(recorded[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(recorded[0]["headers"]["user-agent"], "Velmor Zuvevor/0.2.2");
  EXPECT_EQ(recorded[0]["body"], R"({"id":"123456789","kod":"123456"})");
  EXPECT_EQ(server.requests().at(0).header("Content-Type"), "application/json");

  // Reset clears both the recorded requests and the issued tokens, so the earlier token now gets
  // 401.
  cli.Post("/__test/reset", "", "application/json");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(cli.Get("/api/dalmero/podpora", bearer(token))->status, 401);  // tokens forgotten
}

}  // namespace
