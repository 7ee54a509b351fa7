#pragma once
// A small HTTP and WebSocket client for the web server tests: raw request bytes sent as
// written (paths are never normalised), the answer parsed by Beast, every step limited in
// time. Loopback only. One test thread.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace webtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

struct Answer {
  int status = 0;                              // 0: no answer (the connection closed or timed out)
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<none>") : it->second;
  }
};

/// Runs one asynchronous step to its end or the time limit; its error.
template <typename Start>
beast::error_code step(asio::io_context& io, Start&& start) {
  beast::error_code result = asio::error::would_block;
  bool done = false;
  start([&](beast::error_code ec, auto&&...) {
    result = ec;
    done = true;
  });
  io.restart();
  while (!done && io.run_one() > 0) {
  }
  return result;
}

/// One connection to 127.0.0.1 (or ::1) on the port.
class Connection {
 public:
  /// `source`, when given, is the local address to connect from (another 127.x.y.z is
  /// another peer to the server).
  explicit Connection(int port, const char* host = "127.0.0.1",
                      std::chrono::milliseconds limit = 5s, const char* source = nullptr)
      : stream_(io_), limit_(limit) {
    stream_.expires_after(limit_);
    asio::ip::tcp::endpoint ep(asio::ip::make_address(host), static_cast<unsigned short>(port));
    if (source) {
      stream_.socket().open(ep.protocol());
      stream_.socket().bind(asio::ip::tcp::endpoint(asio::ip::make_address(source), 0));
    }
    connected_ = !step(io_, [&](auto h) { stream_.async_connect(ep, h); });
  }
  bool connected() const { return connected_; }

  bool send(const std::string& bytes) {
    stream_.expires_after(limit_);
    return !step(io_, [&](auto h) { asio::async_write(stream_, asio::buffer(bytes), h); });
  }
  /// Reads one answer; status 0 when none came.
  Answer read() {
    Answer a;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    stream_.expires_after(limit_);
    if (step(io_, [&](auto h) { http::async_read(stream_, buffer_, parser, h); })) return a;
    auto& res = parser.get();
    a.status = static_cast<int>(res.result_int());
    for (const auto& f : res) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      a.headers[name] = std::string(f.value());
    }
    a.body = res.body();
    return a;
  }
  /// Whether the server closes the connection (end of stream) within the limit.
  bool closedByServer(std::chrono::milliseconds limit) {
    stream_.expires_after(limit);
    char c;
    auto ec = step(io_, [&](auto h) { stream_.async_read_some(asio::buffer(&c, 1), h); });
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
  beast::tcp_stream& stream() { return stream_; }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::chrono::milliseconds limit_;
  bool connected_ = false;
};

/// Sends the raw request on a fresh connection and reads the answer.
inline Answer exchange(int port, const std::string& raw) {
  Connection c(port);
  if (!c.connected() || !c.send(raw)) return {};
  return c.read();
}

inline std::string headerLines(const std::map<std::string, std::string>& headers) {
  std::string out;
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  return out;
}

inline Answer get(int port, const std::string& target,
                  const std::map<std::string, std::string>& headers = {}) {
  return webtest::exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                     headerLines(headers) + "Connection: close\r\n\r\n");
}

inline Answer post(int port, const std::string& target, const std::string& body,
                   const std::map<std::string, std::string>& headers = {
                       {"Content-Type", "application/json"}}) {
  return webtest::exchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                     headerLines(headers) +
                                     "Content-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body);
}

/// A WebSocket client on the port and path; every read limited in time.
class WsClient {
 public:
  /// `receiveBuffer` > 0 makes the socket's receive buffer that small (a client that stops
  /// reading then holds back little in the kernel).
  explicit WsClient(int port, const std::string& path = "/quorvel/", int receiveBuffer = 0)
      : ws_(io_) {
    auto& lowest = beast::get_lowest_layer(ws_);
    if (receiveBuffer > 0) {
      lowest.socket().open(asio::ip::tcp::v4());
      lowest.socket().set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    }
    lowest.expires_after(5s);
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"),
                               static_cast<unsigned short>(port));
    if (step(io_, [&](auto h) { lowest.async_connect(ep, h); })) return;
    open_ = !step(io_, [&](auto h) { ws_.async_handshake("127.0.0.1", path, h); });
    lowest.expires_never();
  }
  bool open() const { return open_; }
  bool send(const std::string& text) {
    ws_.text(true);
    beast::get_lowest_layer(ws_).expires_after(5s);
    bool ok = !step(io_, [&](auto h) { ws_.async_write(asio::buffer(text), h); });
    beast::get_lowest_layer(ws_).expires_never();
    return ok;
  }
  /// The next text message, or none when nothing came within the limit or the session
  /// ended (then `closed()` is true). A read that timed out stays outstanding.
  std::optional<std::string> read(std::chrono::milliseconds limit = 3s) {
    if (closed_) return std::nullopt;
    if (!pending_) {
      pending_ = true;
      done_ = false;
      ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        readError_ = ec;
        done_ = true;
      });
    }
    asio::steady_timer timer(io_, limit);
    bool timedOut = false;
    timer.async_wait([&](beast::error_code ec) {
      if (!ec) timedOut = true;
    });
    io_.restart();
    while (!done_ && !timedOut) io_.run_one();
    timer.cancel();
    io_.restart();
    io_.poll();
    if (!done_) return std::nullopt;
    pending_ = false;
    if (readError_) {
      closed_ = true;
      return std::nullopt;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    return text;
  }
  /// Whether the server ended the session.
  bool closed() const { return closed_; }
  int closeCode() const { return ws_.reason().code; }
  beast::websocket::stream<beast::tcp_stream>& stream() { return ws_; }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  beast::websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  beast::error_code readError_;
  bool open_ = false;
  bool closed_ = false;
  bool pending_ = false;
  bool done_ = false;
};

}  // namespace webtest
