#pragma once
// Shared pieces of the benchmark programs: the program under test started as a child
// process, its memory and CPU time read from /proc, a fast IRC line reader, percentiles and
// table printing. Benchmarks print figures; they never pass or fail on a time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/Value.h"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

/// The program binary under test, started headless with `-f config` and its HOME in
/// `outputFolder`/home (never the real home); killed on destruction.
class Program {
 public:
  Program(const std::filesystem::path& config, const std::filesystem::path& outputFolder) {
    std::string binary = QUORVEL_BINARY, h = "-h", f = "-f", conf = config.string();
    std::string out = (outputFolder / "stdout.txt").string();
    std::string err = (outputFolder / "stderr.txt").string();
    std::filesystem::create_directories(outputFolder / "home");
    std::vector<std::string> variables{"HOME=" + (outputFolder / "home").string()};
    for (char** v = environ; *v; ++v)
      if (std::string_view(*v).rfind("HOME=", 0) != 0) variables.emplace_back(*v);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {binary.data(), h.data(), f.data(), conf.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0) throw std::runtime_error("cannot start " + binary);
  }
  ~Program() {
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  pid_t pid() const { return pid_; }

  /// Resident memory in MiB (VmRSS).
  double residentMiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
  }
  /// A number field of /proc/PID/status ("Threads", "VmRSS", ...), 0 when missing.
  long statusField(std::string_view name) const {
    return statusNumber("/proc/" + std::to_string(pid_) + "/status", name);
  }
  /// Voluntary plus involuntary context switches of every live thread of the process.
  long contextSwitches() const {
    long sum = 0;
    std::error_code ec;
    std::filesystem::directory_iterator task("/proc/" + std::to_string(pid_) + "/task", ec), end;
    for (; !ec && task != end; task.increment(ec)) {
      const std::string status = (task->path() / "status").string();
      sum += statusNumber(status, "voluntary_ctxt_switches") +
             statusNumber(status, "nonvoluntary_ctxt_switches");
    }
    return sum;
  }
  /// Whether the process still runs (it has not exited or been reaped).
  bool running() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return pid_ > 0 && !exited_;
  }
  /// User plus system CPU time in seconds.
  double cpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) {
        stime = std::stol(field);
        break;
      }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  static long statusNumber(const std::string& file, std::string_view name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
          line[name.size()] == ':')
        return std::stol(line.substr(name.size() + 1));
    return 0;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
};

/// Writes a configuration folder: master settings and one settings file per bot. The model
/// addresses default to a closed port on loopback, so that a request a bot was not meant to
/// make goes nowhere; a bot's own `responsesApiUrl` wins.
inline void writeConfig(const std::filesystem::path& conf, const std::filesystem::path& logs,
                        const std::vector<std::pair<std::string, quorvel::json::Object>>& bots) {
  std::filesystem::create_directories(conf);
  std::ofstream(conf / "quorvel.json")
      << quorvel::json::Value(
             quorvel::json::Object{{"openAiKey", "sk-bench-key"},
                                   {"logPath", logs.string()},
                                   {"responsesApiUrl", "http://127.0.0.1:9/v1/responses"},
                                   {"modelsApiUrl", "http://127.0.0.1:9/v1/models"}})
             .pretty();
  for (const auto& [id, settings] : bots)
    std::ofstream(conf / (id + ".json")) << quorvel::json::Value(settings).pretty();
}

/// Lines received on a socket, without the blocking helpers' per-line copies; answers PING.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  /// Calls `line` for every complete line until it returns true or the timeout passes.
  template <typename F>
  bool until(F line, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      std::size_t at;
      while ((at = buffer_.find("\r\n", start_)) != std::string::npos) {
        std::string_view l(buffer_.data() + start_, at - start_);
        start_ = at + 2;
        if (l.rfind("PING ", 0) == 0) {
          std::string pong = "PONG " + std::string(l.substr(5)) + "\r\n";
          ::send(fd_, pong.data(), pong.size(), MSG_NOSIGNAL);
          continue;
        }
        if (line(l)) return true;
      }
      buffer_.erase(0, start_);
      start_ = 0;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
};

/// Kills every child process of this benchmark (the program under test, IRC servers and the
/// process groups they lead) and removes its temporary folders.
inline void endChildren() {
  const pid_t self = ::getpid();
  std::error_code ec;
  std::vector<pid_t> children;
  std::filesystem::directory_iterator proc("/proc", ec), none;
  for (; !ec && proc != none; proc.increment(ec)) {
    const std::filesystem::path entry = proc->path();
    const std::string name = entry.filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry / "stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = all.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(all.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    if (fields >> state >> parent && parent == self) children.push_back(std::stoi(name));
  }
  for (pid_t child : children) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
  }
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  // Listed first, removed after: removing while the folder is read may skip entries.
  const std::string prefix = "quorvel-test-" + std::to_string(self) + "-";
  std::vector<std::filesystem::path> folders;
  std::filesystem::directory_iterator it(std::filesystem::temp_directory_path(), ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) folders.push_back(it->path());
  for (const auto& folder : folders) std::filesystem::remove_all(folder, ec);
}

