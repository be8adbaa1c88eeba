#include "platform/runtime.hpp"

#include <algorithm>
#include <asio.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {
// Server calls block their worker for up to the request's time limit, so a fixed pool would let
// a few slow requests hold up everything behind them (new commands, 50 ms window closes). The
// pool grows while every worker is busy; the cap only guards against a runaway.
constexpr std::size_t kMaxThreads = 64;
}  // namespace

struct Runtime::Impl {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> workers;
  std::size_t idle = 0;
  bool stopping = false;

  // Timers wait on their own thread and hand the task to the pool when they fire.
  asio::io_context timers;
  asio::executor_work_guard<asio::io_context::executor_type> timers_work{timers.get_executor()};
  std::thread timer_thread;

  void work() {
    std::unique_lock l(m);
    for (;;) {
      ++idle;
      cv.wait(l, [&] { return stopping || !tasks.empty(); });
      --idle;
      if (stopping) return;
      auto task = std::move(tasks.front());
      tasks.pop_front();
      l.unlock();
      try {
        task();
      } catch (...) {
        // A failing task must not take the pool down.
      }
      task = nullptr;  // captured state goes before the worker waits again
      l.lock();
    }
  }

  void push(std::function<void()> task) {
    std::lock_guard l(m);
    if (stopping) return;
    tasks.push_back(std::move(task));
    if (idle < tasks.size() && workers.size() < kMaxThreads)
      workers.emplace_back([this] { work(); });
    cv.notify_one();
  }
};

Runtime::Runtime(unsigned threads) : impl_(std::make_unique<Impl>()) {
  {
    std::lock_guard l(impl_->m);
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
      impl_->workers.emplace_back([impl = impl_.get()] { impl->work(); });
  }
  impl_->timer_thread = std::thread([impl = impl_.get()] { impl->timers.run(); });
}

Runtime::~Runtime() {
  impl_->timers_work.reset();
  impl_->timers.stop();
  impl_->timer_thread.join();
  {
    std::lock_guard l(impl_->m);
    impl_->stopping = true;
    impl_->tasks.clear();
  }
  impl_->cv.notify_all();
  for (auto& t : impl_->workers) t.join();
}

void Runtime::spawn(std::function<void()> task) {
  impl_->push(std::move(task));
}

void Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->timers, delay);
  timer->async_wait(
      [timer, impl = impl_.get(), task = std::move(task)](const asio::error_code& ec) mutable {
        if (!ec) impl->push(std::move(task));
      });
}

void Runtime::sleep(std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
}

}  // namespace platform
