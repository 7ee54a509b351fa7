#pragma once
// Small helpers shared by the tests: the whole content of a file, the message of the failure
// a call raises, and waiting until a condition holds.

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

/// The file's bytes; the empty text when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The message of what `fn` raises, or "<ok>" when it returns.
template <typename F>
std::string failure(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<ok>";
}

/// Polls the condition until it holds or the limit has passed; its last answer.
inline bool eventually(const std::function<bool()>& test,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return test();
}
