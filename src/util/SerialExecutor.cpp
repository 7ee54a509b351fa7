#include "util/SerialExecutor.h"

namespace quorvel {

struct SerialExecutor::State {
  using Due = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

  explicit State(Threads::FailureHandler handler) : onFailure(std::move(handler)) {}

  const Threads::FailureHandler onFailure;
  std::mutex mutex;  // guards queue, sequence, stopped
  std::condition_variable wake;
  std::map<Due, Task> queue;
  std::uint64_t sequence = 0;
  bool stopped = false;
};

SerialExecutor::SerialExecutor(std::string threadName, Threads::FailureHandler onFailure)
    : state_(std::make_shared<State>(std::move(onFailure))) {
  worker_ = Threads::start(
      std::move(threadName), [state = state_] { run(state); }, state_->onFailure);
}

SerialExecutor::~SerialExecutor() { shutdown(); }

bool SerialExecutor::post(Task task) {
  return schedule(std::chrono::milliseconds(0), std::move(task));
}

bool SerialExecutor::schedule(std::chrono::milliseconds delay, Task task) {
  auto now = std::chrono::steady_clock::now();
  // Clamp so that very large stored delays cannot overflow the time point.
  auto maxDelay = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::time_point::max() - now) -
                  std::chrono::milliseconds(1);
  if (delay > maxDelay) delay = maxDelay;
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  // Once the task is queued it may run and destroy this executor: only the state is used.
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->stopped) return false;
    state->queue.emplace(State::Due{now + delay, state->sequence++}, std::move(task));
  }
  state->wake.notify_one();
  return true;
}

void SerialExecutor::shutdown() {
  std::map<State::Due, Task> dropped;  // destroyed outside the lock: tasks may own anything
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
  std::thread worker;
  {
    std::lock_guard lock(workerMutex_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) {
    if (worker.get_id() == std::this_thread::get_id())
      worker.detach();  // the worker holds the state and ends after the running task
    else
      worker.join();
  }
}

std::size_t SerialExecutor::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

void SerialExecutor::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->stopped) {
    if (state->queue.empty()) {
      state->wake.wait(lock);
      continue;
    }
    auto first = state->queue.begin();
    // Copy the due time: the queue may be cleared while this thread waits.
    const auto due = first->first.first;
    if (due > std::chrono::steady_clock::now()) {
      state->wake.wait_until(lock, due);
      continue;
    }
    Task task = std::move(first->second);
    state->queue.erase(first);
    lock.unlock();
    Threads::guard(task, state->onFailure);
    task = nullptr;
    lock.lock();
  }
}

}  // namespace quorvel
