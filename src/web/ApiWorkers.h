#pragma once
// The process-wide threads that run control API routes, which may block (the model list
// fetch, a price preview), so that the socket threads never wait for them. Lives until the
// process ends; any thread may post.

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
  /// Whether the calling thread is one of the workers.
  static bool onWorkerThread() noexcept;
};

}  // namespace quorvel
