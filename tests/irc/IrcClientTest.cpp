// The IRC client against real ngIRCd and InspIRCd servers on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <thread>

#include "EventRecorder.h"
#include "IrcTestServer.h"
#include "RawIrcPeer.h"
#include "TestFiles.h"
#include "TestTuning.h"
#include "irc/IrcClient.h"
#include "util/Text.h"

namespace quorvel::irc {
namespace {

using namespace std::chrono_literals;
using test::EventRecorder;
using test::IrcServerOptions;
using test::IrcTestServer;
using test::RawIrcPeer;

using test::fastTuning;

// Joins a client to a recorder and a list of reported failures. The client is declared last and so
// destroyed first, while the recorder and the list are still held here.
struct Bot {
  Bot(int port, const std::string& nick, ClientTuning tuning = fastTuning(),
      std::optional<std::string> password = {}, bool tls = false, std::string host = "127.0.0.1") {
    ClientConfig config{nick, "Quorvel test", nick, host, port, tls, std::move(password)};
    // The callback may still run for a closing connection after this object is gone.
    client = std::make_unique<IrcClient>(
        config,
        [reported = reported](std::exception_ptr e) {
          std::lock_guard lock(reported->mutex);
          reported->messages.push_back(ErrorText::message(e));
        },
        std::move(tuning));
    // The constructor attaches the recorder but does not connect, so a test can queue joins or add
    // listeners first and no event of the first connection is missed.
    client->addListener(events);
  }
  // Returns void because ASSERT_TRUE leaves the function it stands in. The wait moves the
  // recorder's cursor past "connected" as well, so tests that care about that line look at lines()
  // or count() instead.
  void connectAndRegister() {
    client->connect();
    ASSERT_TRUE(events->waitFor("registered", 10s)) << ::testing::PrintToString(events->lines());
  }
  // Polls the client's state because the recorder writes no line for parts, quits, nickname or
  // mode changes. The channel returned is looked up anew after the polling, and is null when the
  // client does not know it.
  ChannelPtr waitChannel(const std::string& name, const std::function<bool(const Channel&)>& pred) {
    eventually([&] {
      auto c = client->channel(name);
      return c && pred(*c);
    });
    return client->channel(name);
  }
  struct Reported {
    std::mutex mutex;
    std::vector<std::string> messages;
  };
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  std::shared_ptr<Reported> reported = std::make_shared<Reported>();
  std::unique_ptr<IrcClient> client;
};

// Captures the target by value, since the predicate outlives the argument. The comparison is
// exact, so the case must match what the server sends.
auto privmsgTo(const std::string& target) {
  return [target](const Message& m) { return m.command == "PRIVMSG" && m.param(0) == target; };
}

TEST(IrcClientTest, RegistersJoinsAndExchangesMessagesWithNgircd) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  Bot bot(server.port(), "quorvel");
  bot.client->join("#test");  // held until registration
  bot.connectAndRegister();
  // Searches a copy of the full history, as the cursor is already past both lines. Comparing the
  // two iterators then compares positions, which shows that "connected" was recorded before
  // "registered".
  auto lines = bot.events->lines();
  auto connected = std::find(lines.begin(), lines.end(), "connected");
  auto registered = std::find(lines.begin(), lines.end(), "registered quorvel");
  ASSERT_NE(connected, lines.end());
  ASSERT_NE(registered, lines.end());
  EXPECT_LT(connected, registered);
  EXPECT_EQ(bot.client->nickname(), "quorvel");

  bot.client->join("#test");
  ASSERT_TRUE(bot.events->waitFor("names #test"));
  RawIrcPeer alice(server.port(), "alice");
  alice.registerAs();
  alice.send("JOIN #test");
  ASSERT_TRUE(bot.events->waitFor("join #test alice"));
  alice.send("PRIVMSG #test :hello quorvel");
  EXPECT_TRUE(bot.events->waitFor("message #test <alice> hello quorvel"));
  alice.send("PRIVMSG quorvel :psst");
  EXPECT_TRUE(bot.events->waitFor("private <alice> psst"));
  // The notice goes out before the CTCP request on the same connection, so once the "ctcp" line is
  // there the notice has been handled too. That makes the final count of one private message
  // meaningful.
  alice.send("NOTICE quorvel :a notice");
  alice.send("PRIVMSG quorvel :\x01VERSION\x01");
  EXPECT_TRUE(bot.events->waitFor("ctcp quorvel <alice> VERSION"));

