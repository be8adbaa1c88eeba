// Sign-in end to end: the real shell under Xvfb, the login window on the stand-in instance, the
// technician's choice made on its consent page, the token in the real keyring.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "instance.hpp"
#include "lib/aplikacia.hpp"
#include "lib/dennik.hpp"
#include "lib/prihlasenie.hpp"
#include "lib/url.hpp"
#include "platform/credentials.hpp"
#include "server.hpp"
#include "support/gtk_test_util.hpp"
#include "support/test_app.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing_support::pump_until;

// One ID for both the shell and the keyring, so the fresh `system_credentials` look-up near the
// end reaches the same entry the application wrote.
const char* const kAppId = "com.velmor.test.prihlasenie";

// Returns null while no window has the login title or its child is not a web view yet, so callers
// can poll it inside `pump_until` instead of failing at once.
WebKitWebView* login_view() {
  GtkWindow* w = testing_support::toplevel_titled("Prihlásenie do Kalvana");
  GtkWidget* child = w ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Presses a button of the consent page as soon as the page shows it.
bool press(const std::string& button_id) {
  // The script answers 'nie' until the page has the button and 'ok' once it clicked it. Only 'ok'
  // sets `pressed`, so the wait keeps trying through page loads.
  const std::string script = "(function(){var b=document.getElementById('" + button_id +
                             "');if(!b)return 'nie';b.click();return 'ok';})()";
  // Shared with the callback, which may outlive a wait that gave up.
  struct State {
    bool pending = false;
    bool pressed = false;
  };
  // The callback gets its own heap copy of this `shared_ptr` and frees it through the
  // `unique_ptr`. `State` therefore lives until both the wait and any evaluation still in flight
  // are done.
  auto state = std::make_shared<State>();
  return pump_until([&] {
    if (state->pressed) return true;
    WebKitWebView* view = login_view();
    // At most one evaluation runs at a time, and none while the view is loading. Returning false
    // lets `pump_until` turn the main loop so the pending callback can run.
    if (!view || state->pending || webkit_web_view_is_loading(view)) return false;
    state->pending = true;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<State>> s(static_cast<std::shared_ptr<State>*>(data));
          (*s)->pending = false;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          // A failed evaluation leaves `pressed` false; `pending` is already cleared, so the next
          // poll sends the script again.
          if (!value) return;
          char* text = jsc_value_to_string(value);
          (*s)->pressed = std::string(text) == "ok";
          g_free(text);
          g_object_unref(value);
        },
        new std::shared_ptr<State>(state));
    return false;
  });
}

// Holds what the main page sent through `on_command`. `count` tallies events by name; for example,
// two "stav" events and one "prihlasenie_chyba" give `count("stav") == 2`.
struct Page {
  bool ready = false;
  std::vector<std::pair<std::string, json>> events;
  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (auto& e : events) n += e.first == name;
    return n;
  }
};

TEST(PrihlasenieGui, SignInThroughTheLoginWindow) {
  testing_support::DataDir data;
  kalvano_dev::Server server;
  server.start(0);
  const std::string base = server.base_url();
  // The keyring starts empty, so the `nullopt` check after the refusal and the final read can only
  // see what this run stored.
  auto trezor = platform::system_credentials(kAppId);
  ASSERT_TRUE(trezor->remove());

  Page page;
  platform::ShellConfig config;
  config.app_id = kAppId;
  config.main_window = {.label = "main", .title = "main", .width = 400, .height = 300};
  config.assets = testing_support::echo_main_page;
  config.on_command = [&](const std::string& cmd, const std::string& args,
                          platform::Responder answer) {
    json a = json::parse(args, nullptr, false);
    if (cmd == "pripraveny") page.ready = true;
    if (cmd == "udalost" && a.is_object())
      page.events.emplace_back(a.value("meno", ""), a.value("payload", json()));
    answer(true, "null");
    return true;
  };
  auto shell = platform::create_shell(std::move(config));
  ASSERT_TRUE(shell.has_value()) << shell.error();
  vz::Jadro jadro;
  platform::Runtime runtime{2};  // after the shell: stopped before it
  vz::Aplikacia app{**shell, runtime, *trezor, jadro};
  ASSERT_TRUE(pump_until([&] { return page.ready; })) << "main page never loaded";

  {
    SCOPED_TRACE("the technician refuses");
    ASSERT_TRUE(vz::prihlas(app, base + "/"));
    // A second start replaces the window at once, under the same label.
    ASSERT_TRUE(vz::prihlas(app, " " + base));
    // Two starts left a single login window: the labels are just "main" and "prihlasenie".
    EXPECT_EQ(app.shell.labels(), (std::vector<std::string>{"main", "prihlasenie"}));
    ASSERT_TRUE(press("zamietnut"));
    ASSERT_TRUE(pump_until([&] {
      return page.count("prihlasenie_chyba") == 1 && !app.shell.has_window("prihlasenie");
    }));
    for (auto& [name, payload] : page.events)
      if (name == "prihlasenie_chyba") {
        EXPECT_EQ(payload, "Prihlásenie bolo zrušené");
      }
    EXPECT_EQ(trezor->read(), std::nullopt);
  }

  {
    SCOPED_TRACE("the technician allows");
    ASSERT_TRUE(vz::prihlas(app, base));
    ASSERT_TRUE(press("povolit"));
    ASSERT_TRUE(pump_until([&] {
      return page.count("prihlasenie_hotove") == 1 && !app.shell.has_window("prihlasenie");
    }));
  }
  EXPECT_EQ(page.count("prihlasenie_chyba"), 1u);
  EXPECT_EQ(page.count("stav"), 4u);  // three starts and the stored token
  // The last event must be the completion, and its payload is JSON null.
  EXPECT_EQ(page.events.back().first, "prihlasenie_hotove");
  EXPECT_EQ(page.events.back().second, json());

  vz::Nastavenia n = vz::nast(app);
  EXPECT_EQ(n.instancia, base);
  EXPECT_EQ(n.email, "jana@kalvano.example");
  EXPECT_EQ(n.meno, "Jana Nováková");
  EXPECT_EQ(n.nazov_instancie, kalvano_dev::kInstanceName);
  ASSERT_GE(n.token.size(), 32u);
  // In the keyring, as a fresh look-up finds it.
  EXPECT_EQ(platform::system_credentials(kAppId)->read(), n.token);

  std::string log = testing_support::read_file(vz::subor_dennika());
  std::vector<std::string> lines;
  // Splits the log on '\n'. A trailing newline adds no empty line, because the loop stops once `i`
  // reaches the size; a last line without one ends through `npos` and the break.
  for (std::size_t i = 0, end; i < log.size(); i = end + 1) {
    end = log.find('\n', i);
    std::string line = log.substr(i, end - i);
    // Drops everything up to the first blank. If a line has no blank, `npos + 1` wraps to 0 and
    // the whole line is kept.
    lines.push_back(line.substr(line.find(' ') + 1));
    if (end == std::string::npos) break;
  }
  const std::string opened = "prihlásenie: otvorené okno na " + base;
  // The starts with "base/" and with " base" are logged exactly like the plain `base`, giving
  // three identical "opened" lines.
  EXPECT_EQ(lines, (std::vector<std::string>{opened, opened, opened, "prihlásenie: hotovo"}));

  // Nothing secret outside the keyring: not the token, the code, the state or the verifier.
  std::vector<std::string> secrets{n.token};
  for (auto& r : server.requests()) {
    // Every `state` value sent in any request query counts as a secret, as do the code and
    // verifier in the token request body.
    for (auto& [k, v] : vz::form_dekodovanie(r.query))
      if (k == "state") secrets.push_back(v);
    json body = json::parse(r.body, nullptr, false);
    if (r.path == "/api/mobil/token" && body.is_object()) {
      secrets.push_back(body.value("code", ""));
      secrets.push_back(body.value("code_verifier", ""));
    }
  }
  EXPECT_GE(secrets.size(), 5u);  // the token, the states that reached the page, code, verifier
  std::string traces;
  // The traces are the text of every regular file under the data directory, plus each event name
  // with its payload, one per line.
  for (auto& e : std::filesystem::recursive_directory_iterator(data.path()))
    if (e.is_regular_file()) traces += testing_support::read_file(e.path()) + "\n";
  for (auto& [name, payload] : page.events) traces += name + " " + payload.dump() + "\n";
  for (auto& s : secrets) {
    // An empty secret would be found at position 0 and prove nothing, so a missing code or
    // verifier stops the test here instead.
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(traces.find(s), std::string::npos) << s;
  }
  // Leaves the real keyring without this run's token.
  trezor->remove();
}

}  // namespace
