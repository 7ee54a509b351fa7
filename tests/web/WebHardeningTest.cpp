// The web server against hostile clients on raw sockets: each bound holds, and a client that
// presents the password is served meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <optional>
#include <thread>

#include "LoopbackHttpServer.h"
#include "TestFiles.h"
#include "WebProcess.h"
#include "WebTestClient.h"
#include "app/AppFixture.h"
#include "json/Parser.h"
#include "json/SharedObject.h"
#include "web/APIWebServer.h"
#include "web/HttpServer.h"

using namespace quorvel;
using namespace webtest;
using namespace std::chrono_literals;

namespace {

const std::string kRefused = "{\"error\":\"Invalid apiPassword!\"}\n";
const std::string kTooMany = "{\"error\":\"Too many wrong passwords; try again in 1 s.\"}\n";

/// Whether the text is the answer to an attempt refused for too many waiting.
bool tooMany(const std::string& text) {
  return text.find("Too many wrong passwords; try again in ") != std::string::npos &&
         text.find(" s.") != std::string::npos;
}

/// Builds the application with this tuning for its web servers.
std::function<void(QuorvelMain::Setup&)> tuned(const WebTuning& t) {
  return [t](QuorvelMain::Setup& setup) { setup.webTuning = t; };
}

json::Object enabledOn(int port) {
  return json::Object{{"apiServer", true}, {"apiPort", port}, {"apiPassword", "pw"}};
}

/// A signed-in read, from the given local address; returns once the server closed the
/// connection, so its place under the caps is free again.
Answer bots(int port, const char* source = nullptr) {
  Connection c(port, "127.0.0.1", 5s, source);
  if (!c.connected() ||
      !c.send("GET /quorvel/api/bots/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Password: pw\r\n"
              "Connection: close\r\n\r\n"))
    return {};
  Answer answer = c.read();
  c.closedByServer(2s);
  return answer;
}

std::string action(const std::optional<std::string>& text) {
  return text ? json::Parser::parseObject(*text).getText("action") : "<none>";
}

/// A session that signs in; "authOk" when it did.
std::string signIn(WsClient& ws, const std::string& password = "pw",
                   std::chrono::milliseconds limit = 3s) {
  if (!ws.open()) return "<not open>";
  ws.send(R"({"command":"auth","password":")" + password + "\"}");
  return action(ws.read(limit));
}

double processSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Sanitized builds run several times slower; processor-time bounds scale with them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSanitizerSlowdown = 10;
#else
constexpr double kSanitizerSlowdown = 1;
#endif

}  // namespace

TEST(WebHardening, ChunkTrailersAndChunkLinesAreBoundByTheHeaderLimit) {
  WebTuning t;
  t.headerLimit = 1024;
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  const std::string head =
      "POST /quorvel/api/x/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Password: pw\r\n"
      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  Answer small = webtest::exchange(port, head + "2\r\n{}\r\n0\r\nX-Checksum: 1\r\n\r\n");
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body, "{}\n");

  std::string fields;
  while (fields.size() < 256 * 1024) fields += "X-Fill: " + std::string(100, 'a') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"trailer", head + "2\r\n{}\r\n0\r\n" + fields},
      {"chunk extension", head + "2;ext=" + std::string(256 * 1024, 'e')},
  };
  for (const auto& c : cases) {
    Connection hostile(port);
    ASSERT_TRUE(hostile.send(c.request.substr(0, 4096))) << c.what;
    EXPECT_EQ(bots(port).status, 200) << c.what;  // served meanwhile
    hostile.send(c.request.substr(4096));         // may fail: the server stops reading
    EXPECT_EQ(hostile.read().status, 431) << c.what;
  }
}

