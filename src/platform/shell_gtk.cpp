// The shell on GTK 3 + WebKitGTK 4.1: one GtkWindow per label with a WebKitWebView as its only
// child, the app's pages served from our own URI scheme, and the page bridge of the main window.
//
// Threads: every GTK and WebKit call happens on the thread that built the shell. Other threads
// hand work over through one FIFO queue drained by an idle source on the default main context
// and, where a result is needed, wait for it. The label registry has its own lock, so has_window
// and labels answer without a trip to the main thread.
//
// Drops: a WebKitWebView would hand dropped files to the page without dataTransfer.files (a
// WebKitGTK restriction on Linux), so drags that carry a list of files never reach WebKit. A
// window whose page gets dropped files takes them itself and hands them to its page: the drag's
// enter, over and drop become DOM drag events at the pointer, and at the drop a file input in an
// isolated script world, which the page cannot see, asks for the files under a one-time token.
// The answer is the files' paths, so WebKit makes File objects read from disk when the page
// reads them: a large file is never copied into memory. Every other window refuses file drops.
// Other drags (text) stay WebKit's.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "platform/drop_grants.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace platform {
namespace {

using json = nlohmann::ordered_json;  // answers keep the key order they were given

constexpr const char* kAppHost = "app";
constexpr const char* kBridgeName = "velmor";
// The script world of our drop delivery, and the prefix of the file input's accept type that
// carries the token.
constexpr const char* kDropWorld = "zuvevor-drop";
constexpr const char* kDropType = "application/x-zuvevor-drop-";

// Tasks for the main thread, in order. Outlives the shell: idle sources and waiting threads
// keep it, and after the shell is gone its tasks are dropped instead of run.
struct MainQueue {
  std::mutex m;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
  std::atomic<bool> alive{true};

  static gboolean drain(gpointer data) {
    auto& self = **static_cast<std::shared_ptr<MainQueue>*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard l(self.m);
      batch.swap(self.tasks);
      self.scheduled = false;
    }
    for (auto& task : batch) {
      if (!self.alive) break;
      task();
    }
    return G_SOURCE_REMOVE;
  }

  static bool post(std::shared_ptr<MainQueue> q, std::function<void()> task) {
    std::lock_guard l(q->m);
    if (!q->alive) return false;
    q->tasks.push_back(std::move(task));
    if (!q->scheduled) {
      q->scheduled = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, new std::shared_ptr<MainQueue>(q),
                      [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
    }
    return true;
  }
};

struct UriParts {
  std::string scheme, host;
  int port = -1;
  std::string path;
};

std::string ascii_lower(const char* s) {
  if (!s) return {};
  gchar* l = g_ascii_strdown(s, -1);
  std::string out(l);
  g_free(l);
  return out;
}

std::optional<UriParts> parse_uri(const char* uri) {
  if (!uri) return std::nullopt;
  GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!u) return std::nullopt;
  UriParts p;
  p.scheme = ascii_lower(g_uri_get_scheme(u));
  p.host = ascii_lower(g_uri_get_host(u));
  p.port = g_uri_get_port(u);
  if (p.port < 0) p.port = p.scheme == "https" ? 443 : p.scheme == "http" ? 80 : -1;
  p.path = g_uri_get_path(u);
  g_uri_unref(u);
  return p;
}

// A JSON text ready to sit inside a script: invalid JSON becomes a JSON string holding the text,
// and U+2028/U+2029 are escaped so that no engine reads them as line ends.
std::string script_literal(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) value = text;
  std::string out = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string safe;
  safe.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\xE2' && i + 2 < out.size() && out[i + 1] == '\x80' &&
        (out[i + 2] == '\xA8' || out[i + 2] == '\xA9')) {
      safe += out[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe += out[i];
    }
  }
  return safe;
}

class GtkShell;

