// The async runtime: a small worker pool with tasks, delayed tasks and sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 4);
  ~Runtime();  // stops the pool; pending tasks are dropped, running ones finish
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);
  // Blocks the calling worker; use only inside tasks.
  static void sleep(std::chrono::milliseconds delay);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
