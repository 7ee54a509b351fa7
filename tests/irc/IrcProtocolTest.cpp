// Protocol pieces of the IRC layer without a network: messages, framing, splitting, pacing,
// ISUPPORT, mode parsing and the session's state tracking fed with server lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "irc/IrcClient.h"
#include "irc/LineFramer.h"
#include "irc/Message.h"
#include "irc/MessageSplitter.h"
#include "irc/ModeChange.h"
#include "irc/OutboundQueue.h"
#include "irc/Session.h"
#include "irc/TokenBucket.h"
#include "util/Text.h"

namespace quorvel::irc {
namespace {

using namespace std::chrono_literals;

TEST(IrcMessageTest, ParsesAndRoundTrips) {
  struct Case {
    std::string line;
    std::string prefix, command;
    std::vector<std::string> params;
  };
  // The odd rows fix edge cases: a lower-case command comes back in upper case, a lone colon gives
  // an empty last parameter, only the first colon of "::-)" is syntax, and spaces at the end add
  // no empty parameter.
  std::vector<Case> cases = {
      {":nick!u@h PRIVMSG #c :hello world", "nick!u@h", "PRIVMSG", {"#c", "hello world"}},
      {"PING :abc", "", "PING", {"abc"}},
      {":srv 005 me PREFIX=(ov)@+ CHANTYPES=# :are supported",
       "srv",
       "005",
       {"me", "PREFIX=(ov)@+", "CHANTYPES=#", "are supported"}},
      {":srv 353 me = #c :@a +b c", "srv", "353", {"me", "=", "#c", "@a +b c"}},
      {"privmsg x :", "", "PRIVMSG", {"x", ""}},
      {":a TOPIC #c ::-)", "a", "TOPIC", {"#c", ":-)"}},
      {"JOIN   #a   ", "", "JOIN", {"#a"}},
  };
  for (const auto& c : cases) {
    auto m = Message::parse(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(m->prefix, c.prefix) << c.line;
    EXPECT_EQ(m->command, c.command) << c.line;
    EXPECT_EQ(m->params, c.params) << c.line;
    EXPECT_EQ(Message::parse(m->toString()), m) << c.line;
  }
  EXPECT_FALSE(Message::parse(""));
  EXPECT_FALSE(Message::parse(":prefix-only"));
  // A command that looks like tags or a prefix could not be written back as itself.
  EXPECT_FALSE(Message::parse("@ @tag;x"));
  EXPECT_FALSE(Message::parse(":p :x"));
  auto unnamed = Message::parse("@=v;a=1 PING");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->tags.size(), 1u);
  // In the line itself the value reads a\sb\:c, where \s stands for a space and \: for a
  // semicolon. toString has to escape them again, or the semicolon would end the tag early when
  // the line is read back.
  auto tagged = Message::parse("@time=12:00;msg=a\\sb\\:c;flag :n!u@h NOTICE me :x");
  ASSERT_TRUE(tagged);
  ASSERT_EQ(tagged->tags.size(), 3u);
  EXPECT_EQ(tagged->tags[1].second, "a b;c");
  EXPECT_EQ(Message::parse(tagged->toString()), tagged);
}

TEST(IrcMessageTest, ClassifiesOnce) {
  EXPECT_EQ(Message::parse(":s 001 me :hi")->kind(), Message::Kind::Numeric);
  EXPECT_EQ(Message::parse(":a PRIVMSG #c :hi")->kind(), Message::Kind::Privmsg);
  EXPECT_EQ(Message::parse(":a NOTICE #c :hi")->kind(), Message::Kind::Notice);
  // The literal is split because a hex escape takes every hex digit after it: "\x01ACTION" would
  // swallow the A and the C.
  auto action = Message::parse(
      ":a PRIVMSG #c :\x01"
      "ACTION waves\x01");
  EXPECT_EQ(action->kind(), Message::Kind::Action);
  EXPECT_EQ(action->ctcpArgument(), "waves");
  EXPECT_EQ(Message::parse(":a PRIVMSG me :\x01version\x01")->kind(), Message::Kind::Ctcp);
  EXPECT_EQ(Message::parse(":a NOTICE me :\x01VERSION x\x01")->kind(), Message::Kind::CtcpReply);
  EXPECT_EQ(Message::parse("JOIN #a")->kind(), Message::Kind::Other);
  User u = User::fromPrefix("nick!user@host.example");
  EXPECT_EQ(u, (User{"nick", "user", "host.example"}));
  EXPECT_EQ(User::fromPrefix("irc.server").nick, "irc.server");
}

TEST(LineFramerTest, FramesCrLfBareLfNulAndOverlongLines) {
  LineFramer framer(16);
  std::vector<std::string> lines;
  // The PI at the end has no line break yet, so it waits in the framer and becomes PING :b with
  // the next chunk.
  framer.feed("PING :a\r\nPI", lines);
  framer.feed("NG :b\nX\r\n\r\n", lines);
  // The length is given because a plain literal would stop at the NUL. The framer drops that byte
  // and joins X and Y.
  framer.feed(std::string_view("X\0Y\r\n", 5), lines);
  // Of the 40 bytes the first 16 are kept and the rest thrown away up to the line break, so OK
  // starts fresh and the truncation counts once.
  framer.feed(std::string(40, 'z') + "\r\nOK\r\n", lines);
  framer.feed("bad \xff\xfe utf8\r\n", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"PING :a", "PING :b", "X", "XY", std::string(16, 'z'),
                                             "OK", "bad \xEF\xBF\xBD\xEF\xBF\xBD utf8"}));
  EXPECT_EQ(framer.truncatedLines(), 1u);
  for (const auto& l : lines) EXPECT_TRUE(Text::isValidUtf8(l));
}

