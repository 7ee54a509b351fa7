/*
 * An acceptor thread starts one worker thread per connection; the worker gathers bytes until a
 * request is complete, records it, calls the handler and writes the reply. Threads waiting for
 * input poll in short steps and look at stop_ in between, which lets the destructor end idle
 * connections and then join them. mutex_ guards the recorded requests and the worker list; the
 * handler runs outside it, so handlers of different connections can run at the same time and must
 * guard what they share.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: binds port 0, answers each request with
// the handler's reply on a thread per connection, and records what it received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;
    // Compares exactly, so the name must be given in lower case; the first of repeated headers
    // wins and a missing one gives the empty text.
    std::string header(const std::string& lowerName) const {
      for (const auto& [k, v] : headers)
        if (k == lowerName) return v;
      return {};
    }
  };
  /// `raw`, when set, is written as it stands (status line included) and the connection is
  /// closed; `rawChunks` likewise, one piece every `chunkGap`; `hang` sends nothing and keeps
  /// the connection open until the server stops; `delay` waits before replying.
  struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw;
    std::vector<std::string> rawChunks;
    std::chrono::milliseconds chunkGap{0};
    bool hang = false;
    std::chrono::milliseconds delay{0};
  };
  using Handler = std::function<Reply(const Request&)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0)
      throw std::runtime_error("bind");
    // The kernel has replaced port 0 with a free one; reading the address back is how the server
    // learns it, in network byte order.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~LoopbackHttpServer() {
    // The flag must come first, or the join would not return. Once the acceptor has ended, nothing
    // adds to workers_ any more and the listener can be closed.
    stop_ = true;
    acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> workers;
    {
      // Workers take this mutex to record a request, so they are swapped out here and joined after
      // it is released; joining under the lock could deadlock.
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  /// Connections accepted so far.
  std::size_t connections() const {
    // Finished workers stay in the list until destruction, so closed connections still count.
    std::lock_guard lock(mutex_);
    return workers_.size();
  }

 private:
  // Wakes at least every 20 ms to look at stop_; false means the server is stopping or poll
  // failed, and the callers then give up.
  bool waitReadable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }

  void acceptLoop() {
    while (waitReadable(listener_)) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  static std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  void serve(int fd) {
    // Outlives the single request: bytes received beyond one body stay here as the start of the
    // next request.
    std::string in;
    for (;;) {  // keep-alive: one request after the other
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(fd, in)) return;
      }
      Request req;
      std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      std::size_t lineEnd = head.find("\r\n");
      std::string first = head.substr(0, lineEnd);
      // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
      // position 4.
      std::size_t s1 = first.find(' '), s2 = first.rfind(' ');
      req.method = first.substr(0, s1);
      req.target = first.substr(s1 + 1, s2 - s1 - 1);
      std::size_t length = 0;
      std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        pos = e + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-length") length = std::stoul(value);
        req.headers.emplace_back(name, value);
      }
      // Part of the body may have arrived with the head; without a Content-Length the length stays
      // 0 and no body is awaited.
      while (in.size() < length)
        if (!readMore(fd, in)) return;
      req.body = in.substr(0, length);
      in.erase(0, length);
      {
        // Recorded before the handler runs, so a test can see the request while its reply is still
        // held back.
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      Reply reply = handler_(req);
      if (reply.hang) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
      }
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      if (!reply.rawChunks.empty()) {
        for (const auto& chunk : reply.rawChunks) {
          if (!writeAll(fd, chunk)) return;
          std::this_thread::sleep_for(reply.chunkGap);
        }
        return;
      }
      std::string out = reply.raw;
      if (out.empty()) {
        out = "HTTP/1.1 " + std::to_string(reply.status) +
              (reply.reason.empty() ? "" : " " + reply.reason) + "\r\n";
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      }
      // A reply built here carries its length, so the connection can serve another request; after
      // a raw one the connection ends.
      if (!writeAll(fd, out) || !reply.raw.empty()) return;
    }
  }

  bool readMore(int fd, std::string& in) {
    if (!waitReadable(fd)) return false;
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  static bool writeAll(int fd, const std::string& out) {
    std::size_t done = 0;
    while (done < out.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the client into an error result instead of a SIGPIPE that would end the test
      // process.
      ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<Request> requests_;
};
