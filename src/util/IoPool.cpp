#include "util/IoPool.h"

#include <algorithm>
#include <chrono>

#include "util/ProcessLog.h"
#include "util/Threads.h"

namespace quorvel {

namespace {
// How long the destructor lets connections that are closing finish before it stops them.
constexpr std::chrono::seconds kWindDown{3};
}  // namespace

IoPool::IoPool(std::size_t threads, std::string name)
    : count_(std::max<std::size_t>(threads, 1)), work_(boost::asio::make_work_guard(io_)) {
  threads_.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i)
    threads_.push_back(Threads::start(name, [this] { run(); }));
}

IoPool::~IoPool() { stop(); }

void IoPool::stop() {
  std::lock_guard lock(stopMutex_);
  if (threads_.empty()) return;
  work_.reset();
  // Without the guard the threads leave `run` once nothing is pending; a client that is still
  // connected keeps work pending for ever, so the wait is bounded.
  const auto until = std::chrono::steady_clock::now() + kWindDown;
  while (!io_.stopped() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  io_.stop();
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  threads_.clear();
}

void IoPool::run() noexcept {
  // A handler that throws is logged; the thread goes on serving the others.
  for (;;) {
    try {
      io_.run();
      return;
    } catch (...) {
      ProcessLog::log(std::current_exception());
    }
  }
}

std::size_t IoPool::defaultThreadCount() {
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, 4);
}

IoPool& IoPool::shared() {
  // Never destroyed: a client that goes at process end (its last task on an executor thread)
  // still takes its strand apart inside the context. Only the threads end with the statics.
  static IoPool* const pool = new IoPool(defaultThreadCount());
  struct Stopper {
    ~Stopper() { pool->stop(); }
  };
  static Stopper stopper;
  return *pool;
}

}  // namespace quorvel
