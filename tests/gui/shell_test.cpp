// The GTK/WebKitGTK shell with real windows under Xvfb: the app scheme, the page bridge, the
// navigation handlers, init scripts, the window registry and the main loop.
//
// Pages report back either through the bridge (main window: a "report" command) or by navigating
// to https://report.invalid/?... which the secondary window's navigation handler records and
// blocks.
#include <gtk/gtk.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/paths.hpp"
#include "platform/shell.hpp"
#include "support/child_process.hpp"
#include "support/gtk_test_util.hpp"
#include "support/test_app.hpp"

extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing_support::pump_until;
using testing_support::toplevel_titled;

// Query parameters of a recorded address.
std::map<std::string, std::string> query_of(const std::string& uri) {
  // Returns an empty map when the address does not parse or has no query.
  // G_URI_FLAGS_ENCODED_QUERY keeps the query encoded, so an escaped "&" inside a value does not
  // split it. g_uri_parse_params then decodes each name and value, so "?text=a%20b" yields text ->
  // "a b".
  std::map<std::string, std::string> out;
  GUri* u = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  if (!u) return out;
  if (const char* q = g_uri_get_query(u)) {
    // The length -1 means the query is read up to its terminating NUL, and only "&" separates
    // parameters.
    GHashTable* params = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (params) {
      GHashTableIter it;
      gpointer k, v;
      g_hash_table_iter_init(&it, params);
      // The hash table's iteration order does not matter here, because std::map sorts the names
      // anyway.
      while (g_hash_table_iter_next(&it, &k, &v))
        out[static_cast<char*>(k)] = static_cast<char*>(v);
      // Names and values have already been copied into std::string, so the table and the parsed
      // URI can be released before returning.
      g_hash_table_unref(params);
    }
  }
  g_uri_unref(u);
  return out;
}

// Pages on 127.0.0.1 for the secondary windows; records every request path.
class PageServer {
 public:
  PageServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads while the test thread calls page() and hits(), so
      // every access to pages_ and hits_ takes m_.
      std::lock_guard l(m_);
      hits_.push_back(req.path);
      if (req.path == "/redirect") {
        res.status = 302;
        res.set_header("Location", req.get_param_value("to"));
        return;
      }
      auto it = pages_.find(req.path);
      if (it == pages_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "text/html; charset=utf-8");
    });
    // stop() waits for open connections: one request per connection, and short waits for the
    // browser's speculative connections that never send one.
    server_.set_keep_alive_max_count(1);
    server_.set_keep_alive_timeout(1);
    server_.set_read_timeout(1, 0);
    // Binding first gives the port synchronously, so url() is correct as soon as the constructor
    // returns. A connection made before listen_after_bind starts accepting waits in the socket's
    // backlog.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind return; without it join() would block forever.
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  // Adds or replaces the page for an exact path. req.path excludes the query string, so "/nav0"
  // matches whatever query follows it.
  void page(const std::string& path, std::string html) {
    std::lock_guard l(m_);
    pages_[path] = std::move(html);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy, so callers can inspect it while server threads keep appending.
  std::vector<std::string> hits() {
    std::lock_guard l(m_);
    return hits_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards pages_ and hits_. port_ is written once, before the server thread starts.
  std::mutex m_;
  std::map<std::string, std::string> pages_;
  std::vector<std::string> hits_;
};

// The page side of the bridge. invoke gives each call an id counting up from 1, keeps its
// resolve/reject in `pending`, and posts {id, cmd, args} as JSON to the "velmor" message handler.
// The shell settles a call through window.__velmor.odpoved(id, ok, value), which also forgets the
// id. An unknown or already settled id does nothing. udalost turns every emitted event into a
// report, so events come back to the test as {event, payload}.
constexpr const char* kBridgeJs = R"JS(
const pending = new Map();
let next = 1;
window.__velmor = {
  odpoved(id, ok, value) {
    const p = pending.get(id);
    pending.delete(id);
    if (p) (ok ? p.resolve : p.reject)(value);
  },
  udalost(name, payload) { report({ event: name, payload }); },
};
export function invoke(cmd, args) {
  return new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.velmor.postMessage(JSON.stringify({ id, cmd, args }));
  });
}
export function report(value) { return invoke('report', value); }
)JS";

