#pragma once
// One open connection of the web server, as the server sees it when it stops: something it
// can close. Implemented by the HTTP and WebSocket sessions; close may be called from any
// thread and runs on the connection's own strand.

namespace quorvel {

class WebConnection {
 public:
  virtual ~WebConnection() = default;
  virtual void close() = 0;
};

}  // namespace quorvel
