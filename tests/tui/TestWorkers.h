#pragma once
// The terminal worker set of a test's window system. Going away it closes the windows until
// no worker runs (a dialog may open the next one as it closes), then joins the threads; a
// fixture declares it after the context the workers reach.

#include <gtest/gtest.h>

#include <chrono>

#include "tui/TerminalWorkers.h"
#include "tui/toolkit/WindowSystem.h"

namespace quorvel::testing {

class TestWorkers : public TerminalWorkers {
 public:
  explicit TestWorkers(tui::WindowSystem& gui) : gui_(gui) {}
  ~TestWorkers() { closeAndJoin(); }

  /// Closes windows until every worker has ended (at most a few seconds), then joins them.
  void closeAndJoin() {
    for (int round = 0; round < 250 && !waitUntilIdle(std::chrono::milliseconds(20)); ++round)
      for (auto& w : gui_.windows()) w->close();
    EXPECT_EQ(running(), 0) << "a terminal worker did not end";
    if (running() == 0) shutdown();
  }

 private:
  tui::WindowSystem& gui_;
};

}  // namespace quorvel::testing
