#pragma once
// The process entry: the stop signals, the command line, loading the configuration, and
// building and starting the one application object, which then lives until the process
// ends. The main thread runs it and afterwards only waits for a stop signal.

namespace quorvel {

class ProcessEntry {
 public:
  /// Parses the command line, loads the configuration, builds and starts the application,
  /// then waits for SIGTERM, SIGINT or SIGHUP and shuts down. Returns only on start-up
  /// failure (status 1) or after help (0); every other end is an exit of the process.
  static int main(int argc, char** argv);
  /// Ends the process at once with the status, after flushing standard output and error.
  [[noreturn]] static void exitProcess(int status);
};

}  // namespace quorvel