  bot.client->sendMessage("#test", "hi alice");
  auto m = alice.expect(privmsgTo("#test"));
  EXPECT_EQ(m.param(1), "hi alice");
  EXPECT_EQ(m.source().nick, "quorvel");
  EXPECT_EQ(bot.events->count("private"), 1u) << "NOTICE and CTCP are no private messages";
}

}  // namespace
}  // namespace quorvel::irc

namespace quorvel::irc {
namespace {

// The index in front makes each line unique, so a lost, repeated or swapped line shows up. For i =
// 27 the letter is 'b' (97 + 1) and the line has 8 + 300 = 308 characters.
std::string longLine(int i) {
  return "line " + std::to_string(i) + " " + std::string(300, (char)(97 + i % 26));
}

// The pacing itself (production budget, order, bursts) is covered by the OutboundQueue tests on
// a simulated clock; this drains a long queue through the client's flush timer.
TEST(IrcClientTest, FiftyLinesAtOnceArriveInOrderWithoutAFloodKill) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  RawIrcPeer alice(server.port(), "alice");
  alice.registerAs();
  Bot bot(server.port(), "quorvel");
  bot.connectAndRegister();
  for (int i = 0; i < 50; ++i) bot.client->sendMessage("alice", longLine(i));
  for (int i = 0; i < 50; ++i) {
    auto m = alice.expect(privmsgTo("alice"), 10s);
    EXPECT_EQ(m.param(1), longLine(i));
  }
  // A client that was cut off would reconnect and could be registered again by now; only the
  // absence of a "closed" line shows that the first connection lasted.
  EXPECT_EQ(bot.events->count("closed"), 0u);
  EXPECT_TRUE(bot.client->isRegistered());
}

// Slow on purpose: the production flood budget is a time budget (five lines, then one a
// second), so showing a real server accepts it means waiting out a paced line or two in real
// time. The server's receive queue is set so small that the seven lines sent at once would
// overflow it, while the five of a burst fit.
TEST(IrcClientSlowTest, ProductionPacingStaysUnderARealServersFloodLimit) {
  IrcServerOptions options;
  options.recvq = 2048;
  IrcTestServer server(IrcTestServer::Kind::Inspircd, options);
  ClientTuning production;
  production.reconnectDelay = fastTuning().reconnectDelay;  // only the pacing is production's
  Bot bot(server.port(), "quorvel", production);
  bot.client->connect();  // InspIRCd completes registrations once a second: do both at once
  RawIrcPeer alice(server.port(), "alice");
  alice.registerAs();
  ASSERT_TRUE(bot.events->waitFor("registered", 10s));
  // Each text has 392 characters, which makes 409 bytes as "PRIVMSG alice :..." with its line end.
  // Five such lines take 2045 bytes, just below the recvq of 2048, while seven take 2863.
  auto text = [](int i) { return std::to_string(i) + " " + std::string(390, (char)(97 + i)); };
  // Arrivals are counted from before the first send: a slow reader here can only make them
  // later, so the lower bounds hold on a loaded machine.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 7; ++i) bot.client->sendMessage("alice", text(i));
  std::vector<std::chrono::milliseconds> arrived;
  for (int i = 0; i < 7; ++i) {
    auto m = alice.expect(privmsgTo("alice"), 10s);
    arrived.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start));
    EXPECT_EQ(m.param(1), text(i));
  }
  // Index 4 is the last line of the burst and index 5 the first paced one. With one line a second
  // the sixth is due at about 1000 ms and the seventh at about 2000 ms; the lower bounds allow 300
  // ms less.
  EXPECT_LT(arrived[4], 900ms) << "the burst goes at once";
  EXPECT_GE(arrived[5], 700ms) << "then one line a second";
  EXPECT_GE(arrived[6], 1700ms);
  EXPECT_EQ(bot.events->count("closed"), 0u);
  EXPECT_TRUE(bot.client->isRegistered());
}

}  // namespace
}  // namespace quorvel::irc

