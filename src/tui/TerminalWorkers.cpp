#include "tui/TerminalWorkers.h"

#include <algorithm>

namespace quorvel {

TerminalWorkers::~TerminalWorkers() { shutdown(); }

bool TerminalWorkers::start(const std::string& name, std::function<void()> body,
                            Threads::FailureHandler onFailure) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  reapLocked();
  // Started under the lock: the thread cannot report its end before it is in threads_.
  threads_.emplace_back([this, name, body = std::move(body),
                         onFailure = std::move(onFailure)]() mutable {
    if (!name.empty()) Threads::nameCurrent(name);
    {
      auto work = std::move(body);
      auto failed = std::move(onFailure);
      Threads::guard(work, failed);
    }
    ended(std::this_thread::get_id());
  });
  ++running_;
  return true;
}

void TerminalWorkers::ended(std::thread::id id) {
  std::lock_guard lock(mutex_);
  finished_.push_back(id);
  --running_;
  changed_.notify_all();
}

void TerminalWorkers::reapLocked() {
  // A thread in finished_ has only its return left: joining it here waits for no lock.
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto done = std::find(finished_.begin(), finished_.end(), it->get_id());
    if (done == finished_.end()) {
      ++it;
      continue;
    }
    finished_.erase(done);
    it->join();
    it = threads_.erase(it);
  }
}

int TerminalWorkers::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool TerminalWorkers::waitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return running_ == 0; });
}

void TerminalWorkers::beginShutdown() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
}

bool TerminalWorkers::shuttingDown() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void TerminalWorkers::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
    finished_.clear();
  }
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();  // its body is what shuts down; it ends when that returns
    else
      thread.join();
  }
}

}  // namespace quorvel
