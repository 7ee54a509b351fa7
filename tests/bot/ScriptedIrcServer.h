#pragma once
// A scripted IRC server for tests on loopback: it welcomes every client that registers
// (001 and an ISUPPORT line), answers PING, records what each connection sends, and sends
// whatever the test scripts to the newest connection. It never closes a connection by
// itself, not even after QUIT; it forgets one that the client closed. One background thread; the
// test thread scripts it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

class ScriptedIrcServer {
 public:
  explicit ScriptedIrcServer(
      std::string isupport = "PREFIX=(qaohv)~&@%+ CHANTYPES=#& CHANMODES=beI,k,l,imnpst")
      : isupport_(std::move(isupport)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 8) != 0)
      throw std::runtime_error("scripted server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~ScriptedIrcServer() {
    stop_ = true;
    thread_.join();
    for (auto& c : clients_) ::close(c.fd);
    ::close(listen_);
  }

  int port() const { return port_; }

  /// The number of clients that have registered so far.
  int registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }

  /// The number of connections open now (a client that closed is forgotten).
  int openConnections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(clients_.size());
  }

  /// Sends one line (CRLF added) to the newest connection.
  void send(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (clients_.empty()) throw std::runtime_error("no client connected");
    write(clients_.back().fd, line);
  }

  /// Every line received from any connection, in arrival order.
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

  /// Waits until `count` registrations happened.
  bool waitForRegistrations(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return registrations_ >= count; });
  }

  /// Waits until a received line starts with `prefix`; true when one did.
  bool waitForLine(const std::string& prefix,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& l : received_)
        if (l.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }

  /// The received lines that start with `prefix`.
  std::vector<std::string> linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : received())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

 private:
  struct Client {
    int fd;
    std::string partial;
    std::string nick;
  };

  static void write(int fd, const std::string& line) {
    std::string data = line + "\r\n";
    ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  }

  void loop() {
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        for (const auto& c : clients_) fds.push_back({c.fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd >= 0) {
          std::lock_guard lock(mutex_);
          clients_.push_back({fd, {}, {}});
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        std::lock_guard lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
          if (it->fd != fds[i].fd) continue;
          if (n > 0) {
            handle(*it, std::string(buf, static_cast<std::size_t>(n)));
          } else {
            ::close(it->fd);
            clients_.erase(it);
            changed_.notify_all();
          }
          break;
        }
      }
    }
  }

  // Under mutex_.
  void handle(Client& c, const std::string& data) {
    c.partial += data;
    std::size_t at;
    while ((at = c.partial.find('\n')) != std::string::npos) {
      std::string line = c.partial.substr(0, at);
      c.partial.erase(0, at + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      received_.push_back(line);
      if (line.rfind("NICK ", 0) == 0) c.nick = line.substr(5);
      if (line.rfind("PING ", 0) == 0) write(c.fd, "PONG " + line.substr(5));
      if (line.rfind("USER ", 0) == 0) {
        write(c.fd, ":srv 001 " + c.nick + " :Welcome");
        write(c.fd, ":srv 005 " + c.nick + " " + isupport_ + " :are supported");
        ++registrations_;
      }
    }
    changed_.notify_all();
  }

  const std::string isupport_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards clients_, received_, registrations_
  std::condition_variable changed_;
  std::vector<Client> clients_;
  std::vector<std::string> received_;
  int registrations_ = 0;
  std::thread thread_;
};

}  // namespace quorvel::test