namespace quorvel::irc {
namespace {

// Throws for channel messages only, so registering and joining go through undisturbed before the
// failures begin.
struct ThrowingListener : IrcListener {
  void onChannelMessage(const ChannelMessageEvent&) override {
    throw InvalidArgument("listener broke");
  }
};

TEST(IrcClientTest, AFailingListenerIsReportedAndEventsGoOn) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  Bot bot(server.port(), "quorvel");
  auto thrower = std::make_shared<ThrowingListener>();
  bot.client->addListener(thrower);
  bot.connectAndRegister();
  bot.client->join("#test");
  ASSERT_TRUE(bot.events->waitFor("names #test"));
  RawIrcPeer alice(server.port(), "alice");
  alice.registerAs();
  alice.send("JOIN #test");
  alice.send("PRIVMSG #test :one");
  alice.send("PRIVMSG #test :two");
  // The recorder seeing the second message shows that the exception thrown for the first one did
  // not stop delivery.
  EXPECT_TRUE(bot.events->waitFor("message #test <alice> two"));
  // Failures reach the callback on a thread of their own.
  auto reportedFailures = [&] {
    std::lock_guard lock(bot.reported->mutex);
    const auto& failures = bot.reported->messages;
    // Counts only reports that name the callback, so an unrelated failure does not disturb the
    // number.
    return std::count_if(failures.begin(), failures.end(), [](const std::string& f) {
      return f.find("onChannelMessage") != std::string::npos;
    });
  };
  // Waits for at least two reports, since they may come after the recorder has its lines; the
  // exact check that follows then catches a throw reported more than once.
  EXPECT_TRUE(eventually([&] { return reportedFailures() >= 2; }));
  EXPECT_EQ(reportedFailures(), 2);
}

// The holder registers first, so the server refuses the bot's nickname and the client takes the
// same name with an underscore. The holder's message to that name at the end shows that the server
// knows the bot by it as well.
TEST(IrcClientTest, TakenNicknameFallsBack) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  RawIrcPeer holder(server.port(), "quorvel");
  holder.registerAs();
  Bot bot(server.port(), "quorvel");
  bot.connectAndRegister();
  EXPECT_EQ(bot.client->nickname(), "quorvel_");
  EXPECT_EQ(bot.events->count("registered quorvel_"), 1u);
  holder.send("PRIVMSG quorvel_ :found you");
  EXPECT_TRUE(bot.events->waitFor("private <quorvel> found you"));
}

TEST(IrcClientTest, WrongPasswordFailsAndRetriesUntilShutdown) {
  IrcServerOptions options;
  options.password = "letmein";
  IrcTestServer server(IrcTestServer::Kind::Ngircd, options);
  {
    // A client with the right password gets in first, which ties the later failures to the wrong
    // password and not to the server's setup.
    Bot good(server.port(), "goodbot", fastTuning(), std::string("letmein"));
    good.connectAndRegister();
  }
  // Long enough that the shutdown surely falls into the wait before the third attempt.
  ClientTuning t = fastTuning();
  t.reconnectDelay = 500ms;
  Bot bot(server.port(), "quorvel", t, std::string("wrong"));
  bot.client->connect();
  ASSERT_TRUE(bot.events->waitFor("failed", 5s));
  // The first wait moved the cursor past its line, so this one needs a second failed attempt.
  ASSERT_TRUE(bot.events->waitFor("failed", 8s));
  bot.client->shutdown();
  auto times = bot.events->times("failed");
  ASSERT_EQ(times.size(), 2u);
  auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[1] - times[0]);
  // The times are taken when the recorder stores the event, not when the attempt ends, hence the
  // 20 ms of tolerance. With a delay of 500 ms the gap must lie between 480 and 2500 ms.
  EXPECT_GE(gap, t.reconnectDelay - 20ms) << "the next attempt waits for the reconnection delay";
  EXPECT_LE(gap, t.reconnectDelay + 2000ms);
  // Each refused attempt leaves "connected", "failed" and "ended" but no "registered": the
  // connection stands before the server turns the password down.
  EXPECT_EQ(bot.events->count("ended"), 2u);
  EXPECT_EQ(bot.events->count("registered"), 0u);
  // No event announces an attempt that does not happen: wait out two reconnection delays.
  std::this_thread::sleep_for(t.reconnectDelay * 2);
  EXPECT_EQ(bot.events->count("failed"), 2u) << "no attempt after shutdown";
  EXPECT_EQ(bot.events->count("connected"), 2u);
}

