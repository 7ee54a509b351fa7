#pragma once
// Error types that carry a user-facing message, an optional cause and the call trace
// captured where the error was made. Any thread may create and print them.

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

/// Base of every error this program raises on purpose.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::exception_ptr cause = nullptr);
  /// The kind shown when the error is printed ("IOException", "IllegalArgumentException"...).
  virtual const char* kind() const noexcept { return "Error"; }
  const std::exception_ptr& cause() const noexcept { return cause_; }
  const std::vector<std::string>& trace() const noexcept { return trace_; }

 private:
  std::exception_ptr cause_;
  std::vector<std::string> trace_;
};

#define QUORVEL_ERROR_KIND(Name, Base, Kind)                    \
  class Name : public Base {                                    \
   public:                                                      \
    using Base::Base;                                           \
    const char* kind() const noexcept override { return Kind; } \
  }

/// A file, network or process failure.
QUORVEL_ERROR_KIND(IoError, Error, "IOException");
/// A value refused by validation; its message is shown to the user as it stands.
QUORVEL_ERROR_KIND(InvalidArgument, Error, "IllegalArgumentException");
/// An operation called in a state that does not allow it.
QUORVEL_ERROR_KIND(IllegalState, Error, "IllegalStateException");
/// Exact decimal arithmetic that has no exact result or leaves a range.
QUORVEL_ERROR_KIND(ArithmeticError, Error, "ArithmeticException");
/// A JSON text that does not parse, or a JSON value of the wrong type.
QUORVEL_ERROR_KIND(JsonError, Error, "JsonException");
/// A wait that was interrupted.
QUORVEL_ERROR_KIND(InterruptedError, Error, "InterruptedException");
/// A wait that ran out of time.
QUORVEL_ERROR_KIND(TimeoutError, Error, "TimeoutException");

#undef QUORVEL_ERROR_KIND

/// Printing of failures for standard error and the exception logs.
class ErrorText {
 public:
  /// The failure's own message, or "null" when it has none.
  static std::string message(const std::exception_ptr& failure);
  /// First line "kind: message", one "\tat frame" line per trace frame, then
  /// "Caused by: ..." for every cause; each line ends with "\n".
  static std::string describe(const std::exception_ptr& failure);
};

}  // namespace quorvel
