#pragma once
// The user's home folder, which holds the default configuration folder ".quorvel" and the
// older settings file ".quorvel.json". Stateless; any thread.

#include <filesystem>

namespace quorvel {

class HomeFolder {
 public:
  /// The home folder for the environment's HOME.
  static std::filesystem::path find();
  /// `home` (the value of HOME, or none) when it is an absolute path; otherwise this
  /// account's entry in the password database; without one, the folder of the executable.
  static std::filesystem::path choose(const char* home);
};

}  // namespace quorvel
