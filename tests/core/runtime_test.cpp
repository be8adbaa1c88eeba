// The worker pool: tasks run off the calling thread, delayed tasks wait, a throwing task does not
// take the pool down, and stopping the pool drops what has not started.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/runtime.hpp"

using namespace std::chrono_literals;

TEST(Runtime, RunsTasksConcurrentlyOffTheCallingThread) {
  platform::Runtime rt(3);
  std::promise<std::thread::id> where;
  rt.spawn([&] { where.set_value(std::this_thread::get_id()); });
  auto f = where.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());

  // Two tasks that each wait for the other can only finish when they run side by side.
  std::promise<void> a, b;
  std::atomic<int> done{0};
  rt.spawn([&] {
    a.set_value();
    b.get_future().wait();
    ++done;
  });
  rt.spawn([&] {
    a.get_future().wait();
    b.set_value();
    ++done;
  });
  for (int i = 0; i < 1000 && done < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), 2);
}

TEST(Runtime, DelayedTaskWaitsAndAThrowingTaskIsContained) {
  platform::Runtime rt(2);
  rt.spawn([] { throw std::runtime_error("boom"); });
  auto start = std::chrono::steady_clock::now();
  std::promise<std::chrono::steady_clock::time_point> ran;
  rt.spawn_after(50ms, [&] { ran.set_value(std::chrono::steady_clock::now()); });
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_GE(f.get() - start, 50ms);
}

TEST(Runtime, StoppingDropsTasksThatHaveNotStarted) {
  std::atomic<bool> ran{false};
  {
    platform::Runtime rt(1);
    rt.spawn_after(10min, [&] { ran = true; });
  }  // must not wait ten minutes
  EXPECT_FALSE(ran.load());
}

TEST(Runtime, BlockedWorkersHoldUpNoNewTask) {
  // Tasks that wait (like server calls waiting on a slow server) must not queue later tasks or
  // delayed ones behind them.
  platform::Runtime rt(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 8; ++i) rt.spawn([released] { released.wait(); });

  std::promise<void> now, later;
  rt.spawn([&] { now.set_value(); });
  rt.spawn_after(20ms, [&] { later.set_value(); });
  EXPECT_EQ(now.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
}
