#include "tui/TerminalWorkers.h"

#include <condition_variable>
#include <mutex>

namespace quorvel {
namespace {

std::mutex& countMutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& countChanged() {
  static std::condition_variable c;
  return c;
}
int count = 0;  // guarded by countMutex()

}  // namespace

void TerminalWorkers::start(std::function<void()> body, Threads::FailureHandler onFailure) {
  {
    std::lock_guard lock(countMutex());
    ++count;
  }
  struct Done {
    ~Done() {
      std::lock_guard lock(countMutex());
      --count;
      countChanged().notify_all();
    }
  };
  try {
    // Everything the body captured is gone before the count drops.
    Threads::detach("", [body = std::move(body), onFailure = std::move(onFailure)]() mutable {
      Done done;
      auto run = std::move(body);
      auto failed = std::move(onFailure);
      Threads::guard(run, failed);
    });
  } catch (...) {
    std::lock_guard lock(countMutex());
    --count;
    countChanged().notify_all();
    throw;
  }
}

int TerminalWorkers::running() {
  std::lock_guard lock(countMutex());
  return count;
}

bool TerminalWorkers::waitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(countMutex());
  return countChanged().wait_for(lock, limit, [] { return count == 0; });
}

}  // namespace quorvel
