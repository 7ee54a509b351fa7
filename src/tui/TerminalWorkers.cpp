#include "tui/TerminalWorkers.h"

#include <algorithm>

namespace quorvel {

TerminalWorkers::~TerminalWorkers() { shutdown(); }

bool TerminalWorkers::start(const std::string& name, std::function<void()> body,
                            Threads::FailureHandler onFailure) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) return false;
  state_->reapLocked();
  // Started under the lock: the thread cannot report its end before it is in the list.
  state_->threads.emplace_back(
      [state = state_, name, body = std::move(body), onFailure = std::move(onFailure)]() mutable {
        if (!name.empty()) Threads::nameCurrent(name);
        {
          auto work = std::move(body);
          auto failed = std::move(onFailure);
          Threads::guard(work, failed);
        }
        state->ended(std::this_thread::get_id());
      });
  ++state_->running;
  return true;
}

void TerminalWorkers::State::ended(std::thread::id id) {
  std::lock_guard lock(mutex);
  finished.push_back(id);
  --running;
  changed.notify_all();
}

void TerminalWorkers::State::reapLocked() {
  // A thread in `finished` has only its return left: joining it here waits for no lock.
  for (auto it = threads.begin(); it != threads.end();) {
    auto done = std::find(finished.begin(), finished.end(), it->get_id());
    if (done == finished.end()) {
      ++it;
      continue;
    }
    finished.erase(done);
    it->join();
    it = threads.erase(it);
  }
}

int TerminalWorkers::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

bool TerminalWorkers::waitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [this] { return state_->running == 0; });
}

void TerminalWorkers::beginShutdown() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
}

bool TerminalWorkers::shuttingDown() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopping;
}

void TerminalWorkers::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    threads.swap(state_->threads);
    state_->finished.clear();
  }
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();  // its body is what shuts down; it ends when that returns
    else
      thread.join();
  }
}

}  // namespace quorvel
