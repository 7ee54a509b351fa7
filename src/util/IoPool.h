#pragma once
// An io_context run by a few named threads, on which network clients keep strands of their own
// instead of threads. `shared()` is the process's pool, started on first use; its threads are
// stopped and joined at process end, and its context stays, so that clients that go later
// still find it. An owner may build its own. Any thread may post to it.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

class IoPool final {
 public:
  /// Starts `threads` threads (at least one) named `name` that run the context.
  explicit IoPool(std::size_t threads, std::string name = "Quorvel IO");
  /// Stops the pool, then destroys the context with the handlers still in it.
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  boost::asio::io_context& context() noexcept { return io_; }
  /// The threads it was started with.
  std::size_t threadCount() const noexcept { return count_; }

  /// Lets the work under way finish (for a short while), then stops the context and joins
  /// the threads; a pool thread that stops its own pool is left to end on its own. Handlers
  /// posted afterwards stay in the context unrun. Once; later calls do nothing.
  void stop();

  /// min(4, cores), at least 1.
  static std::size_t defaultThreadCount();
  /// The process-wide pool of defaultThreadCount() threads "Quorvel IO".
  static IoPool& shared();

 private:
  void run() noexcept;

  const std::size_t count_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::mutex stopMutex_;              // guards threads_ once started
  std::vector<std::thread> threads_;  // declared last: started once the context exists
};

}  // namespace quorvel
