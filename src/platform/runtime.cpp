#include "platform/runtime.hpp"

#include <asio.hpp>
#include <thread>
#include <vector>

namespace platform {

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
};

Runtime::Runtime(unsigned threads) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i)
    impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
}

Runtime::~Runtime() {
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->io, [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A failing task must not take the pool down.
    }
  });
}

void Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
  timer->async_wait([timer, task = std::move(task)](const asio::error_code& ec) {
    if (ec) return;
    try {
      task();
    } catch (...) {
    }
  });
}

void Runtime::sleep(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

}  // namespace platform
