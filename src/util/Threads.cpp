#include "util/Threads.h"

#include <pthread.h>

#include <iostream>

#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {

namespace {
constexpr std::size_t kNameBytes = 15;  // Linux's limit, without the terminating NUL
}  // namespace

std::string Threads::threadName(std::string_view name) {
  return std::string(Text::utf8Prefix(name, kNameBytes));
}

void Threads::nameCurrent(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), threadName(name).c_str());
}

void Threads::guard(const std::function<void()>& body, const FailureHandler& onFailure) noexcept {
  try {
    body();
  } catch (...) {
    auto failure = std::current_exception();
    try {
      if (onFailure) {
        onFailure(failure);
      } else {
        std::cerr << ErrorText::describe(failure) << std::flush;
      }
    } catch (...) {
      // The failure handler itself failed; nothing more can be done on this thread.
    }
  }
}

std::thread Threads::start(std::string name, std::function<void()> body, FailureHandler onFailure) {
  return std::thread(
      [name = std::move(name), body = std::move(body), onFailure = std::move(onFailure)]() {
        nameCurrent(name);
        guard(body, onFailure);
      });
}

void Threads::detach(std::string name, std::function<void()> body, FailureHandler onFailure) {
  start(std::move(name), std::move(body), std::move(onFailure)).detach();
}

}  // namespace quorvel
