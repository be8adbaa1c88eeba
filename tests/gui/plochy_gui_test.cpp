// Remote-desktop windows in the real shell: real WebKitGTK windows under Xvfb, session pages
// served from 127.0.0.1, events observed by a small main page that reports them back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "lib/aplikacia.hpp"
#include "lib/dennik.hpp"
#include "lib/plochy.hpp"
#include "lib/url.hpp"
#include "support/gtk_test_util.hpp"
#include "support/memory_credentials.hpp"
#include "support/test_app.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A session page. Its first script records the page flag before anything else runs; then,
// depending on the query, it ends the session the way the server's page does.
//   ?dovod=TEXT   shows TEXT in the end notice and calls window.close()
//   ?skryte=1     leaves the end notice hidden and calls window.close()
//   ?ist=URL      navigates to URL itself
//   (nothing)     stays open
const std::string kSessionPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script>var technik = window.__ornivoTechnik === true;</script></head><body>
<div id="koniecOkno" hidden><p id="koniecDovod"></p></div>
<script>
var q = new URLSearchParams(location.search);
fetch('/flag?stranka=' + encodeURIComponent(q.get('stranka')) + '&technik=' + technik)
  .then(function () {
    if (q.has('dovod')) {
      document.getElementById('koniecDovod').textContent = q.get('dovod');
      document.getElementById('koniecOkno').hidden = false;
      window.close();
    } else if (q.has('skryte')) {
      document.getElementById('koniecDovod').textContent = 'nevidno';
      window.close();
    } else if (q.has('ist')) {
      location.href = q.get('ist');
    }
  });
</script></body></html>)";

// Serves the session page and records what the pages report.
class SessionServer {
 public:
  SessionServer() {
    server_.Get("/s", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kSessionPage, "text/html; charset=utf-8");
    });
    server_.Get("/flag", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard l(m_);
        flags_[req.get_param_value("stranka")] = req.get_param_value("technik");
      }
      cv_.notify_all();
      res.set_content("ok", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost and the join would hang.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~SessionServer() {
    server_.stop();
    thread_.join();
  }
  std::string page(const std::string& name, const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/s?stranka=" + name +
           (query.empty() ? "" : "&" + query);
  }
  // What the page's first script saw of the page flag; "" when it never reported.
  std::string flag(const std::string& name) {
    std::unique_lock l(m_);
    cv_.wait_for(l, 20s, [&] { return flags_.contains(name); });
    return flags_.contains(name) ? flags_[name] : "";
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::string> flags_;
};

// What the main page reported: readiness and the events it received.
struct PageLog {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::vector<std::pair<std::string, json>> events;

  bool wait(const std::function<bool()>& pred) {
    std::unique_lock l(m);
    return cv.wait_for(l, 20s, pred);
  }
  std::optional<json> closed_event(const std::string& id) {
    std::optional<json> found;
    wait([&] {
      for (auto& [name, payload] : events)
        if (name == "plocha_zavreta" && payload.value("id", "") == id) found = payload;
      return found.has_value();
    });
    return found;
  }
};

bool eventually(const std::function<bool()>& pred) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms))
    if (pred()) return true;
  return false;
}

std::string log_text() {
  return testing_support::read_file(vz::subor_dennika());
}

