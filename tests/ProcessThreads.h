#pragma once
// The test process's own threads, read from /proc/self/task, for the tests that check what
// the pools and sequences start. Any thread.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace quorvel {

/// The process's threads by name, with how many carry each.
inline std::map<std::string, int> threadsByName() {
  std::map<std::string, int> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++names[name];
  }
  return names;
}

}  // namespace quorvel
