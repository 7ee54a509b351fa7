#include "web/ApiWorkers.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "util/Threads.h"

namespace quorvel {
namespace {

thread_local bool isWorker = false;

boost::asio::thread_pool& pool() {
  // Never destroyed: a route may end the process from a worker thread, and joining the
  // workers at exit would then wait for that very thread.
  static auto* workers = new boost::asio::thread_pool(8);
  return *workers;
}

template <typename Executor>
void postOn(const Executor& executor, std::function<void()> job) {
  boost::asio::post(executor, [job = std::move(job)] {
    isWorker = true;
    Threads::nameCurrent("Quorvel API");
    Threads::guard(job, {});
  });
}

}  // namespace

void ApiWorkers::post(std::function<void()> job) { postOn(pool().get_executor(), std::move(job)); }

ApiWorkers::Strand ApiWorkers::strand() { return boost::asio::make_strand(pool().get_executor()); }

void ApiWorkers::post(const Strand& strand, std::function<void()> job) {
  postOn(strand, std::move(job));
}

bool ApiWorkers::onWorkerThread() noexcept { return isWorker; }

}  // namespace quorvel
