/*
 * Runs a real IRC server as a child process for the length of a test. IrcTestServer picks its
 * ports with freePort, writes a configuration for the chosen kind, spawns the server through a
 * shell and returns from its constructor once canConnect reaches each port in use. Tests then talk
 * to port() or, with certificates from TestCertificates, to tlsPort(). Calling stop and then start
 * restarts the server on the same ports and configuration. The server programs, openssl and sh
 * must be installed, since all are run as outside commands.
 */
#pragma once
// Real IRC servers (ngIRCd, InspIRCd) started by a test on loopback, on free ports, with
// their configuration, certificates and logs in a temporary folder; stopped with the fixture.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

extern char** environ;

namespace quorvel::irc::test {

/// A port that nothing listens on now, for a server a test starts. Taken at random below the
/// kernel's range of ephemeral ports, so the clients and listeners other tests open at the same
/// time (which get ephemeral ports) never take it first; free on every interface.
inline int freePort() {
  // An inline function has one copy of this counter for the whole program, and being atomic it
  // gives threads different values. Starting from the process id makes test programs that run side
  // by side begin at different places.
  static std::atomic<unsigned> sequence{static_cast<unsigned>(::getpid()) * 7919u};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Ports fall in 20000 to 31999. A counter of 104729 gives 8729 and so port 28729; as 8729
    // shares no factor with 12000, the next tries move on to other ports instead of circling among
    // a few.
    const int port = 20000 + static_cast<int>((sequence += 104729u) % 12000u);
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  throw std::runtime_error("no free port");
}

inline bool canConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

/// A test CA and a server certificate it signed for 127.0.0.1 and localhost.
struct TestCertificates {
  std::filesystem::path caFile, certFile, keyFile;
  static TestCertificates make(const std::filesystem::path& dir, const std::string& name) {
    TestCertificates c{dir / (name + "-ca.pem"), dir / (name + "-cert.pem"),
                       dir / (name + "-key.pem")};
    std::string d = dir.string() + "/" + name;
    // Commands go through a shell with the paths unquoted, so dir and name must hold no spaces or
    // shell characters.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
        "-ca.key -out " + c.caFile.string() + " -days 2 -subj /CN=" + name + "-ca 2>/dev/null");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
        c.keyFile.string() + " -out " + d + ".csr -subj /CN=localhost 2>/dev/null");
    // The temporary stream is destroyed at the end of the statement, which writes the file out
    // before openssl reads it.
    std::ofstream(d + ".ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    run("openssl x509 -req -in " + d + ".csr -CA " + c.caFile.string() + " -CAkey " + d +
        "-ca.key -CAcreateserial -out " + c.certFile.string() + " -days 2 -extfile " + d +
        ".ext 2>/dev/null");
    // Sets the mode to 0644, so a server process running as another user can still read the key.
    std::filesystem::permissions(
        c.keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                       std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    return c;
  }
};

// recvq is used only for InspIRCd, operCanUseMode and connectionsPerAddress only for ngIRCd; for
// the other kind they change nothing.
struct IrcServerOptions {
  std::string password;        // server password, none when empty
  bool tls = false;            // also listen with TLS on tlsPort()
  TestCertificates certs;      // used when tls
  bool operCanUseMode = true;  // ngIRCd: IRC operators may change channel modes
  int recvq =
      0;  // InspIRCd: bytes a client may have unread before a flood kill; 0 keeps the default
  int connectionsPerAddress = 0;  // ngIRCd: clients from one address; 0 keeps the default
};

class IrcTestServer {
 public:
  enum class Kind { Ngircd, Inspircd };
  using Options = IrcServerOptions;

  // The ports must be known before writeConfig puts them into the file, and the file must be
  // complete before start launches the server that reads it.
  IrcTestServer(Kind kind, Options options = {}) : kind_(kind), options_(std::move(options)) {
    port_ = freePort();
    if (options_.tls) tlsPort_ = freePort();
    writeConfig();
    start();
  }
  ~IrcTestServer() { stop(); }
  IrcTestServer(const IrcTestServer&) = delete;
  IrcTestServer& operator=(const IrcTestServer&) = delete;

