#pragma once
// A fixed set of named threads that run posted jobs, and timers that post a job when they
// are due. Threads wait without a timeout while nothing is due, so an idle pool wakes
// nothing. Sequences (SerialExecutor) run on it. Owned by WorkPools (or a test); any thread
// may post. stop() joins the threads; jobs still queued or waiting are dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

class TaskPool {
 public:
  using Job = std::function<void()>;
  using TimePoint = std::chrono::steady_clock::time_point;

  /// Starts `threads` threads (at least one) named `name`.
  TaskPool(std::string name, std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  /// Queues a job to run on one of the threads; false once the pool is stopped. A job must
  /// not throw (sequences catch their tasks' failures); one that does is reported on
  /// standard error.
  bool post(Job job);
  /// Queues the job once `due` has come; false once the pool is stopped.
  bool postAt(TimePoint due, Job job);
  /// Stops the threads after their running jobs and joins them (a call from one of them
  /// joins the others). Queued jobs and timers are dropped, outside the lock.
  void stop();

  std::size_t threadCount() const noexcept { return size_; }
  /// Whether the calling thread is one of this pool's.
  bool runsOnThisThread() const;

 private:
  void run();

  const std::string name_;
  const std::size_t size_;
  mutable std::mutex mutex_;  // guards ready_, timers_, stopped_, threads_
  std::condition_variable wake_;
  std::deque<Job> ready_;
  std::multimap<TimePoint, Job> timers_;  // equal due times keep their posting order
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel
