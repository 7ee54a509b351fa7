#include "util/TaskPool.h"

#include <algorithm>
#include <utility>

#include "util/Threads.h"

namespace quorvel {

TaskPool::TaskPool(std::string name, std::size_t threads)
    : name_(std::move(name)), size_(std::max<std::size_t>(1, threads)) {
  std::lock_guard lock(mutex_);
  threads_.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i)
    threads_.push_back(Threads::start(name_, [this] { run(); }));
}

TaskPool::~TaskPool() { stop(); }

bool TaskPool::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    ready_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

bool TaskPool::postAt(TimePoint due, Job job) {
  bool earliest;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    auto at = timers_.emplace(due, std::move(job));
    earliest = at == timers_.begin();
  }
  // Only a new earliest timer changes how long an idle thread waits.
  if (earliest) wake_.notify_one();
  return true;
}

bool TaskPool::runsOnThisThread() const {
  std::lock_guard lock(mutex_);
  const auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [&](const std::thread& t) { return t.get_id() == self; });
}

void TaskPool::stop() {
  std::deque<Job> ready;
  std::multimap<TimePoint, Job> timers;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    ready.swap(ready_);
    timers.swap(timers_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  const auto self = std::this_thread::get_id();
  for (std::thread& thread : threads) {
    if (thread.get_id() == self)
      thread.detach();  // stop() from a job of this pool: the thread ends after that job
    else if (thread.joinable())
      thread.join();
  }
  // Jobs may own anything (a bot); they go outside the lock, after the threads.
}

void TaskPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) return;
    if (!timers_.empty() && timers_.begin()->first <= std::chrono::steady_clock::now()) {
      // Due timers join the ready jobs in due order.
      const auto now = std::chrono::steady_clock::now();
      while (!timers_.empty() && timers_.begin()->first <= now) {
        ready_.push_back(std::move(timers_.begin()->second));
        timers_.erase(timers_.begin());
      }
      if (ready_.size() > 1) wake_.notify_one();
    }
    if (ready_.empty()) {
      if (timers_.empty()) {
        wake_.wait(lock);
      } else {
        // A copy: another thread may take that timer while this one waits.
        const TimePoint due = timers_.begin()->first;
        wake_.wait_until(lock, due);
      }
      continue;
    }
    Job job = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    Threads::guard(job, {});
    job = nullptr;
    lock.lock();
  }
}

}  // namespace quorvel