  int port() const { return port_; }
  int tlsPort() const { return tlsPort_; }
  Kind kind() const { return kind_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  void start() {
    // posix_spawn, not fork: a restart happens while the test's client threads run, and a
    // forked child of a threaded process may hang in the allocator before it reaches exec.
    // A shell turns core dumps off, then becomes the server (same process id).
    std::string conf = (dir_.path() / "server.conf").string();
    // After the script, sh takes the next word as $0 and the rest as $@, so exec runs the server
    // by name with its own arguments.
    std::vector<std::string> words{"sh", "-c", "ulimit -c 0; exec \"$0\" \"$@\""};
    // Both servers are told to stay in the foreground; otherwise pid_ would name a process that
    // exits while the real server runs on.
    if (kind_ == Kind::Ngircd)
      words.insert(words.end(), {"ngircd", "-n", "-f", conf});
    else
      words.insert(words.end(),
                   {"inspircd", "--config", conf, "--nofork", "--nopid", "--runasroot"});
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string log = (dir_.path() / "server.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the log of an earlier run after a restart. The open must come before the
    // dup2, which sends stderr to the same file.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own keeps signals meant for the test's group, such as Ctrl+C in a
    // terminal, from reaching the server.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned =
        ::posix_spawn(&pid_, "/bin/sh", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("IRC server could not be started");
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!canConnect(port_) || (options_.tls && !canConnect(tlsPort_))) {
      int status = 0;
      // A missing server program shows up here and not at posix_spawn, because the shell itself
      // starts fine. waitpid has then reaped the child, so pid_ is cleared to keep stop from
      // signalling a reused id.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("IRC server exited at start; see " +
                                 (dir_.path() / "server.log").string());
      }
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("IRC server did not start; its log:\n" + logText());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void stop() {
    // With no child running there is nothing to do, so stop may be called twice. SIGCONT comes
    // before SIGTERM because a server paused by freeze would not act on SIGTERM.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // Zero means the child still runs. After five seconds it is killed, and the blocking wait then
    // collects it so that no zombie is left.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  /// What the server has written to its log so far.
  std::string logText() const {
    std::ifstream in(dir_.path() / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Both need a running server, since pid_ is -1 otherwise and kill takes -1 as every process it
  // may signal. While the server is frozen the kernel still accepts connections and buffers data,
  // but nothing is answered.
  void freeze() { ::kill(pid_, SIGSTOP); }
  void thaw() { ::kill(pid_, SIGCONT); }

 private:
  void writeConfig() {
    std::ofstream out(dir_.path() / "server.conf");
    std::string d = dir_.path().string();
    // IncludeDir points to this empty folder so that ngIRCd does not read the machine's own
    // include folder.
    std::filesystem::create_directories(dir_.path() / "include");
    if (kind_ == Kind::Ngircd) {
      out << "[Global]\nName = irc.ngircd.test\nInfo = test\nListen = 127.0.0.1\nPorts = " << port_
          << "\n";
      if (!options_.password.empty()) out << "Password = " << options_.password << "\n";
      out << "MotdPhrase = test\nAdminInfo1 = t\nAdminInfo2 = t\nAdminEMail = t@t\n"
          << "[Limits]\nMaxNickLength = 30\nPingTimeout = 120\nPongTimeout = 20\nMaxJoins = "
             "50\nMaxPenaltyTime = 0\n"
          << (options_.connectionsPerAddress > 0
                  ? "MaxConnectionsIP = " + std::to_string(options_.connectionsPerAddress) + "\n"
                  : std::string())
          << "[Options]\nDNS = no\nIdent = no\nPAM = no\nIncludeDir = " << d << "/include\n"
          << "OperCanUseMode = " << (options_.operCanUseMode ? "yes" : "no") << "\n"
          << "[Operator]\nName = oper\nPassword = operpw\n";
      if (options_.tls) {
        out << "[SSL]\nCertFile = " << options_.certs.certFile.string()
            << "\nKeyFile = " << options_.certs.keyFile.string() << "\nPorts = " << tlsPort_
            << "\n";
      }
    } else {
      out << "<server name=\"irc.inspircd.test\" description=\"test\" network=\"Test\">\n"
          << "<admin name=\"t\" nick=\"t\" email=\"t@t\">\n"
          << "<bind address=\"127.0.0.1\" port=\"" << port_ << "\" type=\"clients\">\n";
      if (options_.tls) {
        out << "<bind address=\"127.0.0.1\" port=\"" << tlsPort_
            << "\" type=\"clients\" sslprofile=\"tls\">\n"
            << "<sslprofile name=\"tls\" provider=\"gnutls\" certfile=\""
            << options_.certs.certFile.string() << "\" keyfile=\""
            << options_.certs.keyFile.string() << "\" dhfile=\"\" requestclientcert=\"no\">\n"
            << "<module name=\"ssl_gnutls\">\n";
      }
      out << "<module name=\"samode\">\n"
          << "<connect allow=\"*\" timeout=\"60\" pingfreq=\"120\" localmax=\"100\" "
             "globalmax=\"100\" "
             "useident=\"no\" resolvehostnames=\"no\""
          << (options_.recvq > 0 ? " recvq=\"" + std::to_string(options_.recvq) + "\""
                                 : std::string())
          << (options_.password.empty() ? "" : " password=\"" + options_.password + "\"") << ">\n"
          << "<class name=\"All\" commands=\"*\">\n"
          << "<type name=\"NetAdmin\" classes=\"All\" vhost=\"netadmin.test\" privs=\"*\" "
             "usermodes=\"*\" chanmodes=\"*\">\n"
          << "<oper name=\"oper\" password=\"operpw\" host=\"*@*\" type=\"NetAdmin\">\n"
          << "<dns timeout=\"1\">\n"
          << "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" target=\""
          << d << "/inspircd.log\">\n"
          << "<files motd=\"" << d << "/motd.txt\">\n";
      std::ofstream(dir_.path() / "motd.txt") << "test\n";
    }
  }

  Kind kind_;
  Options options_;
  // Members are destroyed after the destructor's body, so the folder is still there until stop has
  // ended the server.
  TempDir dir_;
  int port_ = 0;
  int tlsPort_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quorvel::irc::test