TEST(WebHardening, ATransferCodingOtherThanAFinalChunkedIsRefusedNotReadAsARequest) {
  const int port = freePort();
  AppFixture f(enabledOn(port));
  const std::string smuggled =
      "GET /quorvel/api/bots/?apiPassword=pw HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const char* coding :
       {"gzip", "chunked, gzip", "identity", "chunked\r\nTransfer-Encoding: gzip"}) {
    Connection c(port);
    ASSERT_TRUE(
        c.send("POST /quorvel/api/x/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Password: pw\r\n"
               "Transfer-Encoding: " +
               std::string(coding) + "\r\n\r\n" + smuggled));
    EXPECT_EQ(c.read().status, 400) << coding;
    EXPECT_EQ(c.read().status, 0) << coding << ": the body was answered as a second request";
  }
  // A final "chunked" after another coding is still framed by its chunks.
  Connection c(port);
  ASSERT_TRUE(
      c.send("POST /quorvel/api/x/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Password: pw\r\n"
             "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"));
  EXPECT_EQ(c.read().status, 200);
  EXPECT_EQ(bots(port).status, 200);
}

TEST(WebHardening, AWebSocketThatNeverSignsInIsClosedASignedInOneIsKeptByPings) {
  WebTuning t;
  t.maxConnections = 4;
  t.signInTimeout = 1s;  // room for a loaded machine to open the four before any is closed
  t.webSocketIdleTimeout = 400ms;
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  std::vector<std::unique_ptr<WsClient>> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(std::make_unique<WsClient>(port));
    ASSERT_TRUE(silent.back()->open()) << i;
  }
  // Commands without a sign-in do not count as one.
  silent[0]->send(R"({"command":"ping"})");
  EXPECT_EQ(action(silent[0]->read()), "ping");
  EXPECT_EQ(bots(port).status, 503);  // every place is taken
  for (auto& ws : silent) {
    EXPECT_FALSE(ws->read(3s));
    EXPECT_TRUE(ws->closed());
  }
  EXPECT_TRUE(eventually([&] { return bots(port).status == 200; }, 3s));

  WsClient kept(port);
  ASSERT_EQ(signIn(kept), "authOk");
  // Well past the sign-in deadline and the idle timeout: the pings are answered, so it stays.
  EXPECT_FALSE(kept.read(1500ms).has_value() && kept.closed());
  EXPECT_FALSE(kept.closed());
  kept.send(R"({"command":"ping"})");
  std::string last;
  while (auto text = kept.read(1s)) {
    last = action(text);
    if (last == "pong") break;
  }
  EXPECT_EQ(last, "pong");
}

TEST(WebHardening, EachPeerAddressHasAShareAndAFullServerAnswers503) {
  WebTuning t;
  t.maxConnections = 6;
  t.maxConnectionsPerPeer = 3;
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  std::vector<std::unique_ptr<Connection>> slow;  // a slow request each, never finished
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return bots(port).status == 503; }, 2s));
  Answer refused = bots(port);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("retry-after"), "1");
  EXPECT_EQ(bots(port, "127.0.0.2").status, 200);  // another address has its own share

  // At the cap, the connection that has waited longest for its first request makes room.
  auto served = [](Connection& c) {
    return c.send("GET /theme.css HTTP/1.1\r\nHost: x\r\n\r\n") && c.read().status == 200;
  };
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Connection>(port, "127.0.0.1", 5s, "127.0.0.3"));
    ASSERT_TRUE(served(*idle.back()));
  }
  EXPECT_EQ(bots(port, "127.0.0.4").status, 200);
  EXPECT_TRUE(slow[0]->closedByServer(2s));
  // The others finish their requests and wait, kept alive, like the three.
  for (std::size_t i = 1; i < slow.size(); ++i) {
    ASSERT_TRUE(slow[i]->send("Host: x\r\n\r\n"));
    ASSERT_EQ(slow[i]->read().status, 200);
  }
  idle.push_back(std::make_unique<Connection>(port, "127.0.0.1", 5s, "127.0.0.5"));
  ASSERT_TRUE(served(*idle.back()));

  // With none waiting for a first request, kept-alive connections that wait for a next one
  // give way when the server is full.
  EXPECT_EQ(bots(port, "127.0.0.4").status, 503);
  // Each refusal closes the connections idle by then (the last answer's connection may not
  // be waiting yet at the first).
  EXPECT_TRUE(eventually([&] { return bots(port, "127.0.0.4").status == 200; }, 3s));
  EXPECT_TRUE(idle[0]->closedByServer(2s));
}