// The main window's title; tests find its GTK toplevel by this text.
const std::string kTitle = "Velmor skúška";

// Each test builds its shell with start(). Reports from pages arrive through command(), and
// navigations arrive through recording_window's handler, both under m_. The wait_ helpers pump the
// GTK main loop until the awaited record appears or pump_until gives up.
class ShellTest : public ::testing::Test {
 protected:
  // The main page runs `script` as a module with invoke and report imported.
  void start(const std::string& script, std::string dev_url = "") {
    // The asset callback reads index_html_ when the page is requested, so the page must be stored
    // before the shell is created.
    index_html_ =
        "<!doctype html><html><head><meta charset=utf-8><title>t</title></head><body>"
        "<p id=app>app page</p><script type=module>"
        "import {invoke, report} from './assets/bridge.js';\n" +
        script + "</script></body></html>";
    platform::ShellConfig config;
    config.app_id = "com.velmor.shelltest";
    config.main_window.label = "main";
    config.main_window.title = kTitle;
    config.main_window.width = 760;
    config.main_window.height = 720;
    config.main_window.min_width = 560;
    config.main_window.min_height = 520;
    config.dev_url = std::move(dev_url);
    // Answers from the fixture's own strings by data pointer and size. Any other path gives
    // nullopt, which the bridge test's fetch of './assets/nic.js' sees as status 404.
    config.assets = [this](std::string_view path) -> std::optional<platform::Asset> {
      auto as = [](std::string_view mime, const std::string& s) {
        return platform::Asset{mime, {reinterpret_cast<const unsigned char*>(s.data()), s.size()}};
      };
      if (path == "index.html") return as("text/html", index_html_);
      if (path == "assets/bridge.js") return as("text/javascript", bridge_js_);
      if (path == "assets/data.json") return as("application/json", data_json_);
      return std::nullopt;
    };
    // command()'s bool says whether the command exists. For "neznamy" it returns false, and the
    // page's rejection is expected to equal command_not_found_error("neznamy").
    config.on_command = [this](const std::string& cmd, const std::string& args,
                               platform::Responder respond) { return command(cmd, args, respond); };
    auto made = platform::create_shell(std::move(config));
    ASSERT_TRUE(made.has_value()) << made.error();
    shell_ = std::move(*made);
  }

  // The shell goes first, then the threads started by "neskor" are joined. A joinable std::thread
  // left in workers_ would call std::terminate when the vector is destroyed.
  void TearDown() override {
    shell_.reset();
    for (auto& t : workers_) t.join();
  }

  // Answers are JSON text. "ozvena" hands back the argument text unchanged, so key order and
  // U+2028/U+2029 reach the page as sent. "chyba" answers false with a JSON string, which becomes
  // the promise's rejection value.
  bool command(const std::string& cmd, const std::string& args, platform::Responder respond) {
    if (cmd == "report") {
      std::lock_guard l(m_);
      reports_.push_back(json::parse(args));
      respond(true, "null");
    } else if (cmd == "ozvena") {
      respond(true, args);
    } else if (cmd == "chyba") {
      respond(false, json("Zlé – chyba").dump());
    } else if (cmd == "neskor") {
      // Answers from another thread after command() has already returned true, so the Responder is
      // used off the calling thread and later. The page is expected to see only "z vlákna".
      workers_.emplace_back([respond] {
        respond(true, json("z vlákna").dump());
        respond(true, json("druhá odpoveď").dump());  // ignored: one answer per invocation
      });
    } else {
      return false;
    }
    return true;
  }

  std::vector<json> reports() {
    std::lock_guard l(m_);
    return reports_;
  }
  // On timeout it fails an EXPECT and returns a null json, so the caller's comparisons fail
  // instead of reading past the end.
  json wait_report(std::size_t index) {
    EXPECT_TRUE(pump_until([&] { return reports().size() > index; })) << "no report " << index;
    auto r = reports();
    return r.size() > index ? r[index] : json();
  }

