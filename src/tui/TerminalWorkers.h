#pragma once
// The terminal's worker threads: the dialogs, editors, model loads and window actions that
// wait for the operator or the network, so the input thread never does. One per terminal
// shell, which owns it and shuts it down before the window system and the context the work
// reaches go away. It counts its threads, refuses new work once shutdown began, and its
// shutdown joins every thread. Any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/Threads.h"

namespace quorvel {

class TerminalWorkers {
 public:
  TerminalWorkers() = default;
  /// Shuts down (joins every thread).
  ~TerminalWorkers();
  TerminalWorkers(const TerminalWorkers&) = delete;
  TerminalWorkers& operator=(const TerminalWorkers&) = delete;

  /// Runs body on a new thread named `name` (left unnamed when empty); a failure escaping it
  /// goes to onFailure. Everything the body captured is gone before the thread counts as
  /// ended. Once shutdown began nothing runs and the answer is false.
  bool start(const std::string& name, std::function<void()> body,
             Threads::FailureHandler onFailure);
  /// Worker threads whose body has not ended yet.
  int running() const;
  /// Waits until no worker runs, or the limit has passed; true when none runs.
  bool waitUntilIdle(std::chrono::milliseconds limit);
  /// From now on start() refuses; the running work goes on.
  void beginShutdown();
  bool shuttingDown() const;
  /// beginShutdown(), then joins every thread. Work still waiting for a window must have
  /// been answered first (the shell takes its windows off). Called on a worker thread, that
  /// thread is left to end on its own.
  void shutdown();

 private:
  // Shared with the threads, so one left to end on its own still has it.
  struct State {
    mutable std::mutex mutex;  // guards the members below
    std::condition_variable changed;
    bool stopping = false;
    int running = 0;
    std::vector<std::thread> threads;       // started and not joined yet
    std::vector<std::thread::id> finished;  // of threads, those whose body has ended
    void ended(std::thread::id id);
    /// Joins the threads that have told they ended. Needs mutex.
    void reapLocked();
  };

  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvel
