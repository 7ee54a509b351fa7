/*
 * Captures a call trace when an Error is constructed and later prints a failure with its chain of
 * causes. Frames are stored as raw text, and the work of demangling them waits until describe()
 * runs. Printing rethrows the exception pointer to find its type, then recurses into the cause,
 * appending to one string.
 */
#include "util/Errors.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quorvel {
namespace {

std::vector<std::string> captureTrace() {
  void* frames[48];
  int count = ::backtrace(frames, 48);
  std::vector<std::string> out;
  // backtrace_symbols returns one malloc'd block holding both the pointers and the text, so a
  // single free releases it all; the strings are copied out first.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  if (!symbols) return out;
  // Skip this function and the Error constructor.
  for (int i = 2; i < count; ++i) out.emplace_back(symbols.get()[i]);
  return out;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  // A name that isn't a valid mangled one, such as a plain C function's, comes back unchanged.
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// "module(mangled+0x1f) [0x5581...]" from backtrace_symbols becomes
// "ns::Class::function(args)+0x1f (module)", "/lib/module(+0x2a) [...]" "?? (module+0x2a)";
// anything else stays as it is.
std::string readableFrame(const std::string& frame) {
  std::size_t open = frame.find('(');
  std::size_t close = open == std::string::npos ? std::string::npos : frame.find(')', open);
  if (close == std::string::npos) return frame;
  std::string inside = frame.substr(open + 1, close - open - 1);
  std::size_t plus = inside.rfind('+');
  // Without a plus sign, rfind gives npos and substr takes the whole text as the symbol, leaving
  // the offset empty.
  std::string symbol = inside.substr(0, plus);
  std::string offset = plus == std::string::npos ? std::string() : inside.substr(plus);
  std::string module = frame.substr(0, open);
  std::size_t slash = module.rfind('/');
  if (slash != std::string::npos) module.erase(0, slash + 1);
  // A function without an exported name: the module offset is what addr2line needs.
  if (symbol.empty()) return "?? (" + module + offset + ")";
  return demangle(symbol.c_str()) + offset + " (" + module + ")";
}

void describeInto(const std::exception_ptr& failure, std::string& out, int depth) {
  // Stops at a missing cause, and the depth limit bounds the recursion on long chains.
  if (!failure || depth > 16) return;
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    out += std::string(e.kind()) + ": " + e.what() + "\n";
    for (const auto& frame : e.trace()) out += "\tat " + readableFrame(frame) + "\n";
    // An Error's cause comes from its own field; other standard exceptions are searched for one
    // attached by std::throw_with_nested.
    if (e.cause()) {
      out += "Caused by: ";
      describeInto(e.cause(), out, depth + 1);
    }
  } catch (const std::exception& e) {
    out += demangle(typeid(e).name()) + ": " + e.what() + "\n";
    try {
      // Returns normally when nothing is nested, so the handler below runs only for a real cause.
      std::rethrow_if_nested(e);
    } catch (...) {
      out += "Caused by: ";
      describeInto(std::current_exception(), out, depth + 1);
    }
  } catch (...) {
    out += "unknown failure\n";
  }
}

}  // namespace

Error::Error(const std::string& message, std::exception_ptr cause)
    : std::runtime_error(message), cause_(std::move(cause)), trace_(captureTrace()) {}

std::string ErrorText::message(const std::exception_ptr& failure) {
  // A null pointer, an empty what() and an exception not derived from std::exception all give
  // "null".
  if (!failure) return "null";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::string m = e.what();
    return m.empty() ? "null" : m;
  } catch (...) {
    return "null";
  }
}

std::string ErrorText::describe(const std::exception_ptr& failure) {
  std::string out;
  describeInto(failure, out, 0);
  return out;
}

}  // namespace quorvel
