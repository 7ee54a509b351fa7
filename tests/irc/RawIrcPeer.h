#pragma once
// A tiny blocking IRC client for tests: it plays the people in the channel and shows what
// the server relays. Answers PING by itself. One test thread uses it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "irc/Message.h"

namespace quorvel::irc::test {

class RawIrcPeer {
 public:
  RawIrcPeer(int port, std::string nick) : nick_(std::move(nick)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("peer connect failed");
  }
  ~RawIrcPeer() { ::close(fd_); }

  /// Registers and waits for the end of the welcome burst (MOTD end or no MOTD).
  void registerAs(const std::string& password = "") {
    if (!password.empty()) send("PASS " + password);
    send("NICK " + nick_);
    send("USER " + nick_ + " 0 * :peer");
    expect([](const Message& m) { return m.command == "376" || m.command == "422"; });
  }

  void send(const std::string& line) {
    std::string data = line + "\r\n";
    ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
  }

  /// The next message matching `pred` within the timeout; earlier ones are consumed.
  std::optional<Message> waitFor(const std::function<bool(const Message&)>& pred,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (!lines_.empty()) {
        std::string line = lines_.front();
        lines_.erase(lines_.begin());
        auto m = Message::parse(line);
        if (!m) continue;
        if (m->command == "PING") send("PONG :" + m->param(0));
        received.push_back(line);
        if (pred(*m)) return m;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[8192];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      partial_.append(buf, static_cast<std::size_t>(n));
      std::size_t at;
      while ((at = partial_.find("\r\n")) != std::string::npos) {
        lines_.push_back(partial_.substr(0, at));
        partial_.erase(0, at + 2);
      }
    }
  }

  Message expect(const std::function<bool(const Message&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto m = waitFor(pred, timeout);
    if (!m) throw std::runtime_error("peer " + nick_ + " did not receive the expected message");
    return *m;
  }

  /// Every message received within `duration`.
  std::vector<Message> drain(std::chrono::milliseconds duration) {
    std::vector<Message> out;
    waitFor(
        [&](const Message& m) {
          out.push_back(m);
          return false;
        },
        duration);
    return out;
  }

  const std::string& nick() const { return nick_; }
  std::vector<std::string> received;

 private:
  int fd_ = -1;
  std::string nick_;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace quorvel::irc::test
