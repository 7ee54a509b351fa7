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

boost::asio::thread_pool& providerPool() {
  static auto* workers = new boost::asio::thread_pool(ApiWorkers::kProviderThreads);
  return *workers;
}

template <typename Executor>
void postOn(const Executor& executor, std::function<void()> job, const char* name = "Quorvel API") {
  boost::asio::post(executor, [job = std::move(job), name] {
    isWorker = true;
    Threads::nameCurrent(name);
    Threads::guard(job, {});
  });
}

}  // namespace

void ApiWorkers::post(std::function<void()> job) { postOn(pool().get_executor(), std::move(job)); }

ApiWorkers::Strand ApiWorkers::strand() { return boost::asio::make_strand(pool().get_executor()); }

void ApiWorkers::post(const Strand& strand, std::function<void()> job) {
  postOn(strand, std::move(job));
}

void ApiWorkers::postProviderCall(std::function<void()> job) {
  postOn(providerPool().get_executor(), std::move(job), "Quorvel provider");
}

bool ApiWorkers::onWorkerThread() noexcept { return isWorker; }

}  // namespace quorvel