// Two separate CAs are made and the server's certificate comes from the first. A client given that
// CA can register and join, while one given only the other CA must fail.
TEST(IrcClientTest, TlsTrustsTheTestCaAndRefusesAnUntrustedCertificate) {
  TempDir certDir;
  auto trusted = test::TestCertificates::make(certDir.path(), "trusted");
  auto other = test::TestCertificates::make(certDir.path(), "other");
  IrcServerOptions options;
  options.tls = true;
  options.certs = trusted;
  IrcTestServer server(IrcTestServer::Kind::Ngircd, options);
  ClientTuning good = fastTuning();
  good.trustedCaFile = trusted.caFile.string();
  Bot secure(server.tlsPort(), "securebot", good, {}, true);
  secure.connectAndRegister();
  secure.client->join("#tls");
  ASSERT_TRUE(secure.events->waitFor("names #tls"));

  ClientTuning bad = fastTuning();
  bad.trustedCaFile = other.caFile.string();
  Bot refused(server.tlsPort(), "refusedbot", bad, {}, true);
  refused.client->connect();
  ASSERT_TRUE(refused.events->waitFor("failed", 5s));
  // The certificate is checked before "connected" is announced, unlike a wrong password, which is
  // refused only afterwards.
  EXPECT_EQ(refused.events->count("connected"), 0u);
  auto lines = refused.events->lines();
  // This is OpenSSL's own wording; finding it rules out a failure for another reason, such as a
  // refused connection.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("certificate verify failed") != std::string::npos;
  })) << ::testing::PrintToString(lines);
}

