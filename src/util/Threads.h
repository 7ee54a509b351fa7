#pragma once
// Starting named threads whose bodies never let an exception escape. Any thread.

#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace quorvel {

class Threads {
 public:
  using FailureHandler = std::function<void(std::exception_ptr)>;
  /// Starts a thread named `name` (cut to the 15 bytes Linux allows) running `body`.
  /// A failure escaping `body` goes to `onFailure`, or to standard error when none is given.
  static std::thread start(std::string name, std::function<void()> body,
                           FailureHandler onFailure = {});
  /// Like start, but the thread is detached.
  static void detach(std::string name, std::function<void()> body, FailureHandler onFailure = {});
  /// Names the calling thread (cut to 15 bytes, never splitting a UTF-8 sequence).
  static void nameCurrent(const std::string& name);
  /// Runs body, reporting any failure to onFailure (or standard error); never throws.
  static void guard(const std::function<void()>& body, const FailureHandler& onFailure) noexcept;
};

}  // namespace quorvel
