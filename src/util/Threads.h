#pragma once
// Starting named threads whose bodies never let an exception escape. Any thread.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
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
  /// Names the calling thread (cut as threadName cuts it).
  static void nameCurrent(const std::string& name);
  /// The name as Linux takes it: unchanged when it fits in 15 bytes, else cut to at most 15
  /// bytes at the start of a UTF-8 character, so no character is split or lost needlessly.
  static std::string threadName(std::string_view name);
  /// Runs body, reporting any failure to onFailure (or standard error); never throws.
  static void guard(const std::function<void()>& body, const FailureHandler& onFailure) noexcept;
};

}  // namespace quorvel
