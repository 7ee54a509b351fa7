#pragma once
// Opens an address with the operating system's URL opener, started as a child process from
// an argument vector (never through a shell). Blocks the calling thread; call off the UI thread.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class BrowserLauncher {
 public:
  /// The command words for the operating-system name and URI.
  static std::vector<std::string> command(std::string_view osName, std::string_view uri);
  /// Runs the opener and waits; throws IoError "Browser launcher exited with status N",
  /// or the error of starting the process.
  static void open(std::string_view uri);
  /// Runs the given command words the same way (the seam open uses).
  static void run(const std::vector<std::string>& words);
};

}  // namespace quorvel
