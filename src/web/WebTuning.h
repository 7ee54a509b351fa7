#pragma once
// The limits and timeouts of the embedded web server. The defaults serve the program; tests
// give the application small values, which it hands to every server it creates.

#include <chrono>
#include <cstddef>

namespace quorvel {

struct WebTuning {
  /// Longest wait for a whole request (and for writing an answer); an idle connection is
  /// closed after it.
  std::chrono::milliseconds readTimeout{30000};
  /// Largest request body; a longer one is answered 413 without being read.
  std::size_t bodyLimit = 1024 * 1024;
  /// Largest request line and header block; a longer one is answered 431.
  std::size_t headerLimit = 16 * 1024;
  /// Open connections (HTTP and WebSocket) beyond which new ones are answered 503 and closed.
  std::size_t maxConnections = 256;
  /// Open connections one peer address may hold; beyond it, new ones are answered 503.
  std::size_t maxConnectionsPerPeer = 32;
  /// Open connections from which the server counts as busy: a connection that then waits for
  /// its next request is closed after busyIdleTimeout instead of readTimeout. When the cap is
  /// reached, every connection waiting for its next request is closed at once.
  std::size_t busyConnections = 192;
  std::chrono::milliseconds busyIdleTimeout{2000};
  /// Longest wait for the first request of a connection accepted while the server is busy.
  /// When the cap is reached, the connection that has waited longest for its first request
  /// is closed to make room for the new one.
  std::chrono::milliseconds busyFirstRequestTimeout{2000};
  /// Wait before accepting again after an accept failed (for example out of file handles).
  std::chrono::milliseconds acceptRetryDelay{100};
  /// Wrong API passwords (HTTP and WebSocket) one peer address may present per window before
  /// its attempts are answered one per window / signInFailures.
  std::size_t signInFailures = 5;
  std::chrono::milliseconds signInWindow{60000};
  /// Attempts of one peer address that may wait for their turn at once; a further one is
  /// answered at once, asking to try again later.
  std::size_t signInWaitingPerPeer = 3;
  /// Attempts of all peers that may wait for their turn at once, a small part of
  /// maxConnections; a further one is answered at once as above.
  std::size_t signInWaiting = 16;
  /// Wrong API passwords all peers together may present per signInWindow; past it, every
  /// attempt from an address that has presented a wrong one waits its turn in one queue of
  /// all peers, one turn per signInWindow / signInFailuresInAll.
  std::size_t signInFailuresInAll = 100;
  /// Peer addresses whose wrong passwords are remembered; past it, the one whose record ends
  /// soonest is forgotten.
  std::size_t signInPeers = 131072;
  /// Longest time a WebSocket session may stay open without signing in.
  std::chrono::milliseconds signInTimeout{10000};
  /// A signed-in WebSocket session that receives nothing for half of it is pinged, and closed
  /// when nothing comes for all of it.
  std::chrono::milliseconds webSocketIdleTimeout{60000};
  /// Longest wait for a WebSocket close handshake when the server stops.
  std::chrono::milliseconds closeTimeout{1000};
  /// Largest incoming WebSocket message; a longer one closes the session ("message too big").
  std::size_t messageLimit = 1024 * 1024;
  /// Outgoing bytes and messages a session may have queued; beyond either it is closed.
  std::size_t queueBytes = 4 * 1024 * 1024;
  std::size_t queueMessages = 4096;
  /// Largest incoming message of a session that has not signed in (a sign-in needs little);
  /// a longer one closes the session.
  std::size_t unsignedMessageLimit = 8 * 1024;
  /// Outgoing bytes all sessions that have not signed in may have queued together; a send
  /// beyond it closes its session.
  std::size_t unsignedQueueBytes = 1024 * 1024;
  /// Bytes of a command's name an answer to a session that has not signed in echoes.
  std::size_t commandEchoBytes = 64;
  /// Subscription entries one session may hold; a further subscribe is refused.
  std::size_t maxSubscriptions = 256;
};

}  // namespace quorvel