// A drag of files over a window whose page gets them.
struct FileDrag {
  GdkDragContext* context = nullptr;  // the drag this state belongs to; not owned
  bool asked = false;                 // the file list was requested
  bool known = false;                 // the file list arrived
  bool dropping = false;              // dropped; waiting for the list
  bool entered = false;               // the page had its dragenter
  std::vector<std::string> files;
  int x = 0, y = 0;
  guint leave = 0;  // idle source of a pending dragleave
};

struct Window {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  NavigationHandler on_navigate;
  bool is_main = false;
  bool drops_to_page = false;
  FileDrag drag;
  bool removed = false;  // out of the registry; the widget may still wait for its destruction
};

// The scheme is registered once per process on the default context, so its handler finds the
// current shell here. Main thread only.
GtkShell* g_active = nullptr;

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config)
      : config_(std::move(config)),
        main_thread_(std::this_thread::get_id()),
        queue_(std::make_shared<MainQueue>()),
        argv_(command_line()) {
    if (!config_.dev_url.empty()) dev_origin_ = parse_uri(config_.dev_url.c_str());
  }

  ~GtkShell() override {
    if (instance_) {
      g_signal_handlers_disconnect_by_data(instance_, this);
      g_object_unref(instance_);
    }
    queue_->alive = false;
    {
      std::lock_guard l(queue_->m);
      queue_->tasks.clear();
    }
    // Destroying a widget runs on_destroy, which erases it from windows_.
    while (!windows_.empty()) gtk_widget_destroy(windows_.front()->widget);
    if (g_active == this) g_active = nullptr;
  }

  // Keeps the application's name on the session bus for the shell's life; a later start's
  // request to activate brings the main window to the front.
  void hold_instance(GApplication* instance) {
    instance_ = instance;
    g_signal_connect(instance_, "activate", G_CALLBACK(&on_activate), this);
  }

  std::expected<void, std::string> open_main_window() {
    WindowConfig c = config_.main_window;
    if (c.label.empty()) c.label = "main";
    c.on_navigate = nullptr;
    auto w = build_window(c, true);
    if (!w) return std::unexpected(w.error());
    main_ = *w;
    const std::string uri = config_.dev_url.empty()
                                ? std::string(kAppScheme) + "://" + kAppHost + "/index.html"
                                : config_.dev_url;
    webkit_web_view_load_uri(main_->view, uri.c_str());
    return {};
  }

  std::expected<void, std::string> create_window(const WindowConfig& config) override {
    return on_main<std::expected<void, std::string>>(
        [&]() -> std::expected<void, std::string> {
          auto w = build_window(config, false);
          if (!w) return std::unexpected(w.error());
          if (!config.url.empty()) webkit_web_view_load_uri((*w)->view, config.url.c_str());
          return {};
        },
        std::unexpected(std::string("the window shell has ended")));
  }

  bool has_window(const std::string& label) override {
    std::lock_guard l(registry_m_);
    return std::ranges::find(registry_, label) != registry_.end();
  }

  std::vector<std::string> labels() override {
    std::lock_guard l(registry_m_);
    return registry_;
  }

  bool show_window(const std::string& label) override {
    return on_main<bool>(
        [&] {
          Window* w = find(label);
          if (!w) return false;
          gtk_window_deiconify(GTK_WINDOW(w->widget));
          gtk_widget_show(w->widget);
          gtk_window_present(GTK_WINDOW(w->widget));
          return true;
        },
        false);
  }

  bool close_window(const std::string& label) override {
    return on_main<bool>([&] { return retire(label, false); }, false);
  }

  bool destroy_window(const std::string& label) override {
    return on_main<bool>([&] { return retire(label, true); }, false);
  }

  void run_on_main(std::function<void()> task) override {
    MainQueue::post(queue_, std::move(task));
  }

  void emit(const std::string& event, const std::string& payload_json) override {
    std::string script = "window.__velmor&&window.__velmor.udalost(" +
                         script_literal(json(event).dump()) + "," +
                         script_literal(payload_json.empty() ? "null" : payload_json) + ")";
    to_page(std::move(script));
  }

  int run() override {
    if (exit_requested_) return exit_code_;
    if (windows_.empty()) return 0;
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return exit_requested_ ? exit_code_.load() : 0;
  }

  void exit(int code) override {
    exit_code_ = code;
    exit_requested_ = true;
    auto quit = [this] {
      if (loop_) g_main_loop_quit(loop_);
    };
    if (is_main())
      quit();
    else
      MainQueue::post(queue_, quit);
  }

  void restart(const std::string& executable) override {
    on_main<bool>(
        [this, executable] {
          std::string path = executable.empty() ? std::string("/proc/self/exe") : executable;
          std::vector<char*> args;
          for (auto& a : argv_) args.push_back(a.data());
          if (args.empty()) args.push_back(path.data());
          args.push_back(nullptr);
          std::fflush(nullptr);
          ::execv(path.c_str(), args.data());
          std::perror(("restart: execv " + path).c_str());
          return false;
        },
        false);
  }

  // Scheme requests: the app's pages for the main window, nobody else.
  void serve(WebKitURISchemeRequest* request) {
    if (!main_ || webkit_uri_scheme_request_get_web_view(request) != main_->view) {
      respond(request, 403, "text/plain", "Forbidden");
      return;
    }
    auto uri = parse_uri(webkit_uri_scheme_request_get_uri(request));
    if (!uri || uri->host != kAppHost) {
      respond(request, 404, "text/plain", "Not found");
      return;
    }
    std::string_view path = uri->path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    std::optional<Asset> asset;
    if (config_.assets) asset = config_.assets(path);
    if (!asset) {
      respond(request, 404, "text/plain", "Not found");
      return;
    }
    respond(
        request, 200, std::string(asset->mime),
        std::string_view(reinterpret_cast<const char*>(asset->data.data()), asset->data.size()));
  }

 private:
  template <class R, class F>
  R on_main(F&& f, R fallback) {
    if (is_main()) return f();
    auto queue = queue_;
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    // The caller waits below, so the task may use the caller's references.
    if (!MainQueue::post(queue, [done, &f] { done->set_value(f()); })) return fallback;
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (!queue->alive) return fallback;
    return result.get();
  }

  bool is_main() const { return std::this_thread::get_id() == main_thread_; }

  Window* find(const std::string& label) {
    for (auto& w : windows_)
      if (!w->removed && w->label == label) return w.get();
    return nullptr;
  }

  void unregister(Window& w) {
    if (w.removed) return;
    w.removed = true;
    std::lock_guard l(registry_m_);
    std::erase(registry_, w.label);
  }

  // Takes the window out of the registry now and closes or destroys it from the main loop, so
  // that a window is never torn down inside one of its own callbacks.
  bool retire(const std::string& label, bool destroy) {
    Window* w = find(label);
    if (!w) return false;
    unregister(*w);
    GtkWidget* widget = w->widget;
    g_object_ref(widget);
    MainQueue::post(queue_, [widget, destroy] {
      if (!destroy && gtk_widget_get_realized(widget))
        gtk_window_close(GTK_WINDOW(widget));
      else
        gtk_widget_destroy(widget);
      g_object_unref(widget);
    });
    return true;
  }

  std::expected<Window*, std::string> build_window(const WindowConfig& c, bool is_main) {
    if (c.label.empty()) return std::unexpected(std::string("a window needs a label"));
    {
      std::lock_guard l(registry_m_);
      if (std::ranges::find(registry_, c.label) != registry_.end())
        return std::unexpected("a window labelled " + c.label + " already exists");
    }
    auto owned = std::make_unique<Window>();
    Window* w = owned.get();
    w->shell = this;
    w->label = c.label;
    w->on_navigate = c.on_navigate;
    w->is_main = is_main;

    w->content = webkit_user_content_manager_new();
    if (!c.init_script.empty()) {
      WebKitUserScript* script =
          webkit_user_script_new(c.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(w->content, script);
      webkit_user_script_unref(script);
    }
    if (is_main) {
      webkit_user_content_manager_register_script_message_handler(w->content, kBridgeName);
      g_signal_connect(w->content, "script-message-received::velmor", G_CALLBACK(&on_message), w);
    }
    w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(w->content));
    if (is_main) lean_settings(webkit_web_view_get_settings(w->view));
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&on_decide_policy), w);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(&on_load_failed), w);
    w->drops_to_page = c.page_gets_dropped_files && !is_main;
    // Connected handlers run before WebKit's own and may stop them.
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(&on_drag_motion), w);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(&on_drag_drop), w);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(&on_drag_leave), w);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(&on_drag_data), w);
    g_signal_connect(w->view, "run-file-chooser", G_CALLBACK(&on_file_chooser), w);

    w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->widget);
    gtk_window_set_title(win, c.title.c_str());
    // The webview is the only child, so the default size is the inner size.
    gtk_window_set_default_size(win, c.width, c.height);
    if (c.min_width > 0 || c.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = c.min_width;
      hints.min_height = c.min_height;
      gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(win, TRUE);
    gtk_window_set_decorated(win, TRUE);
    if (!c.transient_for.empty()) {
      if (Window* parent = find(c.transient_for)) {
        gtk_window_set_transient_for(win, GTK_WINDOW(parent->widget));
        gtk_window_set_position(win, GTK_WIN_POS_CENTER_ON_PARENT);
      }
    }
    gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));
    g_signal_connect(w->widget, "destroy", G_CALLBACK(&on_destroy), w);

    windows_.push_back(std::move(owned));
    {
      std::lock_guard l(registry_m_);
      registry_.push_back(c.label);
    }
    gtk_widget_show_all(w->widget);
    gtk_window_present(win);
    return w;
  }

  // The main window shows one small page of our own. GPU compositing would bring the whole GL
  // stack into its web process (tens of MiB, and a slower first paint where GL is software) for
  // nothing a form needs; it never goes back or forward, and has no media, WebGL or audio.
  static void lean_settings(WebKitSettings* s) {
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(s, FALSE);
    webkit_settings_set_enable_webgl(s, FALSE);
    webkit_settings_set_enable_webaudio(s, FALSE);
    webkit_settings_set_enable_media(s, FALSE);
  }

  bool allows(Window& w, const char* uri) {
    if (w.removed || !uri) return false;
    if (w.is_main) {
      auto u = parse_uri(uri);
      if (!u) return false;
      if (u->scheme == kAppScheme) return u->host == kAppHost;
      return dev_origin_ && u->scheme == dev_origin_->scheme && u->host == dev_origin_->host &&
             u->port == dev_origin_->port;
    }
    if (!w.on_navigate) return true;
    try {
      return w.on_navigate(uri);
    } catch (...) {
      return false;
    }
  }

  void to_page(std::string script) {
    auto run = [this, script = std::move(script)] {
      if (main_ && !main_->removed)
        webkit_web_view_evaluate_javascript(main_->view, script.c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    };
    if (is_main())
      run();
    else
      MainQueue::post(queue_, std::move(run));
  }

  void answer(const json& id, bool ok, const std::string& value) {
    std::string literal = ok ? script_literal(value) : script_literal(error_text(value));
    to_page("window.__velmor&&window.__velmor.odpoved(" + id.dump() + "," +
            (ok ? "true" : "false") + "," + literal + ")");
  }

  // Errors travel as a JSON string; a bare text is wrapped into one.
  static std::string error_text(const std::string& value) {
    json v = json::parse(value, nullptr, false);
    if (!v.is_discarded() && v.is_string()) return value;
    return json(value).dump(-1, ' ', false, json::error_handler_t::replace);
  }

  void dispatch(const std::string& text) {
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return;
    auto id_it = message.find("id");
    if (id_it == message.end() || !id_it->is_number()) return;
    json id = *id_it;
    auto cmd_it = message.find("cmd");
    std::string cmd =
        cmd_it != message.end() && cmd_it->is_string() ? cmd_it->get<std::string>() : "";
    auto args_it = message.find("args");
    std::string args = args_it == message.end() || args_it->is_null()
                           ? "{}"
                           : args_it->dump(-1, ' ', false, json::error_handler_t::replace);

    auto used = std::make_shared<std::atomic<bool>>(false);
    auto queue = queue_;
    Responder responder = [this, queue, used, id, main = main_thread_](bool ok, std::string value) {
      if (used->exchange(true)) return;
      if (std::this_thread::get_id() == main) {
        if (queue->alive) answer(id, ok, value);
      } else {
        MainQueue::post(queue, [this, id, ok, value = std::move(value)] { answer(id, ok, value); });
      }
    };
    bool handled = false;
    try {
      handled = config_.on_command && config_.on_command(cmd, args, responder);
    } catch (const std::exception& e) {
      responder(false,
                json(std::string(e.what())).dump(-1, ' ', false, json::error_handler_t::replace));
      return;
    }
    if (!handled)
      responder(
          false,
          json(command_not_found_error(cmd)).dump(-1, ' ', false, json::error_handler_t::replace));
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->removed) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text =
        jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (!text) return;
    std::string message(text);
    g_free(text);
    w->shell->dispatch(message);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* w = static_cast<Window*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool allow = w->shell->allows(*w, uri);
    // The main window opens no windows, whatever the page asks.
    if (w->is_main && type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) allow = false;
    if (allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A blocked navigation ends its load with this error; it is our own doing, not a failure.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
    return g_error_matches(error, WEBKIT_POLICY_ERROR,
                           WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  }

  // ---- file drops ----

  static bool carries_files(GdkDragContext* context) {
    static const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
      if (GDK_POINTER_TO_ATOM(l->data) == uri_list) return true;
    return false;
  }

  static void forget_drag(Window& w) {
    if (w.drag.leave) g_source_remove(w.drag.leave);
    w.drag = FileDrag{};
  }

  // The drag under the pointer now: a new one replaces what was known of an earlier one, and a
  // pending leave is cancelled because the pointer is back.
  static void follow_drag(Window& w, GdkDragContext* context, gint x, gint y) {
    if (w.drag.context != context) forget_drag(w);
    w.drag.context = context;
    if (w.drag.leave) {
      g_source_remove(w.drag.leave);
      w.drag.leave = 0;
    }
    w.drag.x = x;
    w.drag.y = y;
  }

  static void ask_for_files(Window& w, GtkWidget* widget, guint time) {
    w.drag.asked = true;
    gtk_drag_get_data(widget, w.drag.context, gdk_atom_intern_static_string("text/uri-list"), time);
  }

  // Copy when there is a regular file to give, otherwise nothing.
  static void offer_copy(Window& w, guint time) {
    gdk_drag_status(w.drag.context,
                    w.drag.files.empty() ? static_cast<GdkDragAction>(0) : GDK_ACTION_COPY, time);
  }

  // Runs a script in our own world of the window's page: the page sees its events, not its code.
  static void to_drop_world(Window& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, kDropWorld, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // A drag event at the pointer. Before the drop, the page learns the files' names and that
  // files come (types holds "Files"), not their contents.
  static void drag_event(Window& w, const char* type) {
    json names = json::array();
    for (const auto& f : w.drag.files) {
      gchar* base = g_path_get_basename(f.c_str());
      names.push_back(base);
      g_free(base);
    }
    std::string script = R"JS((function(type, x, y, names) {
  var dt = new DataTransfer();
  names.forEach(function (n) { dt.items.add(new File([], n)); });
  try { dt.dropEffect = 'copy'; } catch (e) {}
  var target = document.elementFromPoint(x, y) || document.body || document.documentElement;
  if (target) target.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true,
      composed: true, clientX: x, clientY: y, dataTransfer: dt}));
}))JS";
    script += "(" + json(type).dump() + "," + std::to_string(w.drag.x) + "," +
              std::to_string(w.drag.y) + "," +
              names.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
    to_drop_world(w, script);
  }

  // The drop: a file input of our world asks for the files under the token, and its change
  // hands them to the page in a drop event.
  void deliver_drop(Window& w) {
    const std::string token = grants_.grant(reinterpret_cast<std::uintptr_t>(w.view), w.drag.files,
                                            DropGrants::Clock::now());
    std::string script = R"JS((function(accept, x, y) {
  var input = document.createElement('input');
  input.type = 'file';
  input.multiple = true;
  input.accept = accept;
  input.addEventListener('change', function () {
    var dt = new DataTransfer();
    for (var i = 0; i < input.files.length; i++) dt.items.add(input.files[i]);
    try { dt.dropEffect = 'copy'; } catch (e) {}
    var target = document.elementFromPoint(x, y) || document.body || document.documentElement;
    if (target) target.dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true,
        composed: true, clientX: x, clientY: y, dataTransfer: dt}));
  });
  input.click();
}))JS";
    script += "(" + json(std::string(kDropType) + token).dump() + "," + std::to_string(w.drag.x) +
              "," + std::to_string(w.drag.y) + ")";
    to_drop_world(w, script);
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!carries_files(context)) return FALSE;
    if (!w->drops_to_page || w->removed) {
      gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
      return TRUE;
    }
    follow_drag(*w, context, x, y);
    if (!w->drag.asked) {
      ask_for_files(*w, widget, time);
      return TRUE;
    }
    if (w->drag.known) {
      offer_copy(*w, time);
      if (!w->drag.files.empty()) drag_event(*w, "dragover");
    }
    return TRUE;
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->drops_to_page || w->drag.context != context || !w->drag.asked) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = uris; *u; ++u) {
        // Local files only: a remote address has no file here to give.
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
          paths.emplace_back(path);
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    w->drag.files = regular_files(paths);
    w->drag.known = true;
    if (w->drag.dropping) {
      finish_drop(*w, time);
      return;
    }
    offer_copy(*w, time);
    if (!w->drag.files.empty() && !w->drag.entered) {
      w->drag.entered = true;
      drag_event(*w, "dragenter");
      drag_event(*w, "dragover");
    }
  }

  static void finish_drop(Window& w, guint time) {
    const bool ok = !w.drag.files.empty() && !w.removed;
    if (ok) {
      if (!w.drag.entered) {
        drag_event(w, "dragenter");
        drag_event(w, "dragover");
      }
      w.shell->deliver_drop(w);
    }
    gtk_drag_finish(w.drag.context, ok, FALSE, time);
    forget_drag(w);
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!carries_files(context)) return FALSE;
    if (!w->drops_to_page || w->removed) {
      gtk_drag_finish(context, FALSE, FALSE, time);
      return TRUE;
    }
    follow_drag(*w, context, x, y);
    w->drag.dropping = true;
    if (w->drag.known) {
      finish_drop(*w, time);
    } else if (!w->drag.asked) {
      ask_for_files(*w, widget, time);
    }
    return TRUE;
  }

  // GTK sends a leave right before a drop too: the page's dragleave waits for the main loop, and
  // a drop in between takes its place.
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!carries_files(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (!w->drops_to_page || w->drag.context != context || w->drag.dropping) return;
    if (w->drag.leave) return;
    w->drag.leave = g_idle_add(
        [](gpointer p) -> gboolean {
          auto* win = static_cast<Window*>(p);
          win->drag.leave = 0;
          if (win->drag.dropping) return G_SOURCE_REMOVE;
          if (win->drag.entered && !win->removed) drag_event(*win, "dragleave");
          forget_drag(*win);
          return G_SOURCE_REMOVE;
        },
        w);
  }

  // Our file input gets the dropped files once; any other request with our type gets nothing.
  // The page's own file inputs get the usual dialog.
  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                  gpointer data) {
    auto* w = static_cast<Window*>(data);
    const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
    const std::string_view prefix = kDropType;
    for (const gchar* const* t = types; t && *t; ++t) {
      const std::string_view type(*t);
      if (!type.starts_with(prefix)) continue;
      auto files = w->removed ? std::nullopt
                              : w->shell->grants_.claim(reinterpret_cast<std::uintptr_t>(w->view),
                                                        std::string(type.substr(prefix.size())),
                                                        DropGrants::Clock::now());
      if (files && !files->empty()) {
        std::vector<const gchar*> list;
        for (const auto& f : *files) list.push_back(f.c_str());
        list.push_back(nullptr);
        webkit_file_chooser_request_select_files(request, list.data());
      } else {
        webkit_file_chooser_request_cancel(request);
      }
      return TRUE;
    }
    return FALSE;
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!self->main_ || self->main_->removed) return;
    GtkWindow* win = GTK_WINDOW(self->main_->widget);
    gtk_window_deiconify(win);
    gtk_widget_show(self->main_->widget);
    // The request comes over the bus, not from an input event: window managers that guard
    // against focus stealing want a real time stamp to let the window come forward.
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk = gtk_widget_get_window(self->main_->widget);
    if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
    gtk_window_present_with_time(win, time);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkShell* self = w->shell;
    self->unregister(*w);
    forget_drag(*w);
    self->grants_.revoke(reinterpret_cast<std::uintptr_t>(w->view));
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->content, w);
    g_signal_handlers_disconnect_by_data(w->widget, w);
    if (self->main_ == w) self->main_ = nullptr;
    g_object_unref(w->content);
    std::erase_if(self->windows_, [w](const auto& p) { return p.get() == w; });
    if (self->windows_.empty() && self->loop_) g_main_loop_quit(self->loop_);
  }

  static void respond(WebKitURISchemeRequest* request, int status, const std::string& mime,
                      std::string_view body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  ShellConfig config_;
  std::thread::id main_thread_;
  std::shared_ptr<MainQueue> queue_;
  std::vector<std::string> argv_;
  std::optional<UriParts> dev_origin_;

  std::list<std::unique_ptr<Window>>
      windows_;  // main thread only, includes windows being torn down
  Window* main_ = nullptr;
  std::mutex registry_m_;
  std::vector<std::string> registry_;  // labels of open windows, creation order

  GMainLoop* loop_ = nullptr;
  GApplication* instance_ = nullptr;  // owned; null without single_instance or a session bus
  DropGrants grants_;                 // main thread only
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
};

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  if (g_active) {
    g_active->serve(request);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the window shell has ended");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> create_shell(ShellConfig config) {
  if (g_active) return std::unexpected(std::string("a window shell already runs in this process"));
  // WebKit keeps its own storage in folders named after the program name. That stays the
  // executable's name, so that nothing of WebKit's lands in the data folder, which is named after
  // the application identifier; desktops match windows to the .desktop file by the class.
  if (!g_get_prgname()) {
    auto args = command_line();
    gchar* base = g_path_get_basename(args.empty() ? "velmor-zuvevor" : args[0].c_str());
    g_set_prgname(base);
    g_free(base);
  }
  if (!config.app_id.empty()) gdk_set_program_class(config.app_id.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string(
        "no display: cannot open a window (DISPLAY or WAYLAND_DISPLAY is unset or unreachable)"));

  static bool scheme_registered = false;
  if (!scheme_registered) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kAppScheme, &serve_app_scheme, nullptr,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), kAppScheme);
    scheme_registered = true;
  }

  GApplication* instance = nullptr;
  if (config.single_instance && g_application_id_is_valid(config.app_id.c_str())) {
    instance = g_application_new(config.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(instance, nullptr, &error)) {
      // No session bus: nothing to find another instance by, so this one runs on its own.
      g_clear_error(&error);
      g_clear_object(&instance);
    } else if (g_application_get_is_remote(instance)) {
      g_application_activate(instance);
      // The request must be on its way before this process ends.
      if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
      }
      g_object_unref(instance);
      return std::unique_ptr<Shell>();
    }
  }

  auto shell = std::make_unique<GtkShell>(std::move(config));
  g_active = shell.get();
  if (instance) shell->hold_instance(instance);
  if (auto opened = shell->open_main_window(); !opened) return std::unexpected(opened.error());
  return shell;
}

}  // namespace platform
