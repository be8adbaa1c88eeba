// Helpers for tests with real windows: the main loop, window lookup and a minimal main page.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace testing_support {

// Runs the default main loop until pred holds or the time is up.
inline bool pump_until(const std::function<bool()>& pred,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The tick wakes the loop so the deadline is checked even when nothing else happens.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!pred() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return pred();
}

// The last top-level window with this title, or nullptr.
inline GtkWindow* toplevel_titled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && title == t) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

// A main page that tells the core it is ready ("pripraveny") and hands every event back as an
// "udalost" command with {meno, payload}.
inline const std::string kEchoMainPage =
    R"(<!doctype html><meta charset="utf-8"><title>main</title><script>
var n = 0;
function posli(cmd, args) {
  window.webkit.messageHandlers.velmor.postMessage(JSON.stringify({id: ++n, cmd: cmd, args: args}));
}
window.__velmor = {
  odpoved: function () {},
  udalost: function (meno, payload) { posli('udalost', {meno: meno, payload: payload}); }
};
addEventListener('load', function () { posli('pripraveny', {}); });
</script>)";

// Serves kEchoMainPage as index.html and nothing else.
inline std::optional<platform::Asset> echo_main_page(std::string_view path) {
  if (path != "index.html") return std::nullopt;
  return platform::Asset{
      "text/html",
      {reinterpret_cast<const unsigned char*>(kEchoMainPage.data()), kEchoMainPage.size()}};
}

// A shell whose main window shows the echo page and answers every command with null.
inline platform::ShellConfig echo_shell_config(std::string app_id, std::string title = "main") {
  platform::ShellConfig config;
  config.app_id = std::move(app_id);
  config.main_window = {.label = "main", .title = std::move(title), .width = 300, .height = 200};
  config.assets = echo_main_page;
  config.on_command = [](const std::string&, const std::string&, platform::Responder answer) {
    answer(true, "null");
    return true;
  };
  return config;
}

}  // namespace testing_support
