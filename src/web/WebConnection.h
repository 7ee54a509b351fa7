#pragma once
// One open connection of the web server, as the server sees it when it stops or runs out of
// room: something it can close. Implemented by the HTTP and WebSocket sessions; both calls
// may come from any thread and run on the connection's own strand.

namespace quorvel {

class WebConnection {
 public:
  virtual ~WebConnection() = default;
  virtual void close() = 0;
  /// Closes the connection if it is waiting for a next request of which nothing has come, or
  /// once the kept-alive answer it is being sent is written.
  virtual void closeIfIdle() {}
};

}  // namespace quorvel
