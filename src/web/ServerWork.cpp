#include "web/ServerWork.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel {
namespace {

// The server whose work the calling thread runs now, if any.
thread_local const ServerWork* runningWork = nullptr;

}  // namespace

ServerWork::Ticket::~Ticket() { work_->release(); }

std::shared_ptr<ServerWork::Ticket> ServerWork::admit() {
  {
    std::lock_guard lock(mutex_);
    if (drained_) return nullptr;
    ++queued_;
  }
  return std::make_shared<Ticket>(shared_from_this());
}

void ServerWork::release() noexcept {
  std::lock_guard lock(mutex_);
  --queued_;
  settled_.notify_all();
}

bool ServerWork::run(const std::function<void()>& job, const std::function<void()>& dropped) {
  bool start;
  {
    std::lock_guard lock(mutex_);
    start = !drained_;
    if (start) ++running_;
  }
  if (!start) {
    if (dropped) dropped();
    return false;
  }
  struct Running {
    ServerWork& work;
    const ServerWork* previous;
    ~Running() {
      runningWork = previous;
      std::lock_guard lock(work.mutex_);
      --work.running_;
      work.settled_.notify_all();
    }
  } running{*this, runningWork};
  runningWork = this;
  job();
  return true;
}

void ServerWork::drain() {
  const bool own = runningWork == this;
#ifdef QUORVEL_SEQUENCE_CHECKS
  if (own) {
    std::fprintf(stderr, "ServerWork::drain called from the server's own work\n");
    std::fflush(stderr);
    std::abort();
  }
#endif
  const std::size_t mine = own ? 1 : 0;
  std::unique_lock lock(mutex_);
  drained_ = true;
  settled_.wait(lock, [&] { return running_ <= mine; });
}

bool ServerWork::idle() const {
  std::lock_guard lock(mutex_);
  return running_ == 0 && (drained_ || queued_ == 0);
}

}  // namespace quorvel
