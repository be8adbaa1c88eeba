// Command dispatch: the table, argument conversion, sync and async answers, `stav`.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include "build_config.hpp"
#include "lib/prikazy.hpp"
#include "support/answer_server.hpp"
#include "support/test_app.hpp"

using nlohmann::json;
using testing_support::TestApp;

namespace {

struct Answer {
  bool ok = false;
  std::string json;
};

// Dispatches and waits for the one answer (sync commands answer before vybav returns).
struct Call {
  std::promise<Answer> p;
  std::future<Answer> f = p.get_future();
  std::atomic<int> answers{0};
  platform::Responder responder() {
    return [this](bool ok, std::string j) {
      if (answers.fetch_add(1) == 0) p.set_value({ok, std::move(j)});
    };
  }
};

Answer invoke(TestApp& t, const std::string& cmd, const std::string& args, bool* handled = nullptr) {
  Call c;
  bool h = vz::vybav(t.app, cmd, args, c.responder());
  if (handled) *handled = h;
  if (!h) return {false, "<not handled>"};
  EXPECT_EQ(c.f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return c.f.get();
}

}  // namespace

TEST(Prikazy, UnknownOrMiscasedNamesAreNotHandled) {
  TestApp t;
  for (const char* name : {"", "Stav", "STAV", "stav ", "neexistuje", "Aktualizacia_stav"}) {
    Call c;
    EXPECT_FALSE(vz::vybav(t.app, name, "{}", c.responder())) << name;
    EXPECT_EQ(c.answers.load(), 0) << name;
  }
  EXPECT_TRUE(t.shell.events.empty());
  EXPECT_TRUE(t.shell.created.empty());
}

TEST(Prikazy, StavWithEmptySettings) {
  TestApp t;
  Answer a = invoke(t, "stav", "{}");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json, std::string(R"({"instancia":")") + build::kDefaultInstance +
                        R"(","prihlaseny":false,"email":"","meno":"","nazov_instancie":"",)"
                        R"("verzia":"0.2.2","os":"linux"})");
  EXPECT_FALSE(std::filesystem::exists(t.data.path() / "rizozav.uvaz"));
}

TEST(Prikazy, StavSignedInNeverCarriesTheToken) {
  TestApp t;
  const std::string token = "tajny-token-0123456789abcdefghijklmnop";
  t.sign_in("  https://kalvano.test/// ", token);
  Answer a = invoke(t, "stav", "");
  ASSERT_TRUE(a.ok);
  json j = json::parse(a.json);
  EXPECT_EQ(j["instancia"], "https://kalvano.test");
  EXPECT_EQ(j["prihlaseny"], true);
  EXPECT_EQ(j["meno"], "Technik");
  EXPECT_EQ(a.json.find(token), std::string::npos);
}

