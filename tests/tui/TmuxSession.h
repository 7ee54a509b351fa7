#pragma once
// Drives a program on a real terminal: a tmux server of its own (own socket, no user
// configuration) with one session whose pane runs a shell command. The pane's command is
// wrapped so the test can read the program's process id, its exit status ("EXIT=<n>" on the
// screen and in a file) and the terminal modes before and after it ran. One test thread.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "TestFiles.h"

namespace quorvel::test {

class TmuxSession {
 public:
  /// Starts `command` (a shell command line) in a pane of the size given, with TERM set to a
  /// 256-colour terminal and a UTF-8 locale. Files go to `folder`.
  TmuxSession(const std::filesystem::path& folder, const std::string& command, int columns = 100,
              int rows = 30)
      : folder_(folder),
        socket_("quorvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(nextId()++)) {
    std::filesystem::create_directories(folder_);
    const std::string d = folder_.string();
    // The inner shell execs the program, so its process id is the program's.
    std::string wrapped = "stty -g > " + d + "/stty-before; sh -c 'echo $$ > " + d +
                          "/pid; exec env TERM=xterm-256color LANG=C.UTF-8 " + command +
                          "'; status=$?; stty -g > " + d + "/stty-after; echo $status > " + d +
                          "/status; echo EXIT=$status; sleep 60";
    run({"new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y", std::to_string(rows),
         wrapped});
  }
  ~TmuxSession() { run({"kill-server"}); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool available() { return std::filesystem::exists("/usr/bin/tmux"); }

  /// Runs one tmux command on this server; its standard output.
  std::string run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
    auto out = folder_ / ("tmux-" + std::to_string(calls_++));
    std::filesystem::create_directories(out);
    ProcessRunner tmux("/usr/bin/tmux", args, out);
    tmux.wait();
    return slurp(out / "stdout.txt");
  }

  /// What the pane shows, rows joined with line feeds.
  std::string screen() { return run({"capture-pane", "-p", "-t", "t"}); }
  /// Row y of the pane (from 0), trailing blanks removed.
  std::string row(int y) {
    std::string all = screen();
    std::size_t start = 0;
    for (int i = 0; i < y && start != std::string::npos; ++i) {
      start = all.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return {};
    std::string line = all.substr(start, all.find('\n', start) - start);
    return line.substr(0, line.find_last_not_of(' ') + 1);
  }
  bool shows(const std::string& text) { return screen().find(text) != std::string::npos; }
  /// Waits until the pane shows the text.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually([&] { return shows(text); }, limit);
  }

  /// tmux key names ("F4", "S-F2", "Enter", "Escape").
  void keys(std::vector<std::string> names) {
    names.insert(names.begin(), {"send-keys", "-t", "t"});
    run(names);
  }
  /// Text typed as it stands.
  void type(const std::string& text) { run({"send-keys", "-t", "t", "-l", text}); }

  /// Waits until the text cursor (the focus) is on a row that shows the text.
  bool waitForCursorOn(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually(
        [&] {
          std::string y = run({"display-message", "-p", "-t", "t", "#{cursor_y}"});
          return !y.empty() && row(std::stoi(y)).find(text) != std::string::npos;
        },
        limit);
  }

  /// The program's process id, once it has started.
  pid_t pid() {
    eventually([&] { return !slurp(folder_ / "pid").empty(); });
    return static_cast<pid_t>(std::stol("0" + slurp(folder_ / "pid")));
  }
  /// The program's exit status once it has ended, or -1 when it did not within the limit.
  int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (!eventually([&] { return !slurp(folder_ / "status").empty(); }, limit)) return -1;
    return std::stoi(slurp(folder_ / "status"));
  }
  /// After the program ended: the terminal modes are those it found, the cursor shows and
  /// the normal screen is back.
  bool restored() {
    return slurp(folder_ / "stty-before") == slurp(folder_ / "stty-after") &&
           run({"display-message", "-p", "-t", "t", "#{cursor_flag} #{alternate_on}"}) == "1 0\n";
  }

 private:
  static std::atomic<int>& nextId() {
    static std::atomic<int> id{0};
    return id;
  }
  std::filesystem::path folder_;
  std::string socket_;
  int calls_ = 0;
};

}  // namespace quorvel::test