  // A secondary window that records every navigation and blocks report.invalid and `blocked`.
  platform::WindowConfig recording_window(const std::string& label, const std::string& url,
                                          std::function<bool(const std::string&)> blocked = {}) {
    // on_navigate returning true lets a navigation go ahead and false blocks it. report.invalid
    // addresses are always blocked, and `blocked` may be empty.
    platform::WindowConfig c;
    c.label = label;
    c.title = label;
    c.url = url;
    c.width = 640;
    c.height = 480;
    c.file_drop = false;
    // `blocked` is captured by value, so the handler keeps it after this function returns. Every
    // address is recorded before the decision, blocked or not.
    c.on_navigate = [this, blocked](const std::string& uri) {
      std::lock_guard l(m_);
      navigations_.push_back(uri);
      if (uri.starts_with("https://report.invalid/")) return false;
      return !(blocked && blocked(uri));
    };
    return c;
  }
  std::vector<std::string> navigations() {
    std::lock_guard l(m_);
    return navigations_;
  }
  bool navigated(const std::string& uri) {
    auto n = navigations();
    return std::ranges::find(n, uri) != n.end();
  }
  // Returns the last report.invalid address seen, or "" if pump_until times out. query_of("") then
  // gives an empty map, so the caller's checks fail cleanly.
  std::string wait_navigation_report() {
    std::string found;
    pump_until([&] {
      for (auto& n : navigations())
        if (n.starts_with("https://report.invalid/")) found = n;
      return !found.empty();
    });
    return found;
  }

  std::unique_ptr<platform::Shell> shell_;
  // Constructed with the fixture, so every test has a page server on a free port even if it adds
  // no pages.
  PageServer server_;
  std::string index_html_;
  // A per-fixture copy of kBridgeJs, served as assets/bridge.js to the main page's module import.
  std::string bridge_js_ = kBridgeJs;
  std::string data_json_ = R"({"a":1})";
  std::mutex m_;
  std::vector<json> reports_;
  std::vector<std::string> navigations_;
  std::vector<std::thread> workers_;
};

TEST_F(ShellTest, BridgeAnswersCommandsAndDeliversEvents) {
  start(R"JS(
    const out = { secure: isSecureContext, width: innerWidth, height: innerHeight,
                  bridge: typeof window.webkit.messageHandlers.velmor };
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    out.echo = await settle(invoke('ozvena', { text: 'a\u2028b\u2029c', n: 1 }));
    out.order = JSON.stringify(await invoke('ozvena', { z: 1, a: { y: 2, b: 3 } }));
    out.unknown = await settle(invoke('neznamy'));
    out.error = await settle(invoke('chyba', {}));
    out.worker = await settle(invoke('neskor', {}));
    out.asset = (await fetch('./assets/data.json')).status;
    out.missing = (await fetch('./assets/nic.js')).status;
    report(out);
  )JS");
  // isSecureContext should be true for the app scheme page. Its inner size should equal the
  // configured 760x720.
  json r = wait_report(0);
  EXPECT_EQ(r["secure"], true);
  EXPECT_EQ(r["bridge"], "object");
  EXPECT_EQ(r["echo"], json::parse(R"({"ok":{"text":"a\u2028b\u2029c","n":1}})"));
  // Compared as a string, because nlohmann::json stores objects sorted by key and would hide a
  // reordering. The page's JSON.stringify must keep z before a.
  EXPECT_EQ(r["order"], R"({"z":1,"a":{"y":2,"b":3}})") << "answers keep their key order";
  EXPECT_EQ(r["unknown"]["err"], platform::command_not_found_error("neznamy"));
  EXPECT_EQ(r["error"]["err"], "Zlé – chyba");
  // Only the first of the worker's two answers may settle the promise.
  EXPECT_EQ(r["worker"]["ok"], "z vlákna");
  EXPECT_EQ(r["asset"], 200);
  EXPECT_EQ(r["missing"], 404);
  EXPECT_EQ(r["width"], 760);
  EXPECT_EQ(r["height"], 720);

  // Events reach the page from the main thread and from a worker, payload untouched.
  shell_->emit("stav", "");
  // The emitting thread is joined before any waiting, so both events are queued before the page's
  // reports are pumped in. They must arrive as reports 1 and 2 in that order.
  std::thread([&] {
    shell_->emit("plocha_zavreta", R"({"dovod":"koniec\u2028","id":"1"})");
  }).join();
  EXPECT_EQ(wait_report(1), json::parse(R"({"event":"stav","payload":null})"));
  EXPECT_EQ(
      wait_report(2),
      json::parse(R"({"event":"plocha_zavreta","payload":{"dovod":"koniec\u2028","id":"1"}})"));
}

