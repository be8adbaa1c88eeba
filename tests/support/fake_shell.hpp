// A recording Shell for core tests: windows are entries in a list, events are recorded,
// main-thread tasks run on a queue that the test drains (or inline, when asked).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace testing_support {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class FakeShell : public platform::Shell {
 public:
  std::mutex m;
  std::vector<platform::WindowConfig> windows;  // open windows, creation order
  std::vector<platform::WindowConfig> created;  // every window ever created
  std::vector<std::string> destroyed;
  std::vector<std::string> closed;
  std::vector<std::string> shown;
  std::vector<RecordedEvent> events;
  std::deque<std::function<void()>> main_queue;
  std::condition_variable cv;
  std::string fail_create;  // non-empty: create_window fails with this text

  std::expected<void, std::string> create_window(const platform::WindowConfig& c) override {
    std::lock_guard l(m);
    if (!fail_create.empty()) return std::unexpected(fail_create);
    for (auto& w : windows)
      if (w.label == c.label) return std::unexpected("a window labelled " + c.label + " exists");
    windows.push_back(c);
    created.push_back(c);
    return {};
  }
  bool has_window(const std::string& label) override {
    std::lock_guard l(m);
    return find(label) != windows.end();
  }
  std::vector<std::string> labels() override {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (auto& w : windows) out.push_back(w.label);
    return out;
  }
  bool show_window(const std::string& label) override {
    std::lock_guard l(m);
    if (find(label) == windows.end()) return false;
    shown.push_back(label);
    return true;
  }
  bool close_window(const std::string& label) override { return remove(label, closed); }
  bool destroy_window(const std::string& label) override { return remove(label, destroyed); }
  void run_on_main(std::function<void()> task) override {
    std::lock_guard l(m);
    main_queue.push_back(std::move(task));
    cv.notify_all();
  }
  void emit(const std::string& event, const std::string& payload) override {
    std::lock_guard l(m);
    events.push_back({event, payload});
    cv.notify_all();
  }
  std::vector<int> exits;            // exit codes asked for
  std::vector<std::string> restarts;  // executables restart was asked to start

  int run() override { return 0; }
  void exit(int code) override {
    std::lock_guard l(m);
    exits.push_back(code);
    cv.notify_all();
  }
  void restart(const std::string& executable) override {
    std::lock_guard l(m);
    restarts.push_back(executable);
    cv.notify_all();
  }

  // Runs queued main-thread tasks until pred holds or the timeout passes. true when it holds.
  template <class Pred>
  bool pump_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock l(m);
        cv.wait_until(l, std::min(deadline, std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(20)),
                      [&] { return !main_queue.empty(); });
        if (!main_queue.empty()) {
          task = std::move(main_queue.front());
          main_queue.pop_front();
        }
      }
      if (task) task();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }
  std::vector<RecordedEvent> events_named(const std::string& name) {
    std::lock_guard l(m);
    std::vector<RecordedEvent> out;
    for (auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::optional<platform::WindowConfig> window(const std::string& label) {
    std::lock_guard l(m);
    auto it = find(label);
    if (it == windows.end()) return std::nullopt;
    return *it;
  }

 private:
  // Takes the window away and records the label in `record` (closed or destroyed).
  bool remove(const std::string& label, std::vector<std::string>& record) {
    std::lock_guard l(m);
    auto it = find(label);
    if (it == windows.end()) return false;
    windows.erase(it);
    record.push_back(label);
    cv.notify_all();
    return true;
  }
  std::vector<platform::WindowConfig>::iterator find(const std::string& label) {
    return std::find_if(windows.begin(), windows.end(),
                        [&](const platform::WindowConfig& w) { return w.label == label; });
  }
};

}  // namespace testing_support
