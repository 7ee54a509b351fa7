/*
 * Checks the HTTP client over real sockets, mostly against a loopback server whose handler chooses
 * each reply, including silent, slow and closing ones. Requests pass through HttpClient::send or
 * its get and post shortcuts. The tests then look at the returned response or the type of error
 * thrown, and some also at the requests or connections the server saw. An error status comes back
 * as a response, while bad addresses, timeouts, oversized bodies and failed connections throw.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackHttpServer.h"
#include "net/HttpClient.h"

using namespace quorvel;
using namespace quorvel::net;
using namespace std::chrono_literals;
using Reply = LoopbackHttpServer::Reply;

namespace {

// Binding to port 0 lets the system pick a free port, and getsockname reads back which one. The
// socket never listens and is closed again, so a connection to that port is refused.
int unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port is stored in network byte order and has to be converted before it is used in a URL.
  return ntohs(addr.sin_port);
}

// Uses the steady clock, so a change of the system time cannot distort the result. Callers put
// EXPECT_THROW inside the callable; an exception that left it would skip the measurement.
template <typename F>
std::chrono::milliseconds timed(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

}  // namespace

TEST(HttpClientTest, PostSendsMethodHeadersAndBodyAndReadsTheResponse) {
  LoopbackHttpServer server([](const auto&) {
    Reply r;
    r.status = 201;
    r.reason = "Created";
    // The blanks around the value are dropped on reading while the one inside stays, so the test
    // expects "a b".
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"X-Extra", " a b "}};
    r.body = "{\"ok\":true}\n";
    return r;
  });
  HttpRequest req;
  req.method = "POST";
  req.url = server.url("/define?x=1");
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
  req.body = std::string(5000, 'x');  // large enough that curl would otherwise wait for 100
  HttpResponse res = HttpClient::send(req);

  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.reason, "Created");
  EXPECT_EQ(res.contentType, "application/json; charset=utf-8");
  EXPECT_EQ(res.header("x-extra"), "a b");
  EXPECT_EQ(res.body, "{\"ok\":true}\n");

  auto seen = server.requests();
  // Stops here unless exactly one request arrived, because the lines below index it.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/define?x=1");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
  // No Expect header was sent, so the large body goes out without first waiting for the server's
  // go-ahead.
  EXPECT_EQ(seen[0].header("expect"), "");
  EXPECT_EQ(seen[0].body, std::string(5000, 'x'));
}

// A 404 or 500 must not throw, because its body often holds the explanation the caller needs.
TEST(HttpClientTest, ErrorStatusesAreResponsesWithTheirBody) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request& req) {
    Reply r;
    if (req.target == "/404") {
      r.status = 404;
      r.reason = "Not Found";
      r.body = "no such thing";
    } else {
      r.status = 500;
      // An empty reason has to stay empty and not be filled with the usual text for 500.
      r.reason = "";
      r.body = "{\"error\":{\"message\":\"boom\"}}";
      r.headers = {{"content-type", "application/json"}};
    }
    return r;
  });
  HttpResponse missing = HttpClient::get(server.url("/404"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
  // A missing Content-Type is reported as no value, which differs from an empty one.
  EXPECT_FALSE(missing.contentType.has_value());
  EXPECT_EQ(missing.body, "no such thing");

  HttpResponse broken = HttpClient::post(server.url("/500"), "{}");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.reason, "");
  EXPECT_EQ(broken.contentType, "application/json");
  EXPECT_EQ(broken.body, "{\"error\":{\"message\":\"boom\"}}");
}

TEST(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttp) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request& req) {
    Reply r;
    if (req.target == "/moved") {
      r.status = 302;
      r.reason = "Found";
      r.headers = {{"Location", "/final"}};
      r.body = "see /final";
    } else if (req.target == "/elsewhere") {
      r.status = 301;
      r.reason = "Moved Permanently";
      r.headers = {{"Location", "file:///etc/passwd"}};
    } else {
      // Echoes the method so the test can see how the redirected request was sent.
      r.body = req.method + " final";
    }
    return r;
  });
  HttpResponse followed = HttpClient::post(server.url("/moved"), "{}");
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.reason, "OK");
  // After a 302 the POST is repeated as a GET, as browsers do.
  EXPECT_EQ(followed.body, "GET final");
  // Only the headers of the final answer are kept; the Location of the redirect must not show up
  // among them.
  EXPECT_FALSE(followed.header("Location").has_value());

  HttpRequest req;
  req.url = server.url("/moved");
  // With following switched off, the 302 itself is the result, including its Location and body.
  req.followRedirects = false;
  HttpResponse kept = HttpClient::send(req);
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.header("location"), "/final");
  EXPECT_EQ(kept.body, "see /final");

  // The redirect points to a local file. It must fail instead of returning that file's content as
  // if it came from the server.
  EXPECT_THROW(HttpClient::get(server.url("/elsewhere")), IoError);
}

// The cap is inclusive: 100000 bytes pass and 100001 throw.
TEST(HttpClientTest, BodyCapAcceptsTheLimitAndRefusesOneByteMore) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request& req) {
    Reply r;
    r.body = std::string(req.target == "/exact" ? 100000 : 100001, 'a');
    return r;
  });
  HttpRequest req;
  req.maxBodyBytes = 100000;
  req.url = server.url("/exact");
  EXPECT_EQ(HttpClient::send(req).body.size(), 100000u);
  req.url = server.url("/over");
  try {
    HttpClient::send(req);
    FAIL() << "expected a size failure";
  } catch (const HttpBodyTooLargeError& e) {
    // The message names the limit, not the size that was received.
    EXPECT_STREQ(e.what(), "HTTP response body exceeds 100000 bytes");
  }
}

TEST(HttpClientTest, ReadTimeoutEndsASilentServerButNotASlowOne) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request& req) {
    Reply r;
    if (req.target == "/silent") {
      r.hang = true;
    } else {
      r.rawChunks = {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "a", "b", "c"};
      r.chunkGap = 120ms;
    }
    return r;
  });
  HttpRequest req;
  req.readTimeout = 600ms;  // well over the slow server's gaps, even on a loaded machine
  req.url = server.url("/silent");
  auto took = timed([&] { EXPECT_THROW(HttpClient::send(req), HttpTimeoutError); });
  // Slightly below the 600 ms limit to allow for timer rounding. The upper bound shows that the
  // timeout ended the wait, not something much later.
  EXPECT_GE(took, 590ms);
  EXPECT_LT(took, 3000ms);

  req.url = server.url("/slow");
  EXPECT_EQ(HttpClient::send(req).body, "abc");
}

// The server sends something every 300 ms, so the read timeout of 1000 ms is never reached. Only
// the deadline, which covers the request from start to end, can stop it.
TEST(HttpClientTest, DeadlineBoundsTheWholeRequest) {
  LoopbackHttpServer server([](const auto&) {
    Reply r;
    r.rawChunks = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
                   "a",
                   "b",
                   "c",
                   "d",
                   "e",
                   "f",
                   "g",
                   "h",
                   "i",
                   "j"};
    r.chunkGap = 300ms;  // three seconds for the whole answer
    return r;
  });
  HttpRequest req;
  req.url = server.url();
  req.readTimeout = 1000ms;
  // A point in time, not a duration, so it is set right before sending; setup done after this line
  // would use up part of the 350 ms.
  req.deadline = std::chrono::steady_clock::now() + 350ms;
  auto took = timed([&] { EXPECT_THROW(HttpClient::send(req), HttpTimeoutError); });
  // Well below the three seconds of the full answer, which proves that the client did not wait for
  // the rest.
  EXPECT_LT(took, 2000ms);
}

// Error texts can end up in logs, so they must not contain the authorization value.
TEST(HttpClientTest, TransportFailuresNeverShowRequestHeaders) {
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/";
  req.headers = {{"Authorization", "Bearer sk-very-secret"}};
  req.connectTimeout = 2000ms;
  try {
    HttpClient::send(req);
    FAIL() << "expected a connection failure";
  } catch (const IoError& e) {
    std::string message = e.what();
    // An empty message would pass the next check without proving anything.
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("sk-very-secret"), std::string::npos) << message;
  }
}

// Empty text, text without a scheme and schemes other than HTTP are refused with the specific
// HttpUrlError, so callers can tell a bad address from a network failure.
TEST(HttpClientTest, UnusableAddressesFailBeforeAnyTraffic) {
  for (std::string url :
       {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
    HttpRequest req;
    req.url = url;
    EXPECT_THROW(HttpClient::send(req), HttpUrlError) << url;
  }
}

TEST(HttpClientTest, KeptAliveConnectionsAreReusedAndReplacedWhenTheServerClosedThem) {
  // Atomic because the handler runs on another thread while the test waits in send(). Declared
  // before the server, so it is destroyed after the server whose handler refers to it.
  std::atomic<int> calls{0};
  LoopbackHttpServer server([&](const auto&) {
    Reply r;
    r.body = "ok";
    // The third answer closes its connection after it is sent.
    if (++calls == 3)
      r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nclosed";
    return r;
  });
  auto post = [&](bool keepAlive) {
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/x");
    request.body = "{}";
    request.keepAlive = keepAlive;
    return HttpClient::send(request).body;
  };
  EXPECT_EQ(post(true), "ok");
  EXPECT_EQ(post(true), "ok");
  EXPECT_EQ(server.connections(), 1u);
  // The third request still travels on the first connection, and its reply announces the close.
  // The fourth must open a new one instead of failing on the closed one, which makes two
  // connections in total.
  EXPECT_EQ(post(true), "closed");
  EXPECT_EQ(post(true), "ok");  // on a new connection
  EXPECT_EQ(server.connections(), 2u);
  // Without keepAlive every request has a connection of its own.
  EXPECT_EQ(post(false), "ok");
  EXPECT_EQ(post(false), "ok");
  // Two more than before: a request without keepAlive does not borrow the idle connection and does
  // not leave its own for the next one.
  EXPECT_EQ(server.connections(), 4u);
}