TEST_F(ShellTest, MainWindowHasItsGeometryAndFlags) {
  start(R"JS(
    report({ width: innerWidth, height: innerHeight });
    addEventListener('resize', () => report({ width: innerWidth, height: innerHeight }));
  )JS");
  // Report 0 is the load-time size. Each later resize appends another report.
  EXPECT_EQ(wait_report(0), json::parse(R"({"width":760,"height":720})"));
  GtkWindow* w = toplevel_titled(kTitle);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w)));
  EXPECT_TRUE(gtk_window_get_resizable(w));
  EXPECT_TRUE(gtk_window_get_decorated(w));
  EXPECT_FALSE(gtk_window_is_maximized(w));
  // None of the keep-above, fullscreen or iconified bits may be set on the realized GDK window.
  GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(w)));
  EXPECT_EQ(
      state & (GDK_WINDOW_STATE_ABOVE | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED),
      0);
  // Shrinking below the minimum stops at the minimum inner size.
  gtk_window_resize(w, 100, 100);
  // 100x100 is below the 560x520 minimum, so the page's resize report must settle on width 560 and
  // then be exactly 560x520.
  ASSERT_TRUE(pump_until([&] { return reports().size() > 1 && reports().back()["width"] == 560; }));
  EXPECT_EQ(reports().back(), json::parse(R"({"width":560,"height":520})"));
}

// A window that belongs to the main window stays above it and opens centred on it.
TEST_F(ShellTest, TransientWindowOpensCentredOnItsParent) {
  start("");
  GtkWindow* main = toplevel_titled(kTitle);
  ASSERT_NE(main, nullptr);
  // The main window is moved to a known spot, and the test waits until the window manager has
  // applied it, so the centre check does not read a position that is still changing.
  gtk_window_move(main, 40, 30);
  ASSERT_TRUE(pump_until([&] {
    int x = 0, y = 0;
    gtk_window_get_position(main, &x, &y);
    return gtk_widget_get_mapped(GTK_WIDGET(main)) && x == 40 && y == 30;
  }));
  platform::WindowConfig c;
  c.label = "dieta";
  c.title = "dieťa";
  c.width = 300;
  c.height = 200;
  c.transient_for = "main";
  ASSERT_TRUE(shell_->create_window(c));
  GtkWindow* child = toplevel_titled("dieťa");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(child), main);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(child)); }));
  // With the main window at (40,30) and 760x720, its centre is (420,390). A 300x200 child centred
  // on it sits at (270,290) and has the same centre. Two pixels allow for rounding.
  auto centre = [](GtkWindow* w) {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w, &x, &y);
    gtk_window_get_size(w, &width, &height);
    return std::pair{x + width / 2, y + height / 2};
  };
  auto [mx, my] = centre(main);
  auto [cx, cy] = centre(child);
  EXPECT_LE(std::abs(mx - cx), 2) << mx << " " << cx;
  EXPECT_LE(std::abs(my - cy), 2) << my << " " << cy;

  // Without its parent a window is one of its own.
  c.label = "sirota";
  c.title = "sirota";
  // The parent label names no window, so creation still succeeds but the window gets no transient
  // parent.
  c.transient_for = "nikto";
  ASSERT_TRUE(shell_->create_window(c));
  EXPECT_EQ(gtk_window_get_transient_for(toplevel_titled("sirota")), nullptr);
}

TEST_F(ShellTest, MainWindowNeverLeavesTheAppPages) {
  server_.page("/remote", "<script>alert(1)</script>");
  const std::string remote = server_.url("/remote");
  // The iframe, the target=_blank link and the location change all aim at the remote page. After a
  // second the page reports where it is.
  start("const remote = '" + remote + R"JS(';
    const f = document.createElement('iframe');
    f.src = remote;
    document.body.appendChild(f);
    const a = document.createElement('a');
    a.href = remote;
    a.target = '_blank';
    document.body.appendChild(a);
    a.click();
    location.href = remote;
    setTimeout(() => report({ where: location.href }), 1000);
  )JS");
  EXPECT_EQ(wait_report(0)["where"], "zuvevor://app/index.html");
  // Not even the iframe's request reached the server, so each attempt was stopped before any
  // request was sent. No extra window was opened either.
  EXPECT_TRUE(server_.hits().empty());
  EXPECT_EQ(shell_->labels(), std::vector<std::string>{"main"});
}

