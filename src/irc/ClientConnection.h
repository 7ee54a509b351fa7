#pragma once
// One attempt of an IRC client to reach its server: the socket (plain, or wrapped in TLS
// once the handshake starts), its timers, the read buffer and framer, and the link's state.
// Owned by the client through a shared_ptr that its pending operations hold; used only on
// the client's strand, which every object here takes as its executor.

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "irc/LineFramer.h"

namespace quorvel::irc {

struct ClientConnection {
  using tcp = boost::asio::ip::tcp;
  using SteadyClock = std::chrono::steady_clock;

  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  ClientConnection(const Strand& strand, std::uint64_t gen)
      : generation(gen),
        resolver(strand),
        socket(strand),
        connectTimer(strand),
        keepaliveTimer(strand),
        flushTimer(strand) {}

  std::uint64_t generation;
  tcp::resolver resolver;
  tcp::socket socket;  // the plain socket, unused once `tls` is made
  std::optional<boost::asio::ssl::stream<tcp::socket>> tls;
  boost::asio::steady_timer connectTimer;
  boost::asio::steady_timer keepaliveTimer;
  boost::asio::steady_timer flushTimer;
  std::array<char, 16384> readBuffer{};
  LineFramer framer;
  std::size_t truncatedReported = 0;
  bool up = false;
  bool closing = false;
  bool quitting = false;
  bool writing = false;
  bool pingOutstanding = false;
  SteadyClock::time_point lastData = SteadyClock::now();
  SteadyClock::time_point pingSentAt;
  std::string writeBuffer;

  /// The TCP socket under any TLS layer.
  tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }
  /// Calls f with the stream to read and write: the TLS stream once made, else the socket.
  template <typename F>
  void withStream(F&& f) {
    if (tls)
      f(*tls);
    else
      f(socket);
  }
};

}  // namespace quorvel::irc