/// An interrupted benchmark (SIGINT, SIGTERM, SIGHUP) or one ended by an exception nobody
/// caught runs no destructor: this ends its children and removes its folders first. The
/// signal handler only wakes a thread that does the work outside the signal's context; that
/// thread first parks the main thread (the one that starts processes) so that nothing new is
/// started behind its back. It lives as long as the process, so it is detached.
inline bool installCleanup() {
  static int wake[2] = {-1, -1};
  static pthread_t mainThread = ::pthread_self();
  static std::atomic<bool> parked{false};
  if (::pipe(wake) != 0) return false;
  struct sigaction action {};
  action.sa_handler = [](int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(wake[1], &byte, 1);
  };
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  struct sigaction park {};
  park.sa_handler = [](int) {
    parked = true;
    for (;;) ::pause();
  };
  sigemptyset(&park.sa_mask);
  ::sigaction(SIGUSR2, &park, nullptr);
  std::thread([] {
    char signal = 0;
    while (::read(wake[0], &signal, 1) != 1) {
    }
    ::pthread_kill(mainThread, SIGUSR2);
    for (int i = 0; i < 200 && !parked; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::fprintf(stderr, "\ninterrupted: ending the benchmark's processes\n");
    endChildren();
    ::_exit(128 + signal);
  }).detach();
  std::set_terminate([] {
    if (auto failure = std::current_exception()) try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "benchmark failed\n");
      }
    endChildren();
    std::abort();
  });
  return true;
}
inline const bool cleanupInstalled = installCleanup();

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t index =
      static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

/// Prints a table with a title, a header row and rows, columns padded to their widest cell.
inline void printTable(const std::string& title, const std::vector<std::string>& header,
                       const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> width(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) width[i] = header[i].size();
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size() && i < width.size(); ++i)
      width[i] = std::max(width[i], row[i].size());
  auto print = [&](const std::vector<std::string>& row) {
    std::string line = "|";
    for (std::size_t i = 0; i < width.size(); ++i) {
      std::string cell = i < row.size() ? row[i] : "";
      line += " " + cell + std::string(width[i] - cell.size(), ' ') + " |";
    }
    std::printf("%s\n", line.c_str());
  };
  std::printf("\n%s\n", title.c_str());
  print(header);
  std::string rule = "|";
  for (std::size_t w : width) rule += std::string(w + 2, '-') + "|";
  std::printf("%s\n", rule.c_str());
  for (const auto& row : rows) print(row);
  std::fflush(stdout);
}

inline std::string fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace bench

namespace bench {

/// One IRC client connection of a benchmark: registers, joins, sends batches, reads lines.
class IrcConnection {
 public:
  IrcConnection(int port, std::string nick) : nick_(std::move(nick)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect failed");
    reader_ = std::make_unique<LineReader>(fd_);
    send("NICK " + nick_ + "\r\nUSER " + nick_ + " 0 * :bench\r\n");
    if (!until([](std::string_view l) { return hasCommand(l, "376") || hasCommand(l, "422"); }))
      throw std::runtime_error(nick_ + " was not welcomed");
  }
  ~IrcConnection() { ::close(fd_); }
  IrcConnection(const IrcConnection&) = delete;
  IrcConnection& operator=(const IrcConnection&) = delete;

  void join(const std::string& channel) {
    send("JOIN " + channel + "\r\n");
    if (!until([](std::string_view l) { return hasCommand(l, "366"); }))
      throw std::runtime_error(nick_ + " could not join " + channel);
  }
  /// Sends raw text (lines already ended by CR LF), all of it.
  void send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  template <typename F>
  bool until(F line, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return reader_->until(line, timeout);
  }
  /// Whether the line's command (after an optional prefix) is `command`.
  static bool hasCommand(std::string_view line, std::string_view command) {
    if (!line.empty() && line[0] == ':') {
      std::size_t sp = line.find(' ');
      if (sp == std::string_view::npos) return false;
      line.remove_prefix(sp + 1);
    }
    return line.substr(0, command.size()) == command &&
           (line.size() == command.size() || line[command.size()] == ' ');
  }
  /// The nickname of the line's prefix.
  static std::string_view sourceNick(std::string_view line) {
    if (line.empty() || line[0] != ':') return {};
    std::size_t end = line.find_first_of("! ");
    return line.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  }

 private:
  int fd_ = -1;
  std::string nick_;
  std::unique_ptr<LineReader> reader_;
};

/// Adds settings to a real ngIRCd of the benchmarks (an include file) and restarts it.
template <typename Server>
void configureServer(Server& server, const std::string& text) {
  std::ofstream(server.dir() / "include" / "bench.conf") << text;
  server.stop();
  server.start();
}

}  // namespace bench