TEST_F(ShellTest, DevServerPageGetsTheBridge) {
  // A development server serves the page over http; the bridge must reach it too.
  server_.page("/dev/", std::string("<!doctype html><script type=module>") + kBridgeJs +
                            "report({ echo: await invoke('ozvena', { z: 'dev' }) });</script>");
  // dev_url makes the main window load the http page. That page inlines kBridgeJs because it
  // cannot import the app scheme's asset.
  start("", server_.url("/dev/"));
  EXPECT_EQ(wait_report(0), json::parse(R"({"echo":{"z":"dev"}})"));
}

// A case either serves `page` at a fresh /navN path or loads `start` directly, as the redirect
// case does.
struct NavigationCase {
  const char* name;
  std::string page;    // body of the page the window loads; empty: the window loads `start`
  std::string start;   // path to load instead of a page
  std::string expect;  // the address the handler must see and block
};

TEST_F(ShellTest, NavigationHandlerSeesAndBlocksEveryKindOfNavigation) {
  start("");
  const std::vector<NavigationCase> cases = {
      {"location change", "<script>location.href='kalvanotechnik://auth?code=L1&state=s'</script>",
       "", "kalvanotechnik://auth?code=L1&state=s"},
      {"server redirect", "", "/redirect?to=kalvanotechnik%3A%2F%2Fauth%3Fcode%3DR1",
       "kalvanotechnik://auth?code=R1"},
      {"link click", "<a id=a href='kalvanotechnik://auth?code=C1'>x</a><script>a.click()</script>",
       "", "kalvanotechnik://auth?code=C1"},
      {"form submit",
       "<form id=f action='https://zavri.skuska.invalid/zavri'><input name=dovod value='koniec'>"
       "</form><script>f.submit()</script>",
       "", "https://zavri.skuska.invalid/zavri?dovod=koniec"},
      {"invalid host", "<script>location.href='https://zavri.skuska.invalid/zavri?dovod='</script>",
       "", "https://zavri.skuska.invalid/zavri?dovod="},
  };
  auto blocked = [](const std::string& uri) {
    return uri.starts_with("kalvanotechnik:") || uri.find(".invalid/") != std::string::npos;
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // n advances only for page cases, so the four page cases get /nav0 to /nav3.
    std::string path = c.start.empty() ? "/nav" + std::to_string(n++) : c.start;
    if (c.start.empty()) server_.page(path, "<!doctype html><body>" + c.page + "</body>");
    // Every case reuses the label "nav". The window is destroyed at the end of each pass, because
    // create_window refuses a label that is still in use.
    ASSERT_TRUE(shell_->create_window(recording_window("nav", server_.url(path), blocked)));
    EXPECT_TRUE(pump_until([&] { return navigated(c.expect); }));
    EXPECT_TRUE(navigated(server_.url(path)));  // the first load asks the handler too
    EXPECT_TRUE(shell_->has_window("nav"));
    EXPECT_TRUE(shell_->destroy_window("nav"));
  }
}

TEST_F(ShellTest, SecondaryWindowGetsInitScriptInTopFrameOnlyAndNoBridge) {
  start("");
  server_.page("/child", "<script>window.sawInit = window.__init === 1</script>");
  server_.page("/top", R"(<!doctype html><head><script>const early = window.__init === 1;</script>
    </head><body><iframe src="/child"></iframe><script>
    addEventListener('load', () => {
      const mh = window.webkit && window.webkit.messageHandlers;
      location.href = 'https://report.invalid/?early=' + early +
        '&frame=' + frames[0].sawInit + '&bridge=' + typeof (mh && mh.velmor);
    });</script></body>)");
  auto c = recording_window("plocha-1", server_.url("/top"));
  // The top page's head script reports early=true only if this script ran before page scripts. The
  // iframe must not get it, and no velmor handler may exist in this window.
  c.init_script = "window.__init = 1;";
  ASSERT_TRUE(shell_->create_window(c));
  auto q = query_of(wait_navigation_report());
  EXPECT_EQ(q["early"], "true");
  EXPECT_EQ(q["frame"], "false");
  EXPECT_EQ(q["bridge"], "undefined");
}