TEST(WebHardening, ANearlyFullServerClosesIdleKeptAliveConnectionsSooner) {
  WebTuning t;
  t.busyConnections = 3;
  t.busyIdleTimeout = 100ms;
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  auto served = [](Connection& c) {
    return c.send("GET /theme.css HTTP/1.1\r\nHost: x\r\n\r\n") && c.read().status == 200;
  };
  Connection quiet(port);
  ASSERT_TRUE(served(quiet));  // went idle while the server was not busy: the usual wait
  Connection other(port), third(port);
  Connection late(port);
  ASSERT_TRUE(served(late));
  EXPECT_TRUE(late.closedByServer(2s));
  EXPECT_TRUE(served(quiet));
  EXPECT_EQ(bots(port).status, 200);
}

TEST(WebHardening, LongNumbersAreRefusedBeforeTheyCostMoreThanReadingThem) {
  WebTuning t;
  t.unsignedMessageLimit = t.messageLimit;  // the sign-in below is read, then refused
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  const std::string body = "{\"botOptions\": 1" + std::string(1000 * 1000, '7') + "}";
  const double start = processSeconds();
  std::vector<std::thread> hostile;
  std::atomic<int> refused{0};
  for (int i = 0; i < 4; ++i)
    hostile.emplace_back([&] {
      if (post(port, "/quorvel/api/bots/add/", body).body == kRefused) ++refused;
    });
  EXPECT_EQ(bots(port).status, 200);
  for (auto& h : hostile) h.join();
  EXPECT_EQ(refused, 4);
  // Before the password test, nothing costs more than reading the text: 4 MB of digits took
  // seconds of processor time when they were converted.
  EXPECT_LT(processSeconds() - start, 2.0 * kSanitizerSlowdown);

  WsClient ws(port);
  ASSERT_TRUE(ws.open());
  ws.send(R"({"command":"auth","password":1)" + std::string(1000 * 1000, '7') + "}");
  ws.send(R"({"command":"ping"})");
  EXPECT_EQ(action(ws.read()), "ping");  // the first message was dropped as bad input
  EXPECT_EQ(signIn(ws), "authOk");
}

TEST(WebHardening, PagesOfOtherSitesAreRefusedTheFileDashboardAndOwnPagesPass) {
  const int port = freePort();
  AppFixture f(enabledOn(port));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  auto apiWith = [&](const std::string& origin) {
    return webtest::exchange(port,
                             "GET /quorvel/api/bots/?apiPassword=pw HTTP/1.1\r\nHost: " + host +
                                 "\r\nOrigin: " + origin + "\r\nConnection: close\r\n\r\n");
  };
  auto upgradeWith = [&](const std::string& origin) {
    Connection c(port);
    c.send("GET /quorvel/ HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Origin: " +
           origin + "\r\n\r\n");
    return c.read().status;
  };
  for (const std::string& origin : {std::string("null"), "http://" + host}) {
    EXPECT_EQ(apiWith(origin).status, 200) << origin;
    EXPECT_EQ(upgradeWith(origin), 101) << origin;
  }
  for (const std::string& origin :
       {std::string("http://evil.test"), "http://127.0.0.1:" + std::to_string(port + 1),
        "http://localhost:" + std::to_string(port)}) {
    EXPECT_EQ(apiWith(origin).status, 403) << origin;
    EXPECT_EQ(upgradeWith(origin), 403) << origin;
  }
  // The "simple" cross-site form post a page may send without asking: refused, nothing added.
  Answer form = webtest::exchange(
      port, "POST /quorvel/api/bots/add/ HTTP/1.1\r\nHost: " + host +
                "\r\nOrigin: http://evil.test\r\nContent-Type: text/plain\r\nContent-Length: 63\r\n"
                "Connection: close\r\n\r\n" +
                R"({"apiPassword": "pw", "id": "mole", "botOptions": {"nick": "m"}})");
  EXPECT_EQ(form.status, 403);
  EXPECT_EQ(f.app->getBotbyIdentifier("mole"), nullptr);
  // Two Origin headers are refused whatever they say.
  EXPECT_EQ(
      webtest::exchange(port, "GET /quorvel/api/bots/?apiPassword=pw HTTP/1.1\r\nHost: " + host +
                                  "\r\nOrigin: null\r\nOrigin: http://evil.test\r\n"
                                  "Connection: close\r\n\r\n")
          .status,
      403);
  // The browser files stay open to every page.
  EXPECT_EQ(get(port, "/theme.css", {{"Origin", "http://evil.test"}}).status, 200);
}

