#pragma once
// A single worker thread that runs queued tasks one at a time in submission order, with
// optional delays measured on the monotonic clock. Owned by its creator; submit from any
// thread. The destructor stops the worker after the running task; queued tasks are dropped.
// The queue lives in a block the worker shares, so the executor may be destroyed by one of
// its own tasks: the worker then finishes that task and ends on its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "util/Threads.h"

namespace quorvel {

class SerialExecutor {
 public:
  using Task = std::function<void()>;
  SerialExecutor(std::string threadName, Threads::FailureHandler onFailure = {});
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  /// Queues a task to run as soon as the tasks before it are done. A failure of the task
  /// goes to the failure handler. Returns false when the executor is shut down.
  bool post(Task task);
  /// Queues a task to run once `delay` has passed; tasks due at the same time run in order.
  bool schedule(std::chrono::milliseconds delay, Task task);
  /// Queues a task and returns a future for its result (failures reach the future).
  template <typename F>
  auto submit(F&& f) -> std::future<decltype(f())> {
    using R = decltype(f());
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto result = job->get_future();
    if (!post([job] { (*job)(); })) {
      std::promise<R> refused;
      refused.set_exception(std::make_exception_ptr(std::runtime_error("executor is shut down")));
      return refused.get_future();
    }
    return result;
  }
  /// Stops accepting tasks, drops the queued ones and joins the worker (unless called on it).
  void shutdown();
  std::size_t pending() const;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);

  const std::shared_ptr<State> state_;
  std::mutex workerMutex_;  // guards worker_
  std::thread worker_;
};

}  // namespace quorvel