TEST_F(ShellTest, AppSchemeServesOnlyTheMainWindow) {
  start("report({ loaded: true });");
  // The main window must have loaded the app page before another window asks the scheme for it.
  wait_report(0);
  auto c = recording_window("cudzie", "zuvevor://app/index.html");
  c.init_script =
      "addEventListener('DOMContentLoaded', () => { location.href = "
      "'https://report.invalid/?app=' + !!document.getElementById('app') + '&text=' + "
      "encodeURIComponent(document.body ? document.body.textContent : '') });";
  ASSERT_TRUE(shell_->create_window(c));
  // The scheme's answer to a secondary window is a "Forbidden" body without the #app element.
  // encodeURIComponent on the page and decoding in query_of carry the text through unchanged.
  auto q = query_of(wait_navigation_report());
  EXPECT_EQ(q["app"], "false");
  EXPECT_EQ(q["text"], "Forbidden");
}

TEST_F(ShellTest, WindowRegistryFromMainAndWorkerThreads) {
  start("");
  auto plain = [](const std::string& label) {
    platform::WindowConfig c;
    c.label = label;
    c.title = "okno " + label;
    c.width = 300;
    c.height = 200;
    return c;
  };
  ASSERT_TRUE(shell_->create_window(plain("a")));
  ASSERT_TRUE(shell_->create_window(plain("b")));
  ASSERT_TRUE(shell_->create_window(plain("c")));
  // A label that already exists is refused. labels() keeps creation order with "main" first.
  EXPECT_FALSE(shell_->create_window(plain("b")).has_value());
  EXPECT_EQ(shell_->labels(), (std::vector<std::string>{"main", "a", "b", "c"}));

  EXPECT_TRUE(shell_->show_window("a"));
  EXPECT_FALSE(shell_->show_window("x"));
  EXPECT_TRUE(shell_->close_window("a"));
  EXPECT_FALSE(shell_->has_window("a"));
  // Closing removes the label, so a second close or destroy of the same label reports false.
  EXPECT_FALSE(shell_->close_window("a"));
  EXPECT_TRUE(shell_->destroy_window("b"));
  EXPECT_FALSE(shell_->destroy_window("b"));
  EXPECT_EQ(shell_->labels(), (std::vector<std::string>{"main", "c"}));
  EXPECT_TRUE(pump_until([] { return !toplevel_titled("okno a") && !toplevel_titled("okno b"); }));

  // The window manager's close button: a delete event from the display.
  GtkWindow* c = toplevel_titled("okno c");
  ASSERT_NE(c, nullptr);
  // gdk_event_free drops one reference to the event's window, hence the extra g_object_ref.
  // send_event marks the event as synthetic.
  GdkEvent* del = gdk_event_new(GDK_DELETE);
  del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(c))));
  del->any.send_event = TRUE;
  gdk_display_put_event(gdk_display_get_default(), del);
  gdk_event_free(del);
  EXPECT_TRUE(pump_until([&] { return !shell_->has_window("c"); }));

  // The same from a worker: calls travel to the main thread, which keeps pumping.
  std::atomic<bool> done = false;
  std::vector<std::string> seen;
  // duplicate starts true so the check fails if the worker never set it. These plain variables are
  // read only after join(), which orders the worker's writes before the reads.
  bool created = false, duplicate = true, shown = false, destroyed = false, gone = false;
  std::thread worker([&] {
    created = shell_->create_window(plain("w")).has_value();
    duplicate = shell_->create_window(plain("w")).has_value();
    seen = shell_->labels();
    shown = shell_->show_window("w");
    destroyed = shell_->destroy_window("w");
    gone = !shell_->has_window("w");
    done = true;
  });
  // The main thread keeps pumping while the worker's calls wait for it, and joins only once `done`
  // is set.
  EXPECT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(created);
  EXPECT_FALSE(duplicate);
  EXPECT_EQ(seen, (std::vector<std::string>{"main", "w"}));
  EXPECT_TRUE(shown);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(gone);

  // run_on_main: from a worker it lands on this thread; from this thread it is queued.
  std::thread::id ran_on;
  // This thread sits in join() until the worker has posted, so the function can only run during
  // the later pump_until.
  std::thread([&] { shell_->run_on_main([&] { ran_on = std::this_thread::get_id(); }); }).join();
  EXPECT_TRUE(pump_until([&] { return ran_on == std::this_thread::get_id(); }));
  bool ran = false;
  shell_->run_on_main([&] { ran = true; });
  // From the main thread run_on_main queues the function rather than running it inline, so `ran`
  // is still false until the loop is pumped.
  EXPECT_FALSE(ran);
  EXPECT_TRUE(pump_until([&] { return ran; }));
}

