#pragma once
// The work of one web server that may reach the application: the control API jobs, the
// WebSocket commands and the provider calls of every run of the server, and the listener
// notifications that read from it. Each is counted from the moment it is queued until it has
// run or is dropped; drain() lets none start any more and waits for those running. Shared by
// the server and its runs (each queued job holds it); any thread.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

class ServerWork final : public std::enable_shared_from_this<ServerWork> {
 public:
  /// One queued piece of work: counted while it lives, so a job dropped unrun (its sequence
  /// stopped) is no longer counted once it is destroyed.
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<ServerWork> work) : work_(std::move(work)) {}
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ServerWork& work() const noexcept { return *work_; }

   private:
    std::shared_ptr<ServerWork> work_;
  };

  /// A ticket for a job about to be queued; none once drained (the job is then not queued).
  std::shared_ptr<Ticket> admit();
  /// Runs `job` on the calling thread as work of this server, or `dropped` instead once
  /// drained; whether `job` ran. Failures of either escape to the caller.
  bool run(const std::function<void()>& job, const std::function<void()>& dropped = {});
  /// Lets no work start any more and waits for the work running now. Not to be called from
  /// this server's own work: under QUORVEL_SEQUENCE_CHECKS that aborts; otherwise the
  /// calling job is not waited for (it is the one still running when drain returns).
  void drain();
  /// Whether no work can reach the application: none queued or running, or drained and none
  /// running.
  bool idle() const;

 private:
  void release() noexcept;

  mutable std::mutex mutex_;  // guards the counts and drained_; nothing is called under it
  std::condition_variable settled_;
  std::size_t queued_ = 0;  // tickets alive (running work included)
  std::size_t running_ = 0;
  bool drained_ = false;
};

}  // namespace quorvel
