#pragma once
// The process-wide threads that run control API routes and WebSocket commands, so that the
// socket threads never wait for them, and a smaller pool apart for the calls that wait on the
// model provider (the model list fetch, a price preview): however long those take, they
// neither hold up sign-in, reads and commands nor run more than a few at once. Lives until
// the process ends; any thread may post.

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>

namespace quorvel {

class ApiWorkers {
 public:
  /// Runs the job on a worker thread; a failure escaping it goes to standard error.
  static void post(std::function<void()> job);
  using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;
  /// A new serial queue on the workers: its jobs run one after another, in order.
  static Strand strand();
  /// Runs the job on the given serial queue, like post.
  static void post(const Strand& strand, std::function<void()> job);
  /// Runs a job that waits on the model provider on the provider pool, like post.
  static void postProviderCall(std::function<void()> job);
  /// Threads of the provider pool: at most this many provider calls run at once.
  static constexpr unsigned kProviderThreads = 4;
  /// Whether the calling thread is one of the workers (of either pool).
  static bool onWorkerThread() noexcept;
};

}  // namespace quorvel