TEST(WebHardening, WrongPasswordsAreSlowedPerPeerTheRightOneStillGetsIn) {
  // Turns long enough that a loaded machine's delays stay well inside one.
  constexpr auto kTurn = 1000ms;
  WebTuning t;
  t.signInFailures = 3;
  t.signInWindow = 3 * kTurn;   // a turn a second once three guesses are spent
  t.signInTimeout = kTurn / 2;  // shorter than a turn: a sign-in waiting for it is not cut short
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  auto guess = [&](const char* password, const char* source = nullptr) {
    Connection c(port, "127.0.0.1", 5s, source);
    c.send(std::string("GET /quorvel/api/bots/?apiPassword=") + password +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return c.read().body;
  };
  for (int i = 0; i < 10; ++i)  // no password presented is no guess
    EXPECT_EQ(get(port, "/quorvel/api/bots/").body, kRefused);
  // Every turn is counted from the first wrong guess, so the lower bounds below hold however
  // slowly the machine runs; only the free guesses are bounded from above.
  const auto start = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::steady_clock::now() - start; };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guess("wrong"), kRefused);
  EXPECT_LT(since(), 2 * kTurn - 100ms);  // slowed, they would take two turns

  // Guesses in parallel are answered one turn after the other, turns 1 to 3; of four, one
  // finds three waiting and is refused at once, its password unchecked.
  std::vector<std::thread> parallel;
  std::atomic<int> wrong{0}, tooMany{0};
  for (int i = 0; i < 4; ++i)
    parallel.emplace_back([&] {
      const std::string answer = guess("wrong");
      if (answer == kRefused) ++wrong;
      if (answer == kTooMany) ++tooMany;
    });
  for (auto& p : parallel) p.join();
  EXPECT_EQ(wrong, 3);
  EXPECT_EQ(tooMany, 1);
  EXPECT_GE(since(), 3 * kTurn);
  EXPECT_EQ(guess("wrong", "127.0.0.2"), kRefused);  // another address: not slowed

  EXPECT_NE(guess("pw"), kRefused);  // waits its turn (the 4th), then is served
  EXPECT_GE(since(), 4 * kTurn);

  // The event stream shares the budget: after its own wrong guess, its right password waits
  // for the 5th turn. Its sign-in deadline spares a message in hand.
  WsClient ws(port);
  EXPECT_EQ(signIn(ws, "wrong"), "authFail");
  EXPECT_EQ(signIn(ws, "pw"), "authOk");
  EXPECT_GE(since(), 5 * kTurn);
  // Signed in after a wait, the session takes commands in a burst as ever.
  for (int i = 0; i < 5; ++i) ws.send(R"({"command":"ping"})");
  int pongs = 0;
  while (auto text = ws.read(2s))
    if (action(text) == "pong" && ++pongs == 5) break;
  EXPECT_EQ(pongs, 5);
}