// Alice, as a channel operator, and later bob change the channel from outside, and the bot's view
// of it is compared after each step. Where the recorder has a line for the change the test waits
// for that, otherwise it polls through waitChannel.
TEST(IrcClientTest, ChannelStateFollowsJoinsPartsKicksQuitsNicksAndModes) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  RawIrcPeer alice(server.port(), "alice");
  alice.registerAs();
  alice.send("JOIN #room");
  alice.send("MODE #room +sk sekrit");
  alice.send("TOPIC #room :hello topic");
  // The server's echo of the topic shows that the room has its key and topic before the bot tries
  // to join.
  alice.expect([](const Message& m) { return m.command == "TOPIC"; });
  alice.send("JOIN #open");

  Bot bot(server.port(), "quorvel");
  bot.connectAndRegister();
  // Modes of type B take a parameter both when set and when removed. The client must know that 'k'
  // is one to read "-sk sekrit" further down.
  EXPECT_EQ(bot.client->serverSupport().typeB.find('k') != std::string::npos, true);
  bot.client->join("#room");  // without the key: refused
  ASSERT_TRUE(bot.events->waitFor("numeric 475"));
  // A refused join must leave no channel behind in the client's state.
  EXPECT_EQ(bot.client->channel("#room"), nullptr);
  // Asks for the room in another case than alice used. The client keeps the name as "#ROOM", which
  // is what the recorder's lines show from here on, while lookups by "#room" still find it.
  bot.client->join("#ROOM", "sekrit");
  bot.client->join("#open");
  ASSERT_TRUE(bot.events->waitFor("names #ROOM"));  // the name as the server echoed our join
  ASSERT_TRUE(bot.events->waitFor("names #open"));
  // The names can be complete before the modes are known, so the mode checks need a wait of their
  // own.
  auto room = bot.waitChannel("#room", [](const Channel& c) { return c.modesKnown; });
  ASSERT_TRUE(room);
  EXPECT_TRUE(room->complete);
  EXPECT_EQ(room->topic, "hello topic");
  EXPECT_TRUE(room->hasMode('s'));
  EXPECT_TRUE(room->hasMode('k'));
  ASSERT_TRUE(room->member("ALICE"));
  EXPECT_EQ(room->member("alice")->highestPrefix(), '@');
  EXPECT_EQ(bot.client->channels().size(), 2u);
  EXPECT_EQ(bot.client->channels()[0]->name, "#ROOM");

  alice.send("MODE #room +v quorvel");
  alice.send("MODE #room +o quorvel");
  // The modes arrive one by one, so a list of one is possible on the way. Voice is granted first,
  // yet the operator mode is expected in front: the order follows rank, not arrival.
  room = bot.waitChannel("#room",
                         [](const Channel& c) { return c.member("quorvel")->modes.size() == 2; });
  auto modes = room->member("quorvel")->modes;
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0], (PrefixMode{'o', '@'}));
  EXPECT_EQ(modes[1], (PrefixMode{'v', '+'}));

  RawIrcPeer bob(server.port(), "bob");
  bob.registerAs();
  bob.send("JOIN #room sekrit");
  ASSERT_TRUE(bot.events->waitFor("join #ROOM bob"));
  bob.send("NICK bobby");
  EXPECT_TRUE(bot.waitChannel(
      "#room", [](const Channel& c) { return c.member("bobby") && !c.member("bob"); }));
  // The same user leaves by part, kick and quit in turn, rejoining in between. Each wait for "join
  // #ROOM bobby" needs a fresh line because the cursor has passed the earlier ones.
  bob.send("PART #room :bye");
  EXPECT_TRUE(bot.waitChannel("#room", [](const Channel& c) { return !c.member("bobby"); }));
  bob.send("JOIN #room sekrit");
  ASSERT_TRUE(bot.events->waitFor("join #ROOM bobby"));
  alice.send("KICK #room bobby :behave");
  ASSERT_TRUE(bot.events->waitFor("kick #ROOM bobby by alice: behave"));
  EXPECT_TRUE(bot.waitChannel("#room", [](const Channel& c) { return !c.member("bobby"); }));
  bob.send("JOIN #room sekrit");
  ASSERT_TRUE(bot.events->waitFor("join #ROOM bobby"));
  bob.send("QUIT :gone");
  room = bot.waitChannel("#room", [](const Channel& c) { return !c.member("bobby"); });
  // Sorted so that the comparison does not depend on the order in which the client lists its
  // members.
  auto nicks = room->nicknames();
  std::sort(nicks.begin(), nicks.end());
  EXPECT_EQ(nicks, (std::vector<std::string>{"alice", "quorvel"}));
  alice.send("MODE #room -sk sekrit");
  alice.send("TOPIC #room :second topic");
  // Alice sent the mode change before the topic on the same connection, so once the topic line is
  // recorded the modes are up to date and need no polling.
  ASSERT_TRUE(bot.events->waitFor("topic changed #ROOM second topic"));
  room = bot.client->channel("#room");
  EXPECT_FALSE(room->hasMode('s'));
  EXPECT_FALSE(room->hasMode('k'));
  alice.send("KICK #room quorvel :out");
  ASSERT_TRUE(bot.events->waitFor("kick #ROOM quorvel"));
  // Being kicked itself makes the client forget the whole channel, and that has already happened
  // when the kick event is recorded.
  EXPECT_EQ(bot.client->channel("#room"), nullptr);
  bot.client->part("#open");
  // The recorder has no line for a part, so the removal of the channel is polled for.
  EXPECT_TRUE(eventually([&] { return bot.client->channel("#open") == nullptr; }));
  EXPECT_TRUE(bot.client->channels().empty());
}

TEST(IrcClientTest, LongMultibyteMessageArrivesAsSeveralValidLinesWithinTheLimit) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  Bot bot(server.port(), "quorvel");
  bot.connectAndRegister();
  bot.client->join("#long");
  ASSERT_TRUE(bot.events->waitFor("names #long"));
  RawIrcPeer alice(server.port(), "alice");
  alice.registerAs();
  alice.send("JOIN #long");
  ASSERT_TRUE(bot.events->waitFor("join #long alice"));
  std::string text;
  // The size counts bytes. A round such as "Grüße0 日本語テキスト " adds 31, or 32 once the index has two
  // digits, so the loop stops at 2006 and the text has 2005 without its last space. With so many
  // multibyte characters, a cut made by byte count alone could easily split one.
  for (int i = 0; text.size() < 2000; ++i) text += "Grüße" + std::to_string(i) + " 日本語テキスト ";
  text.pop_back();
  bot.client->sendMessage("#long", text);
  std::string joined;
  alice.received.clear();
  while (joined.size() < text.size()) {
    auto m = alice.waitFor(privmsgTo("#long"));
    ASSERT_TRUE(m);
    // Puts back the single space at which the client broke the text, so that the pieces add up to
    // the original length and the loop can end.
    joined += (joined.empty() ? "" : " ") + m->param(1);
  }
  std::size_t lines = 0;
  for (const auto& raw : alice.received) {
    if (raw.find(" PRIVMSG #long ") == std::string::npos) continue;
    ++lines;
    // The protocol's limit of 512 bytes includes the line end, which is not part of `raw`, and the
    // sender's prefix, which the server puts in front and which is.
    EXPECT_LE(raw.size() + 2, 512u);
    EXPECT_TRUE(Text::isValidUtf8(raw));
  }
  // Three lines could carry at most 1536 bytes, less than the text, so fewer than four would mean
  // a loss.
  EXPECT_GE(lines, 4u);
  EXPECT_TRUE(joined == text) << "pieces arrive in order and lose nothing but the break spaces";
}

