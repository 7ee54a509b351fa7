#include "util/Threads.h"

#include <pthread.h>

#include <iostream>

#include "util/Errors.h"

namespace quorvel {

void Threads::nameCurrent(const std::string& name) {
  std::string cut = name.substr(0, 15);
  while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
  if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xC0) cut.pop_back();
  ::pthread_setname_np(::pthread_self(), cut.c_str());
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
  return std::thread([name = std::move(name), body = std::move(body),
                      onFailure = std::move(onFailure)]() {
    nameCurrent(name);
    guard(body, onFailure);
  });
}

void Threads::detach(std::string name, std::function<void()> body, FailureHandler onFailure) {
  start(std::move(name), std::move(body), std::move(onFailure)).detach();
}

}  // namespace quorvel
