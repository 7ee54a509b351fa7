#pragma once
// Small helpers shared by the tests: the whole content of a file, and the message of the
// failure a call raises.

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