TEST(MessageSplitterTest, SplitsBetweenWordsWithinTheRelayedLimit) {
  std::string prefix = "quorvel!~quorvel@" + std::string(63, 'x');
  std::size_t budget = MessageSplitter::budget(prefix, "PRIVMSG", "#chan");
  // A server relays the text as ":prefix PRIVMSG #chan :text" plus CRLF within 512 bytes. The
  // prefix is 17 + 63 = 80 bytes and the other parts add 19, so 413 bytes are left for the text.
  EXPECT_EQ(budget, 512 - (1 + prefix.size() + 1 + 7 + 1 + 5 + 2 + 2));
  std::string words;
  while (words.size() < 2000) words += "wörd ünïcode €uro ";
  words.pop_back();
  auto pieces = MessageSplitter::split(words, budget);
  ASSERT_GT(pieces.size(), 4u);
  std::string joined;
  for (const auto& p : pieces) {
    EXPECT_LE(p.size(), budget);
    EXPECT_TRUE(Text::isValidUtf8(p));
    EXPECT_NE(p.back(), ' ');
    joined += (joined.empty() ? "" : " ") + p;
  }
  EXPECT_TRUE(joined == words) << "the pieces joined by spaces give the text back";
  // Without spaces the cut falls on code point boundaries only.
  std::string noSpaces;
  // Each sign takes three bytes and 100 is not a multiple of three, so a piece can hold 33 signs,
  // 99 bytes; a cut at byte 100 would break a character.
  for (int i = 0; i < 700; ++i) noSpaces += "€";
  std::string rejoined;
  for (const auto& p : MessageSplitter::split(noSpaces, 100)) {
    EXPECT_LE(p.size(), 100u);
    EXPECT_TRUE(Text::isValidUtf8(p));
    rejoined += p;
  }
  EXPECT_TRUE(rejoined == noSpaces);
  EXPECT_EQ(MessageSplitter::split("short", 100), std::vector<std::string>{"short"});
}

