#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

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
  executor.schedule(80ms, [&] { std::lock_guard l(m); order.push_back(2); });
  executor.schedule(std::chrono::milliseconds(INT64_MAX), [&] { order.push_back(99); });
  executor.post([&] { std::lock_guard l(m); order.push_back(1); });
  std::this_thread::sleep_for(200ms);
  std::lock_guard l(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Threads, EscapingFailuresGoToTheHandler) {
  std::atomic<bool> seen{false};
  auto t = Threads::start("a very long thread name beyond fifteen bytes",
                          [] { throw std::runtime_error("x"); },
                          [&](std::exception_ptr) { seen = true; });
  t.join();
  EXPECT_TRUE(seen);
}

TEST(SerialExecutor, ShutdownWhileWaitingForADelayedTask) {
  // The worker waits for a task far in the future while another thread drops the queue.
  for (int i = 0; i < 50; ++i) {
    SerialExecutor executor("Test Waiter");
    executor.schedule(std::chrono::hours(1), [] {});
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    executor.shutdown();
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
    (*owner)->post([owner, signal = std::move(signal)]() mutable {
      signal.reset();
      owner->reset();  // the executor is destroyed here, on its own worker
    });
    owner.reset();
    released.get_future().wait();
    // The worker now re-checks its queue; give it the moment it needs to do so.
    std::this_thread::sleep_for(2ms);
  }
}
