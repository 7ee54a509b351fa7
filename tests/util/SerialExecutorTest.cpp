#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "TestFiles.h"
#include "util/SerialExecutor.h"
#include "util/Threads.h"

using namespace quorvel;
using namespace std::chrono_literals;

TEST(SerialExecutor, RunsTasksInOrderAndSurvivesFailures) {
  std::atomic<int> failures{0};
  SerialExecutor executor("Test Worker", [&](std::exception_ptr) { ++failures; });
  std::vector<int> order;
  std::mutex m;
  for (int i = 0; i < 5; ++i) {
    executor.post([&, i] {
      std::lock_guard lock(m);
      order.push_back(i);
      if (i == 2) throw std::runtime_error("boom");
    });
  }
  EXPECT_EQ(executor.submit([] { return 7; }).get(), 7);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(failures.load(), 1);
}

TEST(SerialExecutor, DelayedTasksRunWhenDue) {
  SerialExecutor executor("Test Scheduler");
  std::vector<int> order;
  std::mutex m;
  executor.schedule(80ms, [&] {
    std::lock_guard l(m);
    order.push_back(2);
  });
  executor.schedule(std::chrono::milliseconds(INT64_MAX), [&] { order.push_back(99); });
  executor.post([&] {
    std::lock_guard l(m);
    order.push_back(1);
  });
  std::promise<void> later;
  executor.schedule(120ms, [&] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard l(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Threads, EscapingFailuresGoToTheHandler) {
  std::atomic<bool> seen{false};
  auto t = Threads::start(
      "a very long thread name beyond fifteen bytes", [] { throw std::runtime_error("x"); },
      [&](std::exception_ptr) { seen = true; });
  t.join();
  EXPECT_TRUE(seen);
}

TEST(SerialExecutor, ShutdownWhileWaitingForADelayedTask) {
  // The worker waits for a task far in the future while another thread drops the queue.
  for (int i = 0; i < 50; ++i) {
    SerialExecutor executor("Test Waiter");
    auto held = std::make_shared<int>(0);  // shared by the delayed task while it is queued
    std::atomic<bool> ran{false};
    ASSERT_TRUE(executor.schedule(std::chrono::hours(1), [held, &ran] { ran = true; }));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    executor.shutdown();
    // The delayed task was dropped, not run, and nothing more is accepted.
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(executor.pending(), 0u);
    EXPECT_FALSE(executor.post([] {}));
  }
}

TEST(SerialExecutor, ATaskMayDestroyItsOwnExecutor) {
  // The last owner goes away inside a task on the worker itself; the worker must finish that
  // task and end without touching the destroyed executor. AddressSanitizer sees the fault.
  for (int i = 0; i < 20; ++i) {
    auto owner = std::make_shared<std::unique_ptr<SerialExecutor>>(
        std::make_unique<SerialExecutor>("Test Self Drop"));
    std::promise<void> released;
    struct Signal {
      std::promise<void>* done = nullptr;
      ~Signal() {
        if (done) done->set_value();
      }
    };
    auto signal = std::make_shared<Signal>();
    signal->done = &released;
    std::weak_ptr<std::unique_ptr<SerialExecutor>> watch = owner;
    std::atomic<bool> finished{false};
    (*owner)->post([owner, signal = std::move(signal), &finished]() mutable {
      signal.reset();
      owner->reset();  // the executor is destroyed here, on its own worker
      EXPECT_EQ(*owner, nullptr);
      finished = true;
    });
    owner.reset();
    released.get_future().wait();
    // The worker now re-checks its queue; give it the moment it needs to do so.
    std::this_thread::sleep_for(2ms);
    // The task ran to its end, and the worker let go of it (and of the last owner) after.
    EXPECT_TRUE(eventually([&] { return finished && watch.expired(); }));
  }
}
