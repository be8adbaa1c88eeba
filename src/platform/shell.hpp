// The window shell: windows with a webview, the page bridge of the main window, the main loop.
// The interface knows no toolkit; one backend per OS implements it (shell_gtk.cpp here).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets.hpp"

namespace platform {

// Called for every navigation a window is about to make (location changes, link clicks,
// form submits, server redirect hops, new-window requests). true allows, false blocks.
using NavigationHandler = std::function<bool(const std::string& uri)>;

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // external address the window loads
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  std::string init_script;  // top frame only, before the page's own scripts; empty for none
  NavigationHandler on_navigate;  // empty: allow everything
  bool file_drop = true;  // false: the shell's own drop handling is off, drops reach the page
  // Local files dropped on the window reach its page as a DOM drop (dragenter, dragover, drop
  // at the drop point) whose dataTransfer.files are File objects read from disk as the page
  // reads them. Folders and other non-regular files are left out. Off: file drops are refused.
  bool page_gets_dropped_files = false;
  // Label of an open window this one belongs to: it stays above that window and opens centred
  // on it. Empty: a window of its own, placed by the system.
  std::string transient_for;
};

// One answer to one page invocation. json is always a JSON text: the result when ok, the error
// text as a JSON string when not. Thread-safe: may be called from any thread, exactly once.
using Responder = std::function<void(bool ok, std::string json)>;

// Page invocation from the main window's bridge: command name, arguments as a JSON text.
// Returns false when the command is unknown; the shell then answers its not-found error.
using CommandHandler =
    std::function<bool(const std::string& command, const std::string& args_json, Responder)>;

// The shell's own error texts, shared by every backend.
std::string command_not_found_error(std::string_view command);

// The page bridge, as the page sees it:
//   page -> core: window.webkit.messageHandlers.velmor.postMessage('{"id":1,"cmd":"stav","args":{}}')
//   core -> page: window.__velmor.odpoved(id, ok, value)   one answer per id; ok=false: value is
//                                                           the error text
//                 window.__velmor.udalost(name, payload)   events
// Only the main window's webview has the "velmor" message handler.
inline constexpr const char* kAppScheme = "zuvevor";  // main window page: zuvevor://app/index.html

struct ShellConfig {
  std::string app_id;
  // url and on_navigate ignored: the page comes from the app's scheme or dev_url, and the main
  // window navigates to nothing else.
  WindowConfig main_window;
  std::string dev_url;  // non-empty: the main window loads this development server instead
  // Page assets by path relative to the page root; served to the main window only.
  std::function<std::optional<Asset>(std::string_view path)> assets;
  CommandHandler on_command;
  // One running instance per user session, known by app_id on the session bus: a later start
  // brings the running instance's main window to the front instead of opening its own.
  bool single_instance = false;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Window operations may be called from any thread; off the main thread they are carried
  // to the main thread and the caller waits for the result. The main thread never waits.
  virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::vector<std::string> labels() = 0;  // in creation order
  // Unminimize, show and focus. false when there is no such window.
  virtual bool show_window(const std::string& label) = 0;
  // Asks the window to close, as its close button would.
  virtual bool close_window(const std::string& label) = 0;
  // Destroys the window at once.
  virtual bool destroy_window(const std::string& label) = 0;

  // Runs task on the main thread, soon; from the main thread too it is queued, not run inline.
  virtual void run_on_main(std::function<void()> task) = 0;

  // Sends an event to every page that has the bridge (the main window). payload is JSON text.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;

  // Runs the main loop until the last window closes or exit() is called. Returns the exit code.
  virtual int run() = 0;
  virtual void exit(int code) = 0;
  // Replaces the process with a start of `executable` (empty: the running one) with the same
  // arguments. After an update the running file has been replaced, so the caller names the
  // installed one. Returns only when that start failed.
  virtual void restart(const std::string& executable) = 0;
};

// Builds the GTK/WebKitGTK shell and its main window. Needs a display. With single_instance,
// a null shell means another instance of app_id runs in this user session and has been asked to
// show its main window: this process has nothing more to do. Without a session bus every start
// runs on its own.
std::expected<std::unique_ptr<Shell>, std::string> create_shell(ShellConfig config);

}  // namespace platform
