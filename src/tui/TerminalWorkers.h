#pragma once
// Starts the terminal's worker threads: the dialogs and editors that wait for the operator,
// so the input thread never does. Counts the ones still running, so a test can wait until
// every dialog thread has ended before it tears its window system down. Any thread.

#include <chrono>
#include <functional>

#include "util/Threads.h"

namespace quorvel {

class TerminalWorkers {
 public:
  /// Runs body on a new detached thread; a failure escaping it goes to onFailure.
  static void start(std::function<void()> body, Threads::FailureHandler onFailure);
  /// Worker threads that have not ended yet.
  static int running();
  /// Waits until no worker runs, or the limit has passed; true when none runs.
  static bool waitUntilIdle(std::chrono::milliseconds limit);
};

}  // namespace quorvel