TEST(Prikazy, ArgumentErrorsStopTheBody) {
  TestApp t;
  t.sign_in("http://127.0.0.1:1");
  // Arguments nested deeper than 64 do not parse: as if none were given.
  const std::string hlboke = R"({"skoncene":)" + std::string(65, '[') + std::string(65, ']') + "}";
  struct Case {
    const char* cmd;
    const char* args;
    const char* expect_in_error;
  } cases[] = {
      {"pripoj", R"({"kod":"123456"})", "id"},
      {"pripoj", R"({"id":123456789,"kod":"123456"})", "id"},
      {"pripoj", R"({"id":"123456789"})", "kod"},
      {"ukonci", R"({})", "id"},
      {"znova", R"({"id":null})", "id"},
      {"pripoj_trvaly", R"({"tid":"7","id":"123456789"})", "tid"},
      {"pripoj_trvaly", R"({"tid":-7,"id":"123456789"})", "tid"},
      {"pripoj_trvaly", R"({"tid":7.5,"id":"123456789"})", "tid"},
      {"pripoj_trvaly", R"({"tid":7})", "id"},
      {"zrus_trvaly", R"({"tid":"7"})", "tid"},
      {"zavri_skoncene", R"({})", "skoncene"},
      {"zavri_skoncene", R"({"skoncene":[["123456789"]]})", "skoncene"},
      {"zavri_skoncene", R"({"skoncene":[["123456789",5]]})", "skoncene"},
      {"prihlas", R"({"instancia":5})", "instancia"},
      {"stav", R"([1,2])", "objekt"},
      {"zavri_skoncene", hlboke.c_str(), "chýba argument skoncene"},
  };
  for (const auto& c : cases) {
    Answer a = invoke(t, c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
    json text = json::parse(a.json);
    ASSERT_TRUE(text.is_string()) << a.json;
    EXPECT_NE(text.get<std::string>().find(c.expect_in_error), std::string::npos) << a.json;
  }
  // Nothing ran: no window, no event, no file.
  EXPECT_TRUE(t.shell.created.empty());
  EXPECT_TRUE(t.shell.events.empty());
  EXPECT_FALSE(std::filesystem::exists(t.data.path() / "rizozav.uvaz"));
}

TEST(Prikazy, PrihlasArgumentAbsentNullOrEmptyBehaveAlike) {
  std::vector<std::string> urls;
  for (const char* args : {"{}", R"({"instancia":null})", R"({"instancia":""})"}) {
    TestApp t;
    {
      std::lock_guard l(t.jadro.nastavenia.zamok);
      t.jadro.nastavenia.hodnota.instancia = "http://localhost:8787";
    }
    Answer a = invoke(t, "prihlas", args);
    ASSERT_TRUE(a.ok) << args << " " << a.json;
    EXPECT_EQ(a.json, "null");
    auto w = t.shell.window("prihlasenie");
    ASSERT_TRUE(w) << args;
    urls.push_back(w->url.substr(0, w->url.find('?')));
  }
  EXPECT_EQ(urls, std::vector<std::string>(3, "http://localhost:8787/mobil/prihlasenie"));
}

TEST(Prikazy, SyncCommandsAnswerWhileAnAsyncOneWaitsOnTheNetwork) {
  // A server that holds the list request until the test lets it go.
  httplib::Server server;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.Get("/api/dalmero/podpora", [&](const httplib::Request&, httplib::Response& res) {
    released.wait();
    res.set_content("[]", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread th([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  TestApp t;
  t.sign_in("http://127.0.0.1:" + std::to_string(port));
  Call slow;
  ASSERT_TRUE(vz::vybav(t.app, "relacie", "{}", slow.responder()));

  for (const char* cmd : {"stav", "otvorene_plochy", "dennik_posledne"}) {
    Call c;
    ASSERT_TRUE(vz::vybav(t.app, cmd, "{}", c.responder()));
    EXPECT_EQ(c.answers.load(), 1) << cmd << " did not answer inline";
  }
  EXPECT_EQ(slow.answers.load(), 0);

  release.set_value();
  ASSERT_EQ(slow.f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Answer a = slow.f.get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "[]");
  server.stop();
  th.join();
}

TEST(Prikazy, OtvorenePlochyAndDennikThroughDispatch) {
  TestApp t;
  Answer a = invoke(t, "otvorene_plochy", "{}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "[]");
  a = invoke(t, "dennik_posledne", "{}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "\"\"");
  EXPECT_FALSE(std::filesystem::exists(t.data.path() / "dennik.log"));
}

// Every start met this answer while the server sent it: the value was serialised for the page
// by a walk as deep as the nesting, past the end of the stack.
TEST(Prikazy, DeeplyNestedServerAnswerIsAnErrorNotACrash) {
  testing_support::AnswerServer server(200, std::string(200000, '[') + std::string(200000, ']'));
  TestApp t;
  t.sign_in(server.url());
  Answer a = invoke(t, "relacie", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.json), "Nezrozumiteľná odpoveď servera");
}