TEST(WebHardening, AWaitingSignInWhoseClientLeftGivesItsPlaceBackAtOnce) {
  constexpr auto kTurn = 1000ms;
  WebTuning t;
  t.signInFailures = 3;
  t.signInWindow = 3 * kTurn;
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  const std::string wrongGuess =
      "GET /quorvel/api/bots/?apiPassword=wrong HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(webtest::exchange(port, wrongGuess).body, kRefused);

  // Guesses sent and closed at once, over both ways in; held until their turns, they would
  // keep the right password out for one turn each.
  for (int i = 0; i < 30; ++i) {
    Connection c(port);
    ASSERT_TRUE(c.send(wrongGuess)) << i;
    WsClient ws(port);
    ASSERT_TRUE(ws.open()) << i;
    ws.send(R"({"command":"auth","password":"wrong"})");
  }
  const auto start = std::chrono::steady_clock::now();
  // The right password, tried again whenever it finds the places of the closed ones not yet
  // given back, gets in within the turn after the budget's.
  std::string answer;
  while (std::chrono::steady_clock::now() - start < 10 * kTurn) {
    answer = bots(port).body;
    if (!tooMany(answer)) break;
  }
  EXPECT_NE(answer, kRefused);
  EXPECT_FALSE(tooMany(answer)) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3 * kTurn);

  // With three waiting, the event stream's sign-in is refused at once in its own form.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(webtest::exchange(port, wrongGuess).body, kRefused);
  std::vector<std::unique_ptr<Connection>> waiting;
  std::optional<std::string> refusal;
  const auto refused = [&] {
    const json::Object message = json::Parser::parseObject(*refusal);
    return message.getText("action") == "authFail" && tooMany(message.getText("error"));
  };
  ASSERT_TRUE(eventually(
      [&] {
        // Three wait (anew each time: on a loaded machine a probe can take a place before the
        // last of them comes in, which is then refused instead, or a turn can come).
        waiting.clear();
        for (int i = 0; i < 3; ++i) {
          waiting.push_back(std::make_unique<Connection>(port));
          if (!waiting.back()->send(wrongGuess)) return false;
        }
        WsClient ws(port);  // when not refused, it waits, and gives its place back as it goes
        if (!ws.open()) return false;
        ws.send(R"({"command":"auth","password":"pw"})");
        refusal = ws.read(300ms);
        return refusal.has_value() && refused();
      },
      10s))
      << refusal.value_or("(no answer)");
}

TEST(WebHardening, AddressesFillingTheirSharesWithSilentConnectionsLeaveRoomForARequest) {
  WebTuning t;
  t.maxConnections = 8;
  t.maxConnectionsPerPeer = 2;
  t.busyFirstRequestTimeout = t.readTimeout;  // only making room frees a place here
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  const std::string sources[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
  std::vector<std::unique_ptr<Connection>> silent;  // connect and send nothing
  for (const auto& source : sources)
    for (int i = 0; i < 2; ++i) {
      silent.push_back(std::make_unique<Connection>(port, "127.0.0.1", 5s, source.c_str()));
      ASSERT_TRUE(silent.back()->connected());
    }
  // Each fresh request closes the silent connection that has waited longest: the first ones,
  // in order; the later ones stay.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bots(port, "127.0.0.20").status, 200) << i;
    EXPECT_TRUE(silent[i]->closedByServer(2s)) << i;
    // The attacker reopens at once whatever the server closes.
    silent.push_back(std::make_unique<Connection>(port, "127.0.0.1", 5s, sources[i / 2].c_str()));
    ASSERT_TRUE(silent.back()->connected());
  }
  EXPECT_FALSE(silent[3]->closedByServer(100ms));
  // A connection with a request in hand is not one to close: the peer's share still holds.
  EXPECT_EQ(bots(port, "127.0.0.14").status, 503);
}

