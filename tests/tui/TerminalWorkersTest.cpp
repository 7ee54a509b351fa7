// The terminal's worker set: counting, refusal once shutdown began, joining, and the end of
// a body's captures before the thread counts as ended.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "tui/TerminalWorkers.h"

using namespace quorvel;
using namespace std::chrono_literals;

// Three bodies block on one shared future, so the counts stay fixed at 3 until the test releases
// them, whatever the thread scheduling.
TEST(TerminalWorkers, ShutdownJoinsRunningWorkAndRefusesNewWork) {
  TerminalWorkers workers;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(workers.start(i == 0 ? "Terminal test" : "",
                              [released, &finished] {
                                released.wait();
                                ++finished;
                              },
                              {}));
  EXPECT_EQ(workers.running(), 3);
  // A zero limit makes this a poll: with all three bodies still blocked it reports false at once.
  EXPECT_FALSE(workers.waitUntilIdle(0ms));

  workers.beginShutdown();
  EXPECT_TRUE(workers.shuttingDown());
  std::atomic<bool> lateRan{false};
  EXPECT_FALSE(workers.start("late", [&lateRan] { lateRan = true; }, {}));
  EXPECT_EQ(workers.running(), 3);

  // Joining blocks until the bodies end, so it runs on a second thread while this one keeps the
  // power to release them.
  auto joined = std::async(std::launch::async, [&workers] { workers.shutdown(); });
  EXPECT_NE(joined.wait_for(0s), std::future_status::ready);
  release.set_value();
  ASSERT_EQ(joined.wait_for(5s), std::future_status::ready);
  // Read after the join, so all three increments are in: 0 + 3 = 3.
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(workers.running(), 0);
  EXPECT_FALSE(lateRan);
}

TEST(TerminalWorkers, FailuresGoToTheHandlerAndCapturesEndBeforeTheCountDrops) {
  TerminalWorkers workers;
  // The body takes over the only strong reference by move, so the weak pointer expires exactly
  // when the body's captures are destroyed.
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> weak = captured;
  std::promise<std::string> failure;
  ASSERT_TRUE(workers.start(
      "", [captured = std::move(captured)] { throw std::runtime_error("boom"); },
      [&failure](std::exception_ptr e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          failure.set_value(ex.what());
        }
      }));
  EXPECT_EQ(failure.get_future().get(), "boom");
  // The handler delivers the message while its worker may still be counted, so the captures are
  // checked only after the count reaches zero.
  ASSERT_TRUE(workers.waitUntilIdle(5s));
  EXPECT_TRUE(weak.expired());
  // Ended threads are joined as new work starts, and the set goes on taking work.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(workers.start("", [] {}, {}));
  EXPECT_TRUE(workers.waitUntilIdle(5s));
}
