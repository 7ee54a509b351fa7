#pragma once
// The SequenceChecker of a part that lives on an Asio strand of the I/O pool. A strand's
// handlers run on any of the pool's threads, so the check asks the strand whether it runs the
// caller; a call from anywhere else prints where and aborts (QUORVEL_CHECK_SEQUENCE, active
// under QUORVEL_SEQUENCE_CHECKS). Held by the part it guards; any thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "util/SequenceChecker.h"

namespace quorvel {

class StrandChecker {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  /// Guards the strand that `executor` is (a connection's socket executor).
  explicit StrandChecker(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {
    SequenceChecker::Scope bound(this);
    (void)checker_.onBoundSequence();
  }

  /// Whether the caller runs on the strand.
  bool onStrand() const noexcept {
    const Strand* strand = executor_.target<Strand>();
    return strand && strand->running_in_this_thread();
  }
  /// Aborts with `where` when the caller is not on the strand.
  void check(const char* where) const noexcept {
    SequenceChecker::Scope scope(onStrand() ? this : SequenceChecker::current());
    checker_.check(where);
  }

 private:
  const boost::asio::any_io_executor executor_;
  SequenceChecker checker_;
};

}  // namespace quorvel