TEST(IrcClientTest, LineBreaksAndNulAreRefusedAndNothingIsSent) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  Bot bot(server.port(), "quorvel");
  bot.connectAndRegister();
  RawIrcPeer alice(server.port(), "alice");
  alice.registerAs();
  // The explicit length keeps the NUL and the 'b' after it; without it the string would end at the
  // NUL.
  std::string nul("a\0b", 3);
  // Each entry breaks one rule: no CR, LF or NUL in any argument, no space in a target, channel or
  // key, no comma in a channel or key because JOIN uses it to separate lists, and no empty channel
  // name.
  std::vector<std::function<void()>> refused = {
      [&] { bot.client->sendMessage("alice", "hi\r\nQUIT :bye"); },
      [&] { bot.client->sendMessage("alice\n", "hi"); },
      [&] { bot.client->sendMessage("alice", "x" + nul); },
      [&] { bot.client->sendNotice("alice", "hi\rthere"); },
      [&] { bot.client->sendNotice("ali" + nul, "hi"); },
      [&] { bot.client->sendAction("alice", "waves\n"); },
      [&] { bot.client->sendCtcp("alice bob", "VERSION"); },
      [&] { bot.client->kick("#c", "alice", std::string("bye\nQUIT")); },
      [&] { bot.client->setTopic("#c", "x\r\n"); },
      [&] { bot.client->invite("alice", "#c\n"); },
      [&] { bot.client->join("#a b"); },
      [&] { bot.client->join("#a,#b"); },
      [&] { bot.client->join("#a", "k y"); },
      [&] { bot.client->join("#a", "k,y"); },
      [&] { bot.client->sendRawLine("PRIVMSG alice :x\r\nQUIT"); },
      [&] { bot.client->channel(""); },
  };
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_THROW(refused[i](), InvalidArgument) << "case " << i;
  bot.client->sendMessage("alice", "after");
  // Takes the first message or notice of any kind. Lines of one connection arrive in order, so had
  // a refused call sent something to alice, it would come before "after".
  auto first = alice.expect(
      [](const Message& m) { return m.command == "PRIVMSG" || m.command == "NOTICE"; });
  EXPECT_EQ(first.param(1), "after");
  // A QUIT that got through from one of the texts would have ended the connection.
  EXPECT_TRUE(bot.client->isRegistered());
}

TEST(IrcClientTest, NumericListenerAddedAtRunTimeSeesListRepliesUntilRemoved) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  RawIrcPeer alice(server.port(), "alice");
  alice.registerAs();
  alice.send("JOIN #listed");
  alice.send("TOPIC #listed :a listed channel");
  alice.expect([](const Message& m) { return m.command == "TOPIC"; });
  Bot bot(server.port(), "quorvel");
  bot.connectAndRegister();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  // The callback uses locals of this test by reference and runs on another thread, hence the mutex
  // around `seen`.
  auto id = bot.client->addNumericListener([&](const NumericEvent& e) {
    std::lock_guard lock(mutex);
    // 322 is one entry of a channel list and 323 its end. Parameter 0 is the bot's own nickname,
    // followed by the channel, its number of members and its topic; alice alone in #listed gives
    // "322 #listed 1 a listed channel".
    if (e.number == 322 && e.parameters.at(1).front() == '#')
      seen.push_back("322 " + e.parameters.at(1) + " " + e.parameters.at(2) + " " +
                     e.parameters.at(3));
    if (e.number == 323) seen.push_back("323");
    changed.notify_all();
  });
  bot.client->sendRawLine("LIST");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return !seen.empty() && seen.back() == "323"; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"322 #listed 1 a listed channel", "323"}));
  }
  bot.client->removeNumericListener(id);
  // Uses up the end of the first list in the recorder, so that the next wait for "numeric 323" can
  // only be met by the second list.
  ASSERT_TRUE(bot.events->waitFor("numeric 323"));
  bot.client->sendRawLine("LIST");
  // TIME answers after the list: once its reply is in, the list has gone past every handler.
  bot.client->sendRawLine("TIME");
  ASSERT_TRUE(bot.events->waitFor("numeric 323"));
  ASSERT_TRUE(bot.events->waitFor("numeric 391"));
  std::lock_guard lock(mutex);
  // Still the two entries of the first list: the second one reached the recorder but not the
  // removed listener.
  EXPECT_EQ(seen.size(), 2u);
}