TEST(TokenBucketTest, AllowsABurstThenOneLinePerInterval) {
  TokenBucket bucket(3, 100ms);
  auto t = TokenBucket::Clock::now();
  EXPECT_TRUE(bucket.take(t));
  EXPECT_TRUE(bucket.take(t));
  EXPECT_TRUE(bucket.take(t));
  EXPECT_FALSE(bucket.take(t));
  EXPECT_EQ(bucket.wait(t), 100ms);
  EXPECT_FALSE(bucket.take(t + 99ms));
  EXPECT_TRUE(bucket.take(t + 100ms));
  // At 150 ms only half a token has come back. The refused call must not throw that half away, or
  // the take at 200 ms would fail.
  EXPECT_FALSE(bucket.take(t + 150ms));
  EXPECT_TRUE(bucket.take(t + 200ms));
  // A long pause refills up to the burst and no further.
  auto later = t + 10s;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.take(later));
  EXPECT_FALSE(bucket.take(later));
}

// The production flood budget on a simulated clock: 50 lines queued at once leave as a burst
// of five and then one a second, in order, never more than the burst in any second.
TEST(OutboundQueueTest, ProductionPacingSendsFiftyLinesAsABurstThenOnePerSecond) {
  ClientTuning production;
  // The expected times below are worked out from these two values, so a changed default stops the
  // test here rather than in the comparisons.
  ASSERT_EQ(production.floodBurst, 5u);
  ASSERT_EQ(production.floodInterval, 1000ms);
  OutboundQueue queue(production.floodBurst, production.floodInterval);
  auto t0 = OutboundQueue::Clock::now();
  queue.restart(t0);
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i) lines.push_back("PRIVMSG alice :line " + std::to_string(i));
  queue.push({}, lines);

  std::vector<std::string> sent;
  std::vector<std::chrono::milliseconds> sentAt;
  auto now = t0;
  for (int step = 0; step < 1000 && queue.waiting(); ++step) {
    for (auto& l : queue.take(now)) {
      sent.push_back(std::move(l));
      sentAt.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - t0));
    }
    // Must come before wait: an empty queue answers zero, which the assertion below would reject.
    if (!queue.waiting()) break;
    auto wait = queue.wait(now);
    ASSERT_GT(wait, 0ms) << "a waiting queue names a positive wait";
    // The clock jumps exactly as far as the queue asked, so a wait that is too long shows up as a
    // late line in sentAt.
    now += wait;  // the writer's flush timer
  }
  EXPECT_EQ(sent, lines) << "every line, in order";
  ASSERT_EQ(sentAt.size(), 50u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sentAt[i], 0ms) << "line " << i;
  for (int i = 5; i < 50; ++i) EXPECT_EQ(sentAt[i], 1000ms * (i - 4)) << "line " << i;
  for (std::size_t i = 0; i < sentAt.size(); ++i) {
    auto inWindow = std::count_if(sentAt.begin(), sentAt.end(), [&](auto at) {
      return at >= sentAt[i] && at < sentAt[i] + 1000ms;
    });
    EXPECT_LE(inWindow, 5) << "lines in the second from " << sentAt[i].count() << " ms";
  }
}