TEST(PlochyGui, SessionPagesCloseTheirWindowsThroughTheSentinel) {
  testing_support::DataDir data;
  SessionServer server;
  PageLog page;

  platform::ShellConfig config;
  config.app_id = "com.velmor.test.plochy";
  config.main_window = {.label = "main", .title = "main", .width = 400, .height = 300};
  config.assets = testing_support::echo_main_page;
  config.on_command = [&](const std::string& cmd, const std::string& args,
                          platform::Responder answer) {
    {
      std::lock_guard l(page.m);
      json a = json::parse(args, nullptr, false);
      if (cmd == "pripraveny") page.ready = true;
      if (cmd == "udalost" && a.is_object())
        page.events.emplace_back(a.value("meno", ""), a.value("payload", json()));
    }
    page.cv.notify_all();
    answer(true, "null");
    return true;
  };
  auto shell = platform::create_shell(std::move(config));
  ASSERT_TRUE(shell.has_value()) << shell.error();

  testing_support::MemoryCredentials trezor;
  vz::Jadro jadro;
  platform::Runtime runtime{2};
  vz::Aplikacia app{**shell, runtime, trezor, jadro};
  const std::string sentinel = build::kSentinelHost;

  // The scenario runs beside the main loop, as the async commands do.
  auto scenario = std::async(std::launch::async, [&] {
    EXPECT_TRUE(page.wait([&] { return page.ready; })) << "main page never loaded";
    EXPECT_EQ(vz::otvorene_plochy(app), json::array());

    struct Case {
      const char* name;
      std::string id;
      std::string query;
      std::string dovod;  // in the event
      std::string shown;  // in the log line
    } cases[] = {
        {"dovod", "111111111", vz::form_kodovanie({{"dovod", "Klient ukončil + 5 % hotovo"}}),
         "Klient ukončil + 5 % hotovo", "Klient ukončil + 5 % hotovo"},
        {"skryte", "222222222", "skryte=1", "", "technik"},
        // A navigation of its own whose query has "+" for a blank.
        {"plus", "333333333",
         vz::form_kodovanie({{"ist", "https://" + sentinel + "/zavri?dovod=a+b%2Bc"}}), "a b+c",
         "a b+c"},
    };
    for (auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto r = vz::pripojenie_z(app, c.id, {{"url", server.page(c.name, c.query)}});
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(server.flag(c.name), "true");
      auto event = page.closed_event(c.id);
      ASSERT_TRUE(event) << "no plocha_zavreta for " << c.id;
      EXPECT_EQ(*event, json({{"dovod", c.dovod}, {"id", c.id}}));
      EXPECT_TRUE(eventually([&] { return !app.shell.has_window("plocha-" + c.id); }));
      EXPECT_NE(log_text().find("relácia: okno plocha-" + c.id + " zavreté (" + c.shown + ")\n"),
                std::string::npos)
          << log_text();
    }

    // Windows of ended sessions, found by an ID written with blanks.
    for (auto id : {"444444444", "555555555"}) {
      auto r = vz::pripojenie_z(app, id, {{"url", server.page(id, "")}});
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(server.flag(id), "true");
    }
    EXPECT_EQ(vz::otvorene_plochy(app), json({"444444444", "555555555"}));
    // A new session for the same client takes over the label at once.
    auto r = vz::pripojenie_z(app, "555555555", {{"url", server.page("555-znova", "")}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(server.flag("555-znova"), "true");
    EXPECT_EQ(vz::otvorene_plochy(app), json({"444444444", "555555555"}));
    EXPECT_TRUE(vz::plocha_otvorena(app));
    vz::zavri_skoncene(app, {{"444 444 444", "Klient odišiel"}});
    auto event = page.closed_event("444 444 444");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, json({{"dovod", "Klient odišiel"}, {"id", "444 444 444"}}));
    {
      // Events arrive in order: the replaced window would have shown up before this one.
      std::lock_guard l(page.m);
      for (auto& [name, payload] : page.events) EXPECT_NE(payload.value("id", ""), "555555555");
    }
    EXPECT_TRUE(eventually([&] { return !app.shell.has_window("plocha-444444444"); }));
    EXPECT_EQ(vz::otvorene_plochy(app), json({"555555555"}));

    // The main window goes; the desktop window keeps the application running.
    EXPECT_TRUE(app.shell.close_window("main"));
    EXPECT_TRUE(eventually([&] { return !app.shell.has_window("main"); }));
    auto alive = std::make_shared<std::promise<void>>();
    auto ran = alive->get_future();
    app.shell.run_on_main([alive] { alive->set_value(); });
    EXPECT_EQ(ran.wait_for(20s), std::future_status::ready) << "main loop stopped";
    EXPECT_TRUE(app.shell.has_window("plocha-555555555"));

    // Closing the last window ends the loop.
    vz::zavri_plochu(app, "plocha-555555555", "555555555", "");
  });

  // A stuck scenario must not hang the run: give up after a while.
  guint watchdog = g_timeout_add_seconds(
      120,
      [](gpointer s) {
        static_cast<platform::Shell*>(s)->exit(2);
        return G_SOURCE_REMOVE;
      },
      shell->get());
  int code = (*shell)->run();
  // Should the loop end too early, keep serving the scenario's window calls until it is done.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       scenario.wait_for(10ms) != std::future_status::ready;) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the scenario is stuck";
      std::_Exit(1);
    }
  }
  scenario.get();
  EXPECT_EQ(code, 0) << "the main loop did not end with the last window";
  if (code != 2) g_source_remove(watchdog);
  EXPECT_FALSE(vz::plocha_otvorena(app));
}

}  // namespace