TEST(WebHardening, ANearlyFullServerGivesANewConnectionLittleTimeForItsFirstRequest) {
  WebTuning t;
  t.busyConnections = 2;
  t.busyFirstRequestTimeout = 100ms;
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  Connection early(port);  // came while the server was not busy: the usual wait
  ASSERT_TRUE(early.connected());
  Connection second(port);
  ASSERT_TRUE(eventually([&] { return bots(port).status == 200; }));
  Connection late(port);
  ASSERT_TRUE(late.send("GET / HTTP/1.1\r\n"));  // and never more
  EXPECT_TRUE(late.closedByServer(2s));
  EXPECT_TRUE(early.send("GET /theme.css HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(early.read().status, 200);
}

TEST(WebHardening, UnsignedWebSocketSessionsCostLittle) {
  WebTuning t;
  t.unsignedQueueBytes = 16 * 1024;
  t.commandEchoBytes = 2048;  // larger answers fill the kernel's buffers sooner
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  const std::string end = "\"}";
  {
    // Before sign-in, a message larger than a sign-in needs ends the session; once signed
    // in, the session takes messages as large as ever.
    WsClient big(port);
    ASSERT_TRUE(big.open());
    big.send(R"({"command":")" + std::string(t.unsignedMessageLimit, 'x') + end);
    EXPECT_FALSE(big.read());
    EXPECT_TRUE(big.closed());
    WsClient signedIn(port);
    ASSERT_EQ(signIn(signedIn), "authOk");
    signedIn.send(R"({"command":"ping","pad":")" + std::string(t.unsignedMessageLimit, 'x') + end);
    std::string last;
    while (auto text = signedIn.read())
      if ((last = action(text)) == "pong") break;
    EXPECT_EQ(last, "pong");
  }
  {
    // An unsigned command's name is echoed as a short prefix, never cut inside a character.
    WsClient ws(port);
    ASSERT_TRUE(ws.open());
    const std::size_t n = t.commandEchoBytes;
    struct Case {
      std::string name, echoed;
    } cases[] = {
        {std::string(n, 'a'), std::string(n, 'a')},
        {std::string(n + 1000, 'a'), std::string(n, 'a')},
        // "\u00e9" is two bytes: the one across the limit is left out whole.
        {std::string(n - 1, 'a') + "\xc3\xa9\xc3\xa9", std::string(n - 1, 'a')},
        {std::string(n - 2, 'a') + "\xc3\xa9\xc3\xa9", std::string(n - 2, 'a') + "\xc3\xa9"},
    };
    for (const auto& c : cases) {
      ws.send(R"({"command":")" + c.name + end);
      EXPECT_EQ(action(ws.read()), c.echoed) << c.name;
    }
  }
  // Many sessions that send commands and read nothing: what they have queued stays within
  // the bound of them all, and sessions that would go past it are closed.
  std::vector<std::unique_ptr<WsClient>> hoarders;
  const std::string command = R"({"command":")" + std::string(t.commandEchoBytes, 'h') + end;
  for (int i = 0; i < 6; ++i) {
    hoarders.push_back(std::make_unique<WsClient>(port, "/quorvel/", 4096));
    ASSERT_TRUE(hoarders.back()->open()) << i;
  }
  std::size_t most = 0;
  std::size_t closed = 0;
  const auto start = std::chrono::steady_clock::now();
  while (closed == 0 && std::chrono::steady_clock::now() - start < 30s)
    for (auto& h : hoarders) {
      if (!h->send(command)) ++closed;  // closed by the server
      most = std::max(most, f.app->webServer()->unsignedQueuedBytes());
    }
  EXPECT_LE(most, t.unsignedQueueBytes);
  EXPECT_GT(closed, 0u);
  // The sign-in's answers are the signed-in session's own, whatever the others hold.
  WsClient operatorSession(port);
  EXPECT_EQ(signIn(operatorSession), "authOk");
  hoarders.clear();
  EXPECT_TRUE(eventually([&] { return f.app->webServer()->unsignedQueuedBytes() == 0; }));
}

TEST(WebHardening, BrowserFilesRefuseFramesTheUpgradeAnswerNamesNoLibrary) {
  const int port = freePort();
  AppFixture f(enabledOn(port));
  // The dashboard in no frame; the editor pages (and what they load) only in its own.
  for (const char* path : {"/", "/index.html"}) {
    const Answer file = get(port, path);
    EXPECT_EQ(file.status, 200) << path;
    EXPECT_EQ(file.header("x-frame-options"), "DENY") << path;
    EXPECT_EQ(file.header("content-security-policy"), "frame-ancestors 'none'") << path;
  }
  for (const char* path :
       {"/notes.html", "/master.html", "/index.js", "/theme.css", "/icon-32.png"}) {
    const Answer file = get(port, path);
    EXPECT_EQ(file.status, 200) << path;
    EXPECT_EQ(file.header("x-frame-options"), "SAMEORIGIN") << path;
    EXPECT_EQ(file.header("content-security-policy"), "frame-ancestors 'self'") << path;
  }
  Connection c(port);
  c.send(
      "GET /quorvel/ HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n");
  const Answer upgrade = c.read();
  EXPECT_EQ(upgrade.status, 101);
  EXPECT_EQ(upgrade.header("server"), "Quorvel");
}

TEST(WebHardening, ASessionHoldsABoundedNumberOfSubscriptions) {
  WebTuning t;
  t.maxSubscriptions = 3;
  const int port = freePort();
  AppFixture f(enabledOn(port), tuned(t));
  f.app->launchBot("idle", std::make_shared<json::SharedObject>(json::Object{
                               {"nickname", "idle"}, {"server", "127.0.0.1"}, {"enabled", false}}));
  WsClient ws(port);
  ASSERT_EQ(signIn(ws), "authOk");
  auto subscribe = [&] {
    ws.send(R"({"command":"subscribe","id":"idle"})");
    while (auto text = ws.read()) {
      const json::Object m = json::Parser::parseObject(*text);
      if (m.getText("action") == "subscribed" || m.getText("action") == "subscribe") return m;
    }
    return json::Object{};
  };
  for (std::size_t i = 1; i <= 3; ++i)  // duplicates are entries like any other
    EXPECT_EQ(subscribe().at("subscriptions").asArray().size(), i);
  const json::Object refused = subscribe();
  EXPECT_EQ(refused.getText("action"), "subscribe");
  EXPECT_EQ(refused.getText("error"), "A session may hold at most 3 subscriptions.");
}

TEST(WebHardening, ProviderCallsThatHangHoldUpNeitherReadsNorSignIn) {
  // Accepts and never answers, until it is destroyed.
  auto hanging = std::make_unique<LoopbackHttpServer>([](const LoopbackHttpServer::Request&) {
    LoopbackHttpServer::Reply reply;
    reply.hang = true;
    return reply;
  });
  const int port = freePort();
  json::Object settings = enabledOn(port);
  settings.set("modelsApiUrl", hanging->url("/v1/models"));
  AppFixture f(settings);
  std::vector<std::thread> calls;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i)
    calls.emplace_back([&] {
      Connection c(port, "127.0.0.1", 60s);
      c.send("GET /quorvel/api/models/?apiPassword=pw HTTP/1.1\r\nHost: x\r\n\r\n");
      if (c.read().status == 200) ++answered;
    });
  ASSERT_TRUE(eventually([&] { return hanging->connections() >= HttpServer::kProviderCalls; }));
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bots(port).status, 200);
    WsClient ws(port);
    EXPECT_EQ(signIn(ws, "pw", 3s), "authOk");
    // Held up, they would wait for the provider.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  EXPECT_EQ(hanging->connections(), HttpServer::kProviderCalls);  // no more at once
  EXPECT_EQ(answered, 0);
  hanging.reset();  // the provider calls fail now, one after the other
  for (auto& c : calls) c.join();
  EXPECT_EQ(answered, 8);
}

TEST(WebHardening, ANoteNamedLikeATemporaryFileIsRefused) {
  const int port = freePort();
  AppFixture f(enabledOn(port));
  f.app->launchBot("idle", std::make_shared<json::SharedObject>(json::Object{
                               {"nickname", "idle"}, {"server", "127.0.0.1"}, {"enabled", false}}));
  Answer a = post(port, "/quorvel/api/bot/idle/notes",
                  R"({"apiPassword": "pw", "action": "save", "name": ".a1234567890123456789.tmp",)"
                  R"( "content": "x"})");
  const json::Object answer = json::Parser::parseObject(a.body);
  EXPECT_EQ(answer.getText("error"), "'.a1234567890123456789.tmp' is not a valid note name");
  EXPECT_EQ(json::Value(answer.at("notes")).dump(), "[]");
}