// Each case makes a fresh shell plus a window "druhe", lets a worker end it, and checks run()'s
// return code.
TEST_F(ShellTest, RunEndsWithTheLastWindowOrOnExit) {
  struct Case {
    const char* name;
    std::function<void(platform::Shell&)> end;  // runs on a worker, except where it posts itself
    int code;
  };
  const std::vector<Case> cases = {
      {"last windows closed",
       [](platform::Shell& s) {
         // The first case hands its closes to the main thread through run_on_main. The second
         // destroys from the worker directly.
         s.run_on_main([&s] {
           s.close_window("main");
           s.close_window("druhe");
         });
       },
       0},
      {"last windows destroyed from a worker",
       [](platform::Shell& s) {
         s.destroy_window("druhe");
         s.destroy_window("main");
       },
       0},
      {"exit from a worker", [](platform::Shell& s) { s.exit(7); }, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start("");
    platform::WindowConfig second;
    second.label = "druhe";
    ASSERT_TRUE(shell_->create_window(second));
    // The worker captures c by reference and is joined within the same pass.
    std::thread worker([&] { c.end(*shell_); });
    EXPECT_EQ(shell_->run(), c.code);
    worker.join();
    // Resetting here removes the old shell before start() builds the next one. Otherwise the new
    // shell would be created while the old one still exists.
    shell_.reset();
  }
}

using testing_support::run_child;

// Child of SecondStartRaisesTheFirst: one start of an application that runs once per user
// session. The first start opens its main window and a window over it, then runs until the test
// ends it; a later start must hand over and end at once.
TEST(ShellChild, SingleInstance) {
  const char* dir = std::getenv("VELMOR_SHELL_INSTANCE_DIR");
  if (!dir) GTEST_SKIP() << "runs as a child of ShellProcess.SecondStartRaisesTheFirst";
  platform::ShellConfig config;
  config.app_id = "com.velmor.test.jedina";
  config.single_instance = true;
  config.main_window = {.label = "main", .title = "Jediná", .width = 400, .height = 300};
  auto shell = platform::create_shell(config);
  ASSERT_TRUE(shell.has_value()) << shell.error();
  const auto log = std::filesystem::path(dir) / "log";
  // A created shell that holds no object means this start handed over to a running instance. It
  // logs "odovzdane <pid>" and ends.
  if (!*shell) {
    std::ofstream(log, std::ios::app) << "odovzdane " << getpid() << '\n';
    return;
  }
  platform::WindowConfig over;
  over.label = "navrchu";
  over.title = "Navrchu";
  ASSERT_TRUE((*shell)->create_window(over));
  GtkWindow* top = toplevel_titled("Navrchu");
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(top)); }));
  // The window on top has the focus before the second start.
  (*shell)->show_window("navrchu");
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(top); }));
  // "prvy" is logged only once focus is set, and the parent waits for that line.
  std::ofstream(log, std::ios::app) << "prvy " << getpid() << '\n';
  (*shell)->run();
}

// Child of Restart below: the first start records its arguments and restarts, the second
// records them and ends.
TEST(ShellChild, RestartOnce) {
  const char* dir = std::getenv("VELMOR_SHELL_RESTART_DIR");
  if (!dir) GTEST_SKIP() << "runs as a child of ShellProcess.RestartKeepsTheArguments";
  // /proc/self/cmdline holds the arguments separated by NUL bytes. They are logged raw, one start
  // per line, because the arguments contain no newline.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto log = std::filesystem::path(dir) / "starts";
  // Decided before this start appends its own line, so only the first start sees no log.
  bool first = !std::filesystem::exists(log);
  std::ofstream(log, std::ios::app) << cmdline << '\n';
  platform::ShellConfig config;
  config.main_window.label = "main";
  auto shell = platform::create_shell(config);
  ASSERT_TRUE(shell.has_value()) << shell.error();
  // restart() is called from a detached thread while run() runs. The second start queues exit(0)
  // before run(), which then returns 0.
  if (first)
    std::thread([&] { (*shell)->restart(platform::executable_path().string()); }).detach();
  else
    (*shell)->exit(0);
  EXPECT_EQ((*shell)->run(), 0);
}

