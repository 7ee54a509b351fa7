#include "util/WorkPools.h"

#include <algorithm>
#include <thread>

#include "util/ProcessLog.h"

namespace quorvel {

WorkPools::Sizes WorkPools::sizesFor(unsigned cores) {
  Sizes sizes;
  sizes.serving = std::max(2u, cores / 2);
  sizes.blocking = std::clamp(cores / 2, 2u, 4u);
  sizes.api = 8;
  return sizes;
}

WorkPools::WorkPools(Sizes sizes)
    : serving_("Quorvel Serve", sizes.serving),
      blocking_("Quorvel Block", sizes.blocking),
      api_("Quorvel API", sizes.api) {}

WorkPools::~WorkPools() { stop(); }

void WorkPools::stop() {
  // The web server's work goes first: a job that still runs may wait on the other two.
  api_.stop();
  serving_.stop();
  blocking_.stop();
}

WorkPools& WorkPools::shared() {
  // The process log's statics are made first, so they are destroyed after these threads
  // are joined: a task's last append never races with their destruction.
  static WorkPools pools([] {
    ProcessLog::redact("");
    return sizesFor(std::thread::hardware_concurrency());
  }());
  return pools;
}

}  // namespace quorvel