TEST(IrcClientTest, FrozenServerIsNoticedAndTheClientComesBack) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  ClientTuning t;
  // Short keepalive times let the silence be noticed well within the five seconds allowed for
  // "closed".
  t.keepaliveIdle = 400ms;
  t.keepaliveTimeout = 800ms;
  t.reconnectDelay = 300ms;
  t.connectTimeout = 2000ms;
  Bot bot(server.port(), "quorvel", t);
  bot.connectAndRegister();
  server.freeze();
  ASSERT_TRUE(bot.events->waitFor("closed", 5s));
  server.thaw();
  // The cursor is past the first registration, so only a new one on a new connection satisfies
  // this wait.
  ASSERT_TRUE(bot.events->waitFor("registered", 15s));
  EXPECT_TRUE(bot.client->isRegistered());
}

TEST(IrcClientTest, StoppedServerIsNoticedAndTheClientReRegistersWhenItReturns) {
  IrcTestServer server(IrcTestServer::Kind::Inspircd);
  ClientTuning t;
  t.reconnectDelay = 300ms;
  Bot bot(server.port(), "quorvel", t);
  bot.connectAndRegister();
  bot.client->join("#back");
  ASSERT_TRUE(bot.events->waitFor("names #back"));
  server.stop();
  ASSERT_TRUE(bot.events->waitFor("closed", 5s));
  // The channels are already forgotten when the "closed" event is recorded; the client does not go
  // on showing members it can no longer follow.
  EXPECT_TRUE(bot.client->channels().empty());
  // Waits for an attempt that fails while the server is down, so that the return is tested after a
  // failure and not only after the loss.
  ASSERT_TRUE(bot.events->waitFor("failed", 5s));
  server.start();
  ASSERT_TRUE(bot.events->waitFor("registered", 10s));
  auto lines = bot.events->lines();
  // The first connection and the one after the restart; the failed attempts in between must not
  // count as connected.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "connected"), 2);
}

}  // namespace
}  // namespace quorvel::irc

namespace quorvel::irc {
namespace {

TEST(IrcClientOfflineTest, RefusesBadSettingsAndSendsWithoutAConnection) {
  // Returns the client as a temporary built in place, so IrcClient need not be movable. The
  // constructor itself does the checking, before anything is connected.
  auto make = [](std::string nick, std::string host, int port) {
    return IrcClient(ClientConfig{nick, "", "", host, port, false, {}}, {});
  };
  EXPECT_THROW(make("", "127.0.0.1", 6667), InvalidArgument);
  EXPECT_THROW(make("two words", "127.0.0.1", 6667), InvalidArgument);
  EXPECT_THROW(make("bot", "", 6667), InvalidArgument);
  // 0 and 65536 lie just outside the valid ports, 1 to 65535.
  EXPECT_THROW(make("bot", "127.0.0.1", 0), InvalidArgument);
  EXPECT_THROW(make("bot", "127.0.0.1", 65536), InvalidArgument);
  IrcClient client(ClientConfig{"bot", "", "", "127.0.0.1", 6667, false, {}}, {});
  // Before any registration the nickname is the configured one. Sending is refused at once with
  // IllegalState instead of being queued, whereas a join is kept for later without creating a
  // channel yet.
  EXPECT_EQ(client.nickname(), "bot");
  EXPECT_FALSE(client.isRegistered());
  EXPECT_THROW(client.sendMessage("alice", "hi"), IllegalState);
  EXPECT_THROW(client.sendRawLine("LIST"), IllegalState);
  EXPECT_NO_THROW(client.join("#held")) << "joins wait for the registration";
  EXPECT_TRUE(client.channels().empty());
}

}  // namespace
}  // namespace quorvel::irc