TEST(ShellChild, NoDisplay) {
  if (!std::getenv("VELMOR_SHELL_NO_DISPLAY")) GTEST_SKIP() << "runs as a child";
  // With DISPLAY and WAYLAND_DISPLAY empty, creating a shell must fail with a message that
  // mentions "display".
  auto shell = platform::create_shell({});
  ASSERT_FALSE(shell.has_value());
  EXPECT_NE(shell.error().find("display"), std::string::npos) << shell.error();
}

TEST(ShellProcess, RestartKeepsTheArguments) {
  testing_support::TempDir dir;
  EXPECT_EQ(run_child("ShellChild.RestartOnce", {"VELMOR_SHELL_RESTART_DIR=" + dir.path().string()},
                      {"--extra", "argument with space"}),
            0);
  std::ifstream in(dir.path() / "starts", std::ios::binary);
  std::vector<std::string> starts;
  for (std::string line; std::getline(in, line);) starts.push_back(line);
  // Exactly two starts are expected, and their raw argument lines must match. The argument with a
  // space must still be there, kept as a single argument.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], starts[1]);
  EXPECT_NE(starts[0].find(std::string("argument with space")), std::string::npos);
}

TEST(ShellProcess, NoDisplayIsAClearError) {
  // Empty values count as unset for GDK; the child sees these first.
  EXPECT_EQ(run_child("ShellChild.NoDisplay",
                      {"VELMOR_SHELL_NO_DISPLAY=1", "DISPLAY=", "WAYLAND_DISPLAY="}),
            0);
}

// A second start of a single-instance application brings the first one's main window to the
// front and ends; one process, one main window.
TEST(ShellProcess, SecondStartRaisesTheFirst) {
  testing_support::TempDir dir;
  const std::vector<std::string> env = {"VELMOR_SHELL_INSTANCE_DIR=" + dir.path().string()};
  auto log = [&] { return testing_support::read_file(dir.path() / "log"); };
  auto focused = [] {
    std::string name;
    // Prints the focused window's name. The trailing newline is stripped below.
    if (FILE* p = popen("xdotool getwindowfocus getwindowname 2>/dev/null", "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) name += buf;
      pclose(p);
    }
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  };
  auto windows_named = [](const std::string& title) {
    int n = 0;
    // xdotool prints one window id per visible match. The ^...$ pattern requires the whole name to
    // match.
    std::string cmd = "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null";
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) ++n;
      pclose(p);
    }
    return n;
  };
  // Polls every 50 ms for up to 30 seconds, then checks once more.
  auto until = [](const std::function<bool()>& pred) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      if (pred()) return true;
    return pred();
  };

  // start_child does not wait, so the first instance keeps running while the second start is
  // tried.
  const pid_t first = testing_support::start_child("ShellChild.SingleInstance", env);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(until([&] { return log().find("prvy ") != std::string::npos; })) << log();
  EXPECT_EQ(focused(), "Navrchu");

  // The second start must exit 0 after handing over. Focus then moves to the main window, and no
  // second visible "Jediná" window appears.
  EXPECT_EQ(testing_support::run_child("ShellChild.SingleInstance", env), 0);
  EXPECT_NE(log().find("odovzdane "), std::string::npos) << log();
  EXPECT_TRUE(until([&] { return focused() == "Jediná"; })) << focused();
  EXPECT_EQ(windows_named("Jediná"), 1);
  // Signal 0 only checks that the process still exists.
  EXPECT_EQ(kill(first, 0), 0) << "the first instance ended";

  // The first instance runs until it is signalled. wait_child then reaps it.
  kill(first, SIGTERM);
  testing_support::wait_child(first);
}

}  // namespace
