#include "util/SerialExecutor.h"

namespace quorvel {

SerialExecutor::SerialExecutor(std::string threadName, Threads::FailureHandler onFailure)
    : onFailure_(std::move(onFailure)) {
  worker_ = Threads::start(std::move(threadName), [this] { run(); }, onFailure_);
}

SerialExecutor::~SerialExecutor() { shutdown(); }

bool SerialExecutor::post(Task task) { return schedule(std::chrono::milliseconds(0), std::move(task)); }

bool SerialExecutor::schedule(std::chrono::milliseconds delay, Task task) {
  auto now = std::chrono::steady_clock::now();
  // Clamp so that very large stored delays cannot overflow the time point.
  auto maxDelay = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point::max() - now) - std::chrono::milliseconds(1);
  if (delay > maxDelay) delay = maxDelay;
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    queue_.emplace(Due{now + delay, sequence_++}, std::move(task));
  }
  wake_.notify_one();
  return true;
}

void SerialExecutor::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }
}

std::size_t SerialExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void SerialExecutor::run() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = queue_.begin();
    // Copy the due time: the queue may be cleared while this thread waits.
    const auto due = first->first.first;
    if (due > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, due);
      continue;
    }
    Task task = std::move(first->second);
    queue_.erase(first);
    lock.unlock();
    Threads::guard(task, onFailure_);
    task = nullptr;
    lock.lock();
  }
}

}  // namespace quorvel