TEST(OutboundQueueTest, UrgentLinesSkipTheBudgetAndARestartDropsWhatWaits) {
  OutboundQueue queue(2, 1000ms);
  auto t = OutboundQueue::Clock::now();
  queue.restart(t);
  EXPECT_FALSE(queue.waiting());
  EXPECT_EQ(queue.wait(t), 0ms);
  queue.push({}, {"a", "b", "c"});
  EXPECT_EQ(queue.take(t), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(queue.waiting());
  // The burst was spent at t, so the next token is due at t + 1000 ms, 700 ms from here.
  EXPECT_EQ(queue.wait(t + 300ms), 700ms);
  // An urgent line (a PONG) goes at once even with the budget spent, ahead of the waiting line.
  queue.push({"PONG :x"}, {"d"});
  EXPECT_EQ(queue.take(t + 300ms), std::vector<std::string>{"PONG :x"});
  EXPECT_EQ(queue.take(t + 1000ms), std::vector<std::string>{"c"});
  EXPECT_EQ(queue.take(t + 1500ms), std::vector<std::string>{});
  // A new connection starts with nothing left over and the whole burst.
  queue.restart(t + 1600ms);
  EXPECT_FALSE(queue.waiting());
  queue.push({}, {"e", "f", "g"});
  EXPECT_EQ(queue.take(t + 1600ms), (std::vector<std::string>{"e", "f"}));
  queue.clear();
  EXPECT_FALSE(queue.waiting());
  EXPECT_EQ(queue.take(t + 5s), std::vector<std::string>{});
}

TEST(ISupportTest, ReadsTokensAndClassifiesModes) {
  ISupport s;
  EXPECT_EQ(s.classify('o'), ModeType::Prefix);  // defaults before 005
  EXPECT_EQ(s.classify('k'), ModeType::SettingB);
  // The letters and the signs pair up by place, and the place is also the rank: q is 0 with ~, h
  // pairs with %, and v is 4 with +.
  s.apply("PREFIX=(qaohv)~&@%+");
  // The comma-separated groups give types A to D in order: lists, settings with a parameter both
  // ways, settings with one only when set, and flags. Letters are case-sensitive, so L and l land
  // in different groups.
  s.apply("CHANMODES=beI,kL,lH,imnpstCT");
  s.apply("CHANTYPES=#&");
  s.apply("CASEMAPPING=ascii");
  s.apply("NICKLEN=30");
  EXPECT_EQ(s.prefixes.size(), 5u);
  EXPECT_EQ(s.rank('q'), 0);
  EXPECT_EQ(s.rank('v'), 4);
  EXPECT_EQ(s.modeForPrefix('%'), 'h');
  struct Case {
    char mode;
    ModeType type;
    bool add, remove;
  };
  for (const Case& c : std::vector<Case>{{'h', ModeType::Prefix, true, true},
                                         {'b', ModeType::ListA, true, true},
                                         {'L', ModeType::SettingB, true, true},
                                         {'H', ModeType::SettingC, true, false},
                                         {'C', ModeType::FlagD, false, false},
                                         {'Z', ModeType::Unknown, false, false}}) {
    EXPECT_EQ(s.classify(c.mode), c.type) << c.mode;
    EXPECT_EQ(s.takesParameter(c.mode, true), c.add) << c.mode;
    EXPECT_EQ(s.takesParameter(c.mode, false), c.remove) << c.mode;
  }
  EXPECT_EQ(s.nickLen, 30);
  // The ASCII mapping folds letters only, so brackets and braces stay different; rfc1459 below
  // also pairs [ with {, ] with } and ~ with ^.
  EXPECT_TRUE(s.equal("Nick[a]", "nick[A]"));
  EXPECT_FALSE(s.equal("Nick[a]", "nick{a}"));
  s.apply("CASEMAPPING=rfc1459");
  EXPECT_TRUE(s.equal("Nick[a]~", "nick{a}^"));
  s.apply("-PREFIX");
  EXPECT_EQ(s.prefixes, (ISupport().prefixes));
}

TEST(ModeChangeTest, ConsumesParametersByType) {
  ISupport s;
  s.apply("PREFIX=(ov)@+");
  s.apply("CHANMODES=b,k,l,imnpst");
  // Parameters are handed out from the left: alice to o, bob to v, key to k, none to -l, the mask
  // to b and the second key to -k. If -l took one, it would get the mask and every later match
  // would shift.
  auto changes =
      ModeChange::parseChannel(s, "+ovk-l+b-k+m", {"alice", "bob", "key", "*!*@x", "key"});
  std::vector<ModeChange> expected = {
      {true, 'o', "alice"}, {true, 'v', "bob"},  {true, 'k', "key"}, {false, 'l', {}},
      {true, 'b', "*!*@x"}, {false, 'k', "key"}, {true, 'm', {}}};
  EXPECT_EQ(changes, expected);
  EXPECT_EQ(ModeChange::parseUser("+iw-x").size(), 3u);
}

// The session fed with server lines, as the client does on its event thread.
class SessionTest : public ::testing::Test {
 protected:
  // Both members exist before the body runs, so start may write to out even though it is declared
  // last. Each test thus begins with the registration lines already in out.
  SessionTest() : session({"bot", "bot", "Bot", std::string("secret")}) { session.start(out); }
  // Every call gets a fresh output, so a test sees just what that one line caused. The parse
  // result is used unchecked, so line must be a valid message.
  SessionOutput feed(const std::string& line) {
    SessionOutput o;
    session.handle(*Message::parse(line), o);
    return o;
  }
  // Writes each member in list order as its prefix signs, its nickname and a space, so one string
  // checks membership, order and ranks; expected values therefore end in a space.
  std::string describe(const Channel& c) {
    std::string s;
    for (const auto& m : c.members) {
      for (const auto& mode : m.modes) s += mode.prefix;
      s += m.nickname + " ";
    }
    return s;
  }
  Session session;
  SessionOutput out;
};

TEST_F(SessionTest, RegistersWithCapabilitiesAndFallbackNickname) {
  // CAP LS goes out before NICK and USER because it makes a server that knows capabilities hold
  // registration open until CAP END.
  EXPECT_EQ(out.urgent, (std::vector<std::string>{"PASS :secret", "CAP LS 302", "NICK bot",
                                                  "USER bot 0 * :Bot"}));
  // The * before the list says that more lines follow, so the session must not answer yet.
  EXPECT_EQ(feed(":srv CAP * LS * :sasl account-notify").urgent.size(), 0u);
  EXPECT_EQ(feed(":srv CAP * LS :multi-prefix away-notify").urgent,
            std::vector<std::string>{"CAP REQ :multi-prefix"});
  EXPECT_EQ(feed(":srv CAP * ACK :multi-prefix").urgent, std::vector<std::string>{"CAP END"});
  // The first fallback adds an underscore; the second goes back to the configured name and adds 2,
  // giving bot2 and not bot_2.
  EXPECT_EQ(feed(":srv 433 * bot :Nickname is already in use").urgent,
            std::vector<std::string>{"NICK bot_"});
  EXPECT_EQ(session.nickname(), "bot_");
  EXPECT_EQ(feed(":srv 433 * bot_ :Nickname is already in use").urgent,
            std::vector<std::string>{"NICK bot2"});
  SessionOutput held;
  session.requestJoin("JOIN #a", held);
  EXPECT_TRUE(held.lines.empty());
  auto welcome = feed(":srv 001 bot2 :Welcome");
  EXPECT_TRUE(session.registered());
  EXPECT_EQ(welcome.lines, std::vector<std::string>{"JOIN #a"});
  ASSERT_EQ(welcome.events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<RegisteredEvent>(welcome.events[0]));
  EXPECT_TRUE(std::holds_alternative<NumericEvent>(welcome.events[1]));
  // The answer goes into urgent, the list that OutboundQueue sends outside the budget, so waiting
  // lines cannot hold it back.
  EXPECT_EQ(feed("PING :xyz").urgent, std::vector<std::string>{"PONG :xyz"});
  EXPECT_TRUE(feed(":srv 433 bot2 other :in use").urgent.empty()) << "no fallback once registered";
}

// A server that does not know CAP answers 421 and never sends an ACK, so the 001 alone must
// complete the registration.
TEST_F(SessionTest, ServerWithoutCapabilitiesStillRegisters) {
  feed(":srv 421 * CAP :Unknown command");
  feed(":srv 001 bot :Welcome");
  EXPECT_TRUE(session.registered());
}

TEST_F(SessionTest, TracksMembersModesTopicAndOwnModes) {
  feed(":srv CAP * LS :multi-prefix");
  feed(":srv 001 bot :Welcome");
  feed(":srv 005 bot PREFIX=(qov)~@+ CHANMODES=b,k,l,imnpst CHANTYPES=#& :are supported");
  auto join = feed(":bot!~bot@host.example JOIN #Chan");
  // A join does not tell the channel's modes, so the session asks for them; the 324 line further
  // down is such an answer.
  EXPECT_EQ(join.lines, std::vector<std::string>{"MODE #Chan"});
  ASSERT_TRUE(session.channel("#chan"));
  EXPECT_FALSE(session.channel("#chan")->complete);
  // User and host as the server sees them are learnt from the bot's own join. This is the prefix
  // that stands before relayed lines, which MessageSplitter::budget has to count.
  EXPECT_EQ(session.relayPrefix(), "bot!~bot@host.example");
  feed(":srv 332 bot #Chan :the topic");
  feed(":srv 353 bot = #Chan :bot +@alice ~carol");
  feed(":srv 353 bot = #Chan :dave");
  // Held across the end of the list to show that a change makes a new channel object and leaves
  // this one alone.
  ChannelPtr before = session.channel("#chan");
  auto names = feed(":srv 366 bot #Chan :End of /NAMES list.");
  ASSERT_EQ(names.events.size(), 2u);
  ChannelPtr c = session.channel("#CHAN");
  EXPECT_TRUE(c->complete);
  EXPECT_FALSE(before->complete) << "earlier snapshots never change";
  // alice arrived as +@ and reads @+, because prefixes are sorted by rank whatever order the
  // server sends. Both 353 lines add to one list.
  EXPECT_EQ(describe(*c), "bot @+alice ~carol dave ");
  EXPECT_EQ(c->topic, "the topic");
  feed(":srv 324 bot #Chan +stnk secret");
  EXPECT_TRUE(session.channel("#chan")->hasMode('s'));
  EXPECT_EQ(session.channel("#chan")->modes.back(), (ChannelMode{'k', "secret"}));
  // Matches v with dave, o with dave, -k with secret and +l with 10; dave ends with both modes,
  // the higher shown first.
  feed(":alice!a@h MODE #Chan +vo-k+l dave dave secret 10");
  feed(":alice!a@h MODE #Chan -v alice");
  c = session.channel("#chan");
  EXPECT_EQ(describe(*c), "bot @alice ~carol @+dave ");
  EXPECT_FALSE(c->hasMode('k'));
  EXPECT_TRUE(c->hasMode('l'));
  feed(":dave!d@h NICK Dave2");
  feed(":carol!c@h PART #Chan :bye");
  feed(":eve!e@h JOIN #Chan");
  auto kick = feed(":alice!a@h KICK #Chan eve :out");
  ASSERT_EQ(kick.events.size(), 1u);
  EXPECT_TRUE(std::get<ChannelKickEvent>(kick.events[0]).channel->member("eve"))
      << "kick event shows the channel before";
  feed(":alice!a@h QUIT :gone");
  EXPECT_EQ(describe(*session.channel("#chan")), "bot @+Dave2 ");
  auto topic = feed(":Dave2!d@h TOPIC #Chan :new topic");
  EXPECT_EQ(std::get<ChannelTopicEvent>(topic.events[0]).topic, "new topic");
  // From +iw and then -w+o the set goes from iw to i to io.
  feed(":bot MODE bot :+iw");
  feed(":srv MODE bot -w+o");
  EXPECT_EQ(session.userModes(), "io");
  // The target is the bot itself, so the whole channel goes and not just one member; the
  // lower-case name still finds #Chan.
  feed(":Dave2!d@h KICK #chan bot :bye bot");
  EXPECT_FALSE(session.channel("#chan"));
}

TEST_F(SessionTest, ClassifiesIncomingMessages) {
  feed(":srv 001 bot :Welcome");
  // STATUSMSG lets a prefix sign stand before a channel name, so the message to @#c below counts
  // as one to #c.
  feed(":srv 005 bot STATUSMSG=@+ :are supported");
  feed(":bot!b@h JOIN #c");
  auto kinds = [&](const std::string& line) {
    auto o = feed(line);
    return o.events.empty()
               ? std::string("none")
               : std::visit([](auto& e) { return std::string(typeid(e).name()); }, o.events[0]);
  };
  EXPECT_EQ(kinds(":a!u@h PRIVMSG #c :hi"), typeid(ChannelMessageEvent).name());
  EXPECT_EQ(kinds(":a!u@h PRIVMSG @#c :hi ops"), typeid(ChannelMessageEvent).name());
  EXPECT_EQ(kinds(":a!u@h PRIVMSG bot :hi"), typeid(PrivateMessageEvent).name());
  EXPECT_EQ(kinds(":a!u@h PRIVMSG BOT :hi"), typeid(PrivateMessageEvent).name());
  EXPECT_EQ(kinds(":a!u@h NOTICE bot :hi"), "none");
  EXPECT_EQ(kinds(":a!u@h PRIVMSG bot :\x01"
                  "ACTION x\x01"),
            typeid(CtcpEvent).name());
  EXPECT_EQ(kinds(":a!u@h PRIVMSG #c :\x01"
                  "ACTION x\x01"),
            typeid(CtcpEvent).name());
  EXPECT_EQ(kinds(":a!u@h PRIVMSG #other :hi"), "none");
  EXPECT_EQ(kinds(":a!u@h INVITE bot :#x"), typeid(ChannelInviteEvent).name());
}

TEST(IrcClientRedactionTest, BlanksPasswordsInLogs) {
  // Everything after the command is replaced and a prefix is kept. The command is matched in any
  // case and comes out in upper case.
  EXPECT_EQ(IrcClient::redact("PASS :secret"), "PASS ***");
  EXPECT_EQ(IrcClient::redact("oper admin hunter2"), "OPER ***");
  EXPECT_EQ(IrcClient::redact(":srv PASS x"), ":srv PASS ***");
  EXPECT_EQ(IrcClient::redact("PRIVMSG #c :PASS me the salt"), "PRIVMSG #c :PASS me the salt");
}

}  // namespace
}  // namespace quorvel::irc

