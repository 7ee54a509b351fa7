#pragma once
// A sequence: queued tasks run one at a time in submission order, with optional delays
// measured on the monotonic clock, on the threads of a shared TaskPool (the process's
// serving pool unless another is given). An idle sequence holds no thread and arms no
// timer beyond its earliest delayed task. Owned by its creator; submit from any thread.
// The destructor (or shutdown) drops the queued tasks and waits for the running one, so
// once it returns no task of the sequence runs or will run. The queue lives in a block the
// pool's jobs share, so the executor may be destroyed by one of its own tasks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "util/Threads.h"

namespace quorvel {

class TaskPool;

class SerialExecutor {
 public:
  using Task = std::function<void()>;
  struct State;

  /// A sequence on `pool`, or on the process's serving pool when none is given. The name
  /// says what the sequence is for; a failure of a task goes to `onFailure` (standard error
  /// when none is given).
  SerialExecutor(std::string name, Threads::FailureHandler onFailure = {},
                 TaskPool* pool = nullptr);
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
  /// Stops accepting tasks, drops the queued ones and waits for the running task (unless
  /// called from it, or from a held task's finish on the calling thread).
  void shutdown();
  std::size_t pending() const;
  const std::string& name() const noexcept { return name_; }

  /// Taken by a running task of this sequence, a hold keeps the sequence's next queued task
  /// from starting until the hold is finished or destroyed: the task can return and finish
  /// its work once an answer arrives elsewhere, and the sequence's tasks stay one at a time.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : state_(std::move(other.state_)) {}
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { release(); }

    /// Runs `rest` as the held task's end, then lets the sequence go on: at once on the
    /// calling thread when no task of the sequence runs, else right after the running one
    /// (before any queued task). Nothing runs once the sequence is shut down. A failure of
    /// `rest` goes to the sequence's failure handler.
    void finish(Task rest);
    /// Lets the sequence go on without running anything more.
    void release() noexcept;

   private:
    friend class SerialExecutor;
    explicit Hold(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };
  /// A hold on this sequence; only to be called from one of its running tasks (or a held
  /// task's end). Checked: called elsewhere, it aborts under QUORVEL_SEQUENCE_CHECKS.
  Hold hold();

 private:
  const std::string name_;
  const std::shared_ptr<State> state_;
};

}  // namespace quorvel
