#pragma once
// The process's three thread pools. `serving` runs the sequences that must never wait (IRC
// events and failures, listener notifications, open-question timers): a slow peer never
// delays them. `blocking` runs the work that waits (model exchanges with their tool calls,
// the bots' reply preparation, which may ask a definition server): a slow provider delays
// answers only. `api` runs the web server's work, which may wait for the application or the
// model provider (control API requests, WebSocket commands, provider calls): a busy browser
// never takes the bots' threads. Sizes come from the core count (`api` is fixed).
// `shared()` is the process's set, made on first use and stopped (threads joined) when the
// process ends, before the statics its tasks use; tests may build pools of their own and
// hand them to the sequences. Any thread.

#include <cstddef>
#include <memory>

#include "util/TaskPool.h"

namespace quorvel {

class WorkPools {
 public:
  struct Sizes {
    std::size_t serving = 0;
    std::size_t blocking = 0;
    std::size_t api = 0;
  };
  /// The sizes for `cores` cores: serving max(2, cores / 2), blocking between 2 and 4, api 8.
  static Sizes sizesFor(unsigned cores);

  explicit WorkPools(Sizes sizes);
  ~WorkPools();
  WorkPools(const WorkPools&) = delete;
  WorkPools& operator=(const WorkPools&) = delete;

  TaskPool& serving() noexcept { return serving_; }
  TaskPool& blocking() noexcept { return blocking_; }
  TaskPool& api() noexcept { return api_; }
  /// Stops the pools and joins their threads.
  void stop();

  /// The process's pools, sized for this machine.
  static WorkPools& shared();

 private:
  TaskPool serving_;
  TaskPool blocking_;
  TaskPool api_;
};

}  // namespace quorvel