namespace quorvel::irc {
namespace {

// Server lines made of protocol words in random order must never break the session.
TEST(SessionRobustnessTest, SurvivesScrambledServerLines) {
  // A word with a colon is a prefix at the start of a line and begins the last parameter
  // elsewhere. The list also has numerics that often come with too few parameters, and settings
  // with empty values such as PREFIX=, to reach the edge cases of the parsers.
  const std::vector<std::string> words = {":bot!b@h",
                                          ":alice!a@h",
                                          ":srv",
                                          "JOIN",
                                          "PART",
                                          "KICK",
                                          "MODE",
                                          "NICK",
                                          "QUIT",
                                          "TOPIC",
                                          "PRIVMSG",
                                          "NOTICE",
                                          "INVITE",
                                          "CAP",
                                          "PING",
                                          "001",
                                          "005",
                                          "221",
                                          "324",
                                          "332",
                                          "333",
                                          "353",
                                          "366",
                                          "433",
                                          "#c",
                                          "#C",
                                          "bot",
                                          "alice",
                                          "=",
                                          "+o",
                                          "-o+v-k",
                                          "+beIkl",
                                          "PREFIX=(ov)@+",
                                          "PREFIX=",
                                          "CHANMODES=,,,",
                                          "CASEMAPPING=ascii",
                                          ":@+alice bot",
                                          ":\x01"
                                          "ACTION x\x01",
                                          ":",
                                          "LS",
                                          "*",
                                          "ACK",
                                          "-PREFIX",
                                          "@a=b"};
  Session session({"bot", "bot", "Bot", std::nullopt});
  SessionOutput out;
  session.start(out);
  // The fixed seed gives the same lines in every run, so a failure can be repeated.
  std::mt19937 random(42);
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    int n = 1 + static_cast<int>(random() % 7);
    for (int j = 0; j < n; ++j) line += (j ? " " : "") + words[random() % words.size()];
    if (auto m = Message::parse(line)) {
      SessionOutput o;
      session.handle(*m, o);
    }
    // Scrambled PART and KICK lines can take the bot out of its channels, so its join is repeated
    // every 1000 lines to give the others a channel to work on.
    if (i % 1000 == 0) session.handle(*Message::parse(":bot!b@h JOIN #c"), out);
  }
  for (const auto& c : session.channels()) EXPECT_FALSE(c->name.empty());
}

}  // namespace
}  // namespace quorvel::irc
