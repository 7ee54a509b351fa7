/*
 * Drives a bot's conversation handling from incoming line to sent answer, against a fake bot that
 * records what was sent, logged, counted and asked of the model. Messages and joins go in on the
 * test's thread; the decision is logged, and a reply is queued, put to the model and sent. Open
 * questions go through a scheduler that looks at the channel again later. As replies run on other
 * threads, the tests wait for a counter or drain the executors before reading results. The tests
 * at the end share a thread pool and a model sequence to check blocking and order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeConversationBot.h"
#include "bot/BotConversation.h"
#include "json/Parser.h"
#include "util/TaskPool.h"

using namespace quorvel;
using namespace std::chrono_literals;
using Sent = FakeConversationBot::Sent;

namespace {

irc::MemberList members(std::initializer_list<const char*> nicknames) {
  irc::MemberList out;
  for (const char* nick : nicknames) out.add(irc::Member{nick, "", "", {}});
  return out;
}

// The conversation holds on to the bot, so the bot is declared first and destroyed last. The
// destructor body runs before either member goes, which lets it stop the threads while tasks can
// still reach both.
class BotConversationTest : public ::testing::Test {
 protected:
  BotConversationTest() { std::filesystem::create_directories(bot.folder()); }
  ~BotConversationTest() override { bot.stopThreads(); }
  // Merges the given keys into the stored settings. Keys set by an earlier call in the same test
  // stay in force unless named again.
  void settings(const char* json) {
    json::Object add = json::Parser::parseObject(json);
    bot.settings()->update([&](json::Object& o) {
      for (const auto& [k, v] : add) o.set(k, v);
    });
  }
  // Waits until every reply task queued so far has run: a reply the handling should not have
  // queued would be done by then.
  void repliesDone() {
    bot.replyExecutor().submit([] {}).wait();
  }
  // Waits until the open-question looks already due have run (and their replies).
  void openQuestionsDone() {
    // An empty pending list only shows that the looks have left the queue; the last may still be
    // running. The empty task waits for it, and the replies come last because a look can queue
    // one. A failed ASSERT here leaves this helper only, and the calling test goes on.
    ASSERT_TRUE(eventually([&] { return bot.openQuestionScheduler().pending() == 0; }));
    bot.openQuestionScheduler().submit([] {}).wait();
    repliesDone();
  }
  // Polls for an exact whole line, because the line may be written by another thread after the
  // call under test has returned.
  bool logged(const std::string& file, const std::string& line) {
    return eventually([&] {
      auto lines = bot.logLines(file);
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  // Reads the stored history as "sender: body" strings. It is kept apart from the chat log, and
  // the two can differ: an ignored user's line is in the history but not in the chat log.
  std::vector<std::string> history(const std::string& channel) {
    std::vector<std::string> out;
    json::Object snapshot = bot.history.snapshot(channel);
    for (const auto& e : snapshot.at("messages").asArray())
      out.push_back(e.asObject().at("sender").asString() + ": " +
                    e.asObject().at("body").asString());
    return out;
  }

  FakeConversationBot bot;
  BotConversation conversation{bot};
  const irc::MemberList two = members({"kestrel", "ann"});
  const irc::MemberList three = members({"kestrel", "ann", "bob"});
};

}  // namespace

TEST_F(BotConversationTest, ATwoPersonChannelIsAnswered) {
  // The model's answer has line breaks, which cannot be part of one IRC message. What is sent and
  // stored in the history is "hello ann", with the inner break made a blank and the trailing one
  // dropped, while the log file keeps the raw text.
  bot.model = [](const json::Array& input) {
    EXPECT_EQ(input.back().asObject().at("content").asString(), "respond as :");
    return std::string("hello\nann\r");
  };
  conversation.onChannelMessage("ann", "#c", "hi", two);
  // The reply runs on another thread, so the results below may be read only after it has been
  // counted as handled.
  ASSERT_TRUE(eventually([&] { return bot.handled == 1; }));
  EXPECT_EQ(bot.seen, 1);
  EXPECT_EQ(bot.channelEvents, 1);
  EXPECT_EQ(bot.sent(), (std::vector<Sent>{{"PRIVMSG", "#c", "hello ann"}}));
  auto lines = bot.logLines("#c.log");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(Text::startsWith(lines[0], "(CHANNEL HISTORY) {\"sender\":\"ann\""));
  EXPECT_EQ(lines[1], "(U=2 U2) ann: hi");
  EXPECT_EQ(lines[2], "kestrel: hello\nann\r");
  EXPECT_EQ(history("#c"), (std::vector<std::string>{"ann: hi", "kestrel: hello ann"}));
  EXPECT_EQ(bot.calls()[0].user, "ann");
  // U2 replies are asked for: no cooldown stamp.
  EXPECT_FALSE(conversation.isCoolingDown("#C"));
  EXPECT_EQ(bot.getChatLog("#c")->getMessages().size(), 2u);
}

// The bot's own line goes to the log file alone. The ignored line also enters the history, but not
// the chat log, which therefore holds ann's line and the answer. All three lines are counted as
// seen.
TEST_F(BotConversationTest, OwnAndIgnoredLinesAreOnlyLogged) {
  settings(R"({"ignore":["troll"]})");
  conversation.onChannelMessage("kestrel", "#c", "my own line", three);
  conversation.onChannelMessage("troll", "#c", "spam", three);
  // With the ignored user not counted, ann and the bot make a two-person channel.
  conversation.onChannelMessage("ann", "#c", "hey", members({"kestrel", "ann", "troll"}));
  ASSERT_TRUE(eventually([&] { return bot.handled == 1; }));
  auto lines = bot.logLines("#c.log");
  EXPECT_EQ(lines[0], "(BOT) kestrel: my own line");
  EXPECT_TRUE(Text::startsWith(lines[1], "(CHANNEL HISTORY) {\"sender\":\"troll\""));
  EXPECT_EQ(lines[2], "(IGNORED) troll: spam");
  EXPECT_EQ(lines[4], "(U=2 U2) ann: hey");
  EXPECT_EQ(history("#c"),
            (std::vector<std::string>{"troll: spam", "ann: hey", "kestrel: an answer"}));
  auto log = bot.getChatLog("#c")->getMessages();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]->sender(), "ann");
  EXPECT_EQ(bot.seen, 3);
}

// A reply to a mention is asked for and starts no cooldown; a reply to a mere follow-up question
// does. Ann's "ok" gets no RE although she was answered last, because bob's line came in between.
TEST_F(BotConversationTest, FollowUpsCooldownAndMentions) {
  settings(R"({"replyCooldownSeconds":60})");
  conversation.onChannelMessage("ann", "#c", "hi kestrel", three);
  ASSERT_TRUE(eventually([&] { return bot.handled == 1; }));
  conversation.onChannelMessage("bob", "#c", "kestrels are birds", three);
  conversation.onChannelMessage("ann", "#c", "ok", three);
  conversation.onChannelMessage("ann", "#c", "how so?", three);  // not right after the bot
  EXPECT_FALSE(conversation.isCoolingDown("#c"));

  // A follow-up question right after the bot's line: answered, and counted for the cooldown.
  bot.getChatLog("#c")->add(ChatMessage::create("kestrel", "#c", "birds, yes"));
  conversation.onChannelMessage("bob", "#c", "why?", three);
  ASSERT_TRUE(eventually([&] { return bot.handled == 2; }));
  EXPECT_TRUE(conversation.isCoolingDown("#c"));
  // The next unasked question inside the cooldown is tagged CD and not answered.
  conversation.onChannelMessage("bob", "#c", "and then?", three);
  repliesDone();
  EXPECT_EQ(bot.handled, 2);
  auto lines = bot.logLines("#c.log");
  std::vector<std::string> decided;
  // Keeps only the decision lines, which start with the member count; history and reply lines are
  // skipped.
  for (const auto& l : lines)
    if (Text::startsWith(l, "(U=")) decided.push_back(l);
  EXPECT_EQ(decided,
            (std::vector<std::string>{"(U=3 @B) ann: hi kestrel", "(U=3) bob: kestrels are birds",
                                      "(U=3) ann: ok", "(U=3) ann: how so?", "(U=3 U?) bob: why?",
                                      "(U=3 U? RE CD) bob: and then?"}));
}

// An open question is left to the others for a second. In #c ann's own "hello?" is no answer to
// her question, so the bot steps in; in #d ann has answered bob, so it stays silent.
TEST_F(BotConversationTest, OpenQuestionsAreLookedAtAgain) {
  settings(R"({"openQuestionSeconds":1})");
  conversation.onChannelMessage("ann", "#c", "anyone here?", three);
  conversation.onChannelMessage("ann", "#c", "hello?", three);
  conversation.onChannelMessage("bob", "#d", "does anybody know", three);
  conversation.onChannelMessage("ann", "#d", "I do", three);
  ASSERT_TRUE(eventually([&] { return bot.handled == 1; }));
  openQuestionsDone();
  // Checked again once both looks have run, since the first wait could end before the look at #d.
  EXPECT_EQ(bot.handled, 1);
  auto c = bot.logLines("#c.log");
  EXPECT_NE(std::find(c.begin(), c.end(), "(U=3 OQ) ann: anyone here?"), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), "(OQ) answering open question from ann"), c.end());
  auto d = bot.logLines("#d.log");
  EXPECT_NE(std::find(d.begin(), d.end(), "(OQ) not answering bob, ann replied"), d.end());
  // The answer counts for the cooldown.
  EXPECT_TRUE(conversation.isCoolingDown("#c"));
}

TEST_F(BotConversationTest, OpenQuestionDuringTheCooldownOrAfterLeaving) {
  settings(R"({"openQuestionSeconds":1})");
  // This reply starts the cooldown of #c that the later look runs into. #e has none, so there the
  // bot's absence from the channel is what stops the answer.
  conversation.replyToChannel("#c", bot.getChatLog("#c"), ChatMessage::create("x", "#c", "x"),
                              true);
  ASSERT_TRUE(eventually([&] { return bot.handled == 1; }));
  bot.inChannel = false;
  conversation.onChannelMessage("ann", "#c", "anyone?", three);
  conversation.onChannelMessage("ann", "#e", "anyone?", three);
  // Logged even though the bot has left the channel, so the cooldown is checked before the
  // presence.
  EXPECT_TRUE(logged("#c.log", "(OQ CD) not answering ann, cooling down"));
  openQuestionsDone();
  auto e = bot.logLines("#e.log");
  EXPECT_EQ(e.back(), "(U=3 OQ) ann: anyone?");
  EXPECT_EQ(bot.handled, 1);
}

// Switching the model off stops replies and second looks but not the decision, whose tags are
// still logged.
TEST_F(BotConversationTest, DisabledModelStillDecides) {
  settings(R"({"gptEnabled":false,"openQuestionSeconds":1})");
  conversation.onChannelMessage("ann", "#c", "hi", two);
  conversation.onChannelMessage("ann", "#c", "anyone?", three);
  EXPECT_EQ(bot.openQuestionScheduler().pending(), 0u) << "no second look is scheduled";
  repliesDone();
  EXPECT_TRUE(bot.calls().empty());
  EXPECT_TRUE(bot.sent().empty());
  auto lines = bot.logLines("#c.log");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "(U=2 U2) ann: hi"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "(U=3 OQ) ann: anyone?"), lines.end());
  EXPECT_EQ(bot.handled, 0);
}

TEST_F(BotConversationTest, EmptyAndFailedReplies) {
  // Nothing but blanks and line breaks is left empty by the cleaning. Such a reply is neither sent
  // nor added to the chat log, which keeps only ann's line, yet it counts as handled.
  bot.model = [](const auto&) { return std::string(" \n\r "); };
  conversation.onChannelMessage("ann", "#c", "hi", two);
  ASSERT_TRUE(eventually([&] { return bot.handled == 1; }));
  EXPECT_TRUE(bot.sent().empty());
  EXPECT_EQ(bot.getChatLog("#c")->getMessages().size(), 1u);
  EXPECT_EQ(bot.stats, 2);

  // An exception from the model must end as a recorded failure with its message. The handled count
  // stays at 1 from the empty reply before.
  bot.model = [](const auto&) -> std::string { throw IoError("model gone"); };
  conversation.onChannelMessage("ann", "#c", "hi again", two);
  ASSERT_TRUE(eventually([&] { return !bot.failures().empty(); }));
  EXPECT_EQ(bot.failures(), std::vector<std::string>{"model gone"});
  EXPECT_EQ(bot.handled, 1);
}

// Private messages are refused by default, without asking the model. The refusal is sent before
// the call returns, so no wait is needed, and it counts as handled.
TEST_F(BotConversationTest, PrivateMessagesAreRefusedOrAnswered) {
  conversation.onPrivateMessage("ann", "hello");
  EXPECT_EQ(bot.sent(), (std::vector<Sent>{{"PRIVMSG", "ann", BotConversation::kRefusal}}));
  EXPECT_EQ(bot.logLines("ann.log"),
            (std::vector<std::string>{"ann: hello",
                                      std::string("kestrel: ") + BotConversation::kRefusal}));
  EXPECT_EQ(bot.handled, 1);
  EXPECT_EQ(bot.privateEvents, 1);

  settings(R"({"privateMessages":true})");
  conversation.onPrivateMessage("ann", "tell me");
  ASSERT_TRUE(eventually([&] { return bot.handled == 2; }));
  EXPECT_EQ(bot.sent().back(), (Sent{"PRIVMSG", "ann", "an answer"}));
  EXPECT_EQ(bot.logLines("ann.log").back(), "kestrel: an answer");
  // Two lines from ann and two from the bot: the refusal is part of the chat log too.
  EXPECT_EQ(bot.getChatLog("ann")->getMessages().size(), 4u);
  EXPECT_EQ(conversation.privateChatNicks(), std::vector<std::string>{"ann"});

  // Ignored senders and the bot's own names leave no trace and start no exchange.
  settings(R"({"ignore":["troll"]})");
  // The bot now goes by a nickname other than the configured one. Both must be taken as its own,
  // and "KESTREL" shows that letter case is ignored here.
  bot.currentNickname = "kestrel_";
  conversation.onPrivateMessage("troll", "x");
  conversation.onPrivateMessage("KESTREL", "x");
  conversation.onPrivateMessage("kestrel_", "x");
  repliesDone();
  // Two messages from ann and the three dropped ones: a message is counted as seen even if it is
  // then ignored.
  EXPECT_EQ(bot.seen, 5);
  EXPECT_EQ(bot.handled, 2);
  EXPECT_EQ(bot.calls().size(), 1u);
  EXPECT_EQ(conversation.privateChatNicks(), std::vector<std::string>{"ann"});

  settings(R"({"gptEnabled":false})");
  conversation.onPrivateMessage("bob", "hi");
  repliesDone();
  // With privateMessages still on from above but the model off, bob is logged and gets neither an
  // answer nor a refusal.
  EXPECT_EQ(bot.logLines("bob.log"), std::vector<std::string>{"bob: hi"});
  EXPECT_EQ(bot.calls().size(), 1u);
}

TEST_F(BotConversationTest, GreetingsByNoticeOrInTheChannel) {
  // Sent before greetings are switched on, to give the greeting something to sum up. With three
  // members and no mention it is not answered.
  conversation.onChannelMessage("ann", "#c", "we talk", three);
  settings(R"({"greet":true,"contextDepth":1})");
  bot.model = [](const json::Array& input) {
    // Without a preamble the greeting prompt is the whole input; a preamble, as set further down,
    // adds an element in front of it.
    EXPECT_EQ(input.size(), 1u);
    EXPECT_EQ(input[0].asObject().at("content").asString(),
              "Here is a conversation\nann said \"we talk\"\n\nProvide a Greeting for dave, who "
              "just joined the conversation. As part of the greeting summarize what has been "
              "said so far, do not use more then 512 characters.");
    return std::string("welcome dave");
  };
  conversation.onChannelJoin("dave", "#c");
  ASSERT_TRUE(eventually([&] { return !bot.sent().empty(); }));
  EXPECT_EQ(bot.sent(), (std::vector<Sent>{{"NOTICE", "dave", "welcome dave"}}));
  EXPECT_EQ(bot.logLines("dave.log"), std::vector<std::string>{"kestrel: welcome dave"});
  // A greeting by notice was seen by dave alone, so it stays out of the channel's history, though
  // the chat log has it. The public greeting below does enter the history.
  EXPECT_EQ(history("#c"), std::vector<std::string>{"ann: we talk"});
  EXPECT_EQ(bot.getChatLog("#c")->getLastMessage()->body(), "welcome dave");
  EXPECT_FALSE(bot.calls()[0].user.has_value());

  settings(R"({"greetPublic":true,"systemPreamble":"Be kind.","botOps":["ann"]})");
  bot.model = [](const json::Array& input) {
    EXPECT_EQ(input.size(), 2u);
    EXPECT_TRUE(Text::startsWith(input[0].asObject().at("content").asString(),
                                 "Be kind.\n\nYour bot operators (botOps) are: ann."));
    return std::string("hi eve");
  };
  conversation.onChannelJoin("eve", "#c");
  ASSERT_TRUE(eventually([&] { return bot.sent().size() == 2; }));
  EXPECT_EQ(bot.sent().back(), (Sent{"PRIVMSG", "#c", "hi eve"}));
  EXPECT_EQ(history("#c").back(), "kestrel: hi eve");
  // Greetings are not counted as handled, so tests that wait for that counter see replies only.
  EXPECT_EQ(bot.handled, 0);

  // The configured nickname is never greeted; another spelling of it is.
  conversation.onChannelJoin("kestrel", "#d");
  conversation.onChannelJoin("Kestrel", "#C");
  // Two greetings came before, so the third call is the one for "Kestrel".
  ASSERT_TRUE(eventually([&] { return bot.calls().size() == 3; }));
}

// Two bots answering each other would go on without end. A sibling's lines are therefore decided,
// logged and stored as usual, but they lead to no reply, refusal, greeting or second look, even
// when tagged U2 or @B.
TEST_F(BotConversationTest, SiblingBotsAreRecordedButNeverAnsweredNorGreeted) {
  settings(R"({"greet":true,"greetPublic":true,"openQuestionSeconds":1})");
  bot.siblings = {"heron"};
  const irc::MemberList pair = members({"kestrel", "heron"});
  const irc::MemberList withAnn = members({"kestrel", "heron", "ann"});
  conversation.onChannelJoin("heron", "#c");
  conversation.onChannelMessage("heron", "#c", "hi kestrel, anyone here?", pair);
  conversation.onChannelMessage("heron", "#c", "does anybody know", withAnn);
  conversation.onPrivateMessage("heron", "psst");  // refused or answered, for ever
  settings(R"({"privateMessages":true})");
  conversation.onPrivateMessage("heron", "psst?");
  openQuestionsDone();
  EXPECT_TRUE(bot.calls().empty());
  EXPECT_TRUE(bot.sent().empty());
  // The two channel lines and the two private ones; the join is not counted.
  EXPECT_EQ(bot.seen, 4);
  EXPECT_EQ(bot.logLines("heron.log"), (std::vector<std::string>{"heron: psst", "heron: psst?"}));
  auto lines = bot.logLines("#c.log");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "(U=2 U2 @B) heron: hi kestrel, anyone here?"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "(U=3 OQ) heron: does anybody know"),
            lines.end());
  EXPECT_EQ(history("#c"), (std::vector<std::string>{"heron: hi kestrel, anyone here?",
                                                     "heron: does anybody know"}));
  EXPECT_EQ(bot.getChatLog("#c")->getMessages().size(), 2u);

  // Everyone else is decided as ever: ann, greeted and answered.
  conversation.onChannelJoin("ann", "#c");
  conversation.onChannelMessage("ann", "#c", "hi kestrel", withAnn);
  ASSERT_TRUE(eventually([&] { return bot.handled == 1; }));
  // One call for ann's greeting and one for her answer. The tag U=3 below shows that the sibling
  // still counts as a member.
  EXPECT_EQ(bot.calls().size(), 2u);
  EXPECT_TRUE(logged("#c.log", "(U=3 @B) ann: hi kestrel"));
}

// The largest int64 in seconds would overflow when turned into milliseconds. A wrapped value could
// end the cooldown at once or make the second look due now.
TEST_F(BotConversationTest, HugeStoredTimesNeitherOverflowNorFire) {
  settings(R"({"replyCooldownSeconds":9223372036854775807,"openQuestionSeconds":9223372036854775807,
               "followUpSeconds":9223372036854775807})");
  conversation.replyToChannel("#c", bot.getChatLog("#c"), ChatMessage::create("x", "#c", "x"),
                              true);
  ASSERT_TRUE(eventually([&] { return bot.handled == 1; }));
  EXPECT_TRUE(conversation.isCoolingDown("#c"));
  conversation.onChannelMessage("ann", "#c", "anyone there?", three);
  repliesDone();
  // The bot's answer to x was the last line, hence U?. RE is absent because the target was x and
  // the answer does not name ann.
  EXPECT_EQ(bot.logLines("#c.log").back(), "(U=3 U? CD OQ) ann: anyone there?");
  EXPECT_EQ(bot.openQuestionScheduler().pending(), 1u);  // far in the future, not now
  EXPECT_EQ(bot.handled, 1);

  settings(R"({"replyCooldownSeconds":-5})");
  // A negative cooldown means none, even right after a reply that started one.
  EXPECT_FALSE(conversation.isCoolingDown("#c"));
}

// Four members are present each time. Listing "Troll" twice takes off one, and "ghost", who is not
// there, takes off none, so U=3. Entries that are not strings are skipped, and an object in place
// of the array ignores nobody.
TEST_F(BotConversationTest, TheCountLeavesOutMembersWhoseNicknameIsIgnoredExactly) {
  struct Case {
    const char* ignore;
    const char* tags;
  };
  const Case cases[] = {
      {R"([])", "U=4"},
      {R"(["troll"])", "U=4"},  // another letter case is another nickname here
      {R"(["Troll", "Troll", 5, null, "ghost"])", "U=3"},
      {R"(["Troll", "bob"])", "U=2 U2"},
      {R"({"Troll": true})", "U=4"},
  };
  int n = 0;
  for (const auto& c : cases) {
    settings((std::string(R"({"gptEnabled":false,"ignore":)") + c.ignore + "}").c_str());
    // A new channel for each case gives a new log file, so a line from an earlier case cannot
    // satisfy the check.
    std::string channel = "#t" + std::to_string(n++);
    conversation.onChannelMessage("ann", channel, "hi",
                                  members({"kestrel", "ann", "Troll", "bob"}));
    EXPECT_TRUE(logged(channel + ".log", std::string("(") + c.tags + ") ann: hi")) << c.ignore;
  }
}

// More bots reply at once than the pool has threads, and the model is a sequence on the
// same pool: a reply waiting for the model must not hold a thread, or the model never runs.
TEST(BotConversationOnAPool, ManyBotsReplyingAtOnceAllGetTheirAnswers) {
  TaskPool pool("Test Pool", 2);
  SerialExecutor model("ChatGPT Realtime", nullptr, &pool);
  constexpr int kBots = 8;
  std::vector<std::unique_ptr<FakeConversationBot>> bots;
  std::vector<std::unique_ptr<BotConversation>> conversations;
  irc::MemberList two = members({"kestrel", "ann"});
  for (int i = 0; i < kBots; ++i) {
    bots.push_back(std::make_unique<FakeConversationBot>(json::Object{}, &pool));
    std::filesystem::create_directories(bots.back()->folder());
    bots.back()->modelSequence = &model;
    conversations.push_back(std::make_unique<BotConversation>(*bots.back()));
  }
  // Every bot gets its first line before any gets its second, so that all of them have replies
  // under way together.
  for (int round = 0; round < 3; ++round)
    for (auto& conversation : conversations)
      conversation->onChannelMessage("ann", "#c", "hi " + std::to_string(round), two);
  for (auto& bot : bots) {
    ASSERT_TRUE(eventually([&] { return bot->handled == 3; }));
    EXPECT_EQ(bot->sent().size(), 3u);
  }
  // The bots stop before the model they put their questions to, and the pool, declared first,
  // outlives them all.
  for (auto& bot : bots) bot->stopThreads();
  model.shutdown();
}

// One bot's replies stay in order and one at a time while the model answers elsewhere:
// each reply is prepared only once the one before it has been sent.
TEST(BotConversationOnAPool, EachReplyIsPreparedOnceTheOneBeforeIsSent) {
  TaskPool pool("Test Pool", 4);
  SerialExecutor model("ChatGPT Realtime", nullptr, &pool);
  FakeConversationBot bot(json::Object{}, &pool);
  std::filesystem::create_directories(bot.folder());
  bot.modelSequence = &model;
  std::atomic<int> answers{0};
  bot.model = [&](const json::Array&) {
    std::this_thread::sleep_for(5ms);  // the next line arrives while this one is answered
    return "answer " + std::to_string(++answers);
  };
  BotConversation conversation(bot);
  irc::MemberList two = members({"kestrel", "ann"});
  for (int i = 1; i <= 3; ++i)
    conversation.onChannelMessage("ann", "#c", "q" + std::to_string(i), two);
  ASSERT_TRUE(eventually([&] { return bot.handled == 3; }));
  EXPECT_EQ(bot.sent(), (std::vector<Sent>{{"PRIVMSG", "#c", "answer 1"},
                                           {"PRIVMSG", "#c", "answer 2"},
                                           {"PRIVMSG", "#c", "answer 3"}}));
  auto calls = bot.calls();
  ASSERT_EQ(calls.size(), 3u);
  // The number of messages already sent when the model was asked must be 0, 1 and 2. A reply
  // prepared too early would show a lower number and would lack the answer before it in its
  // context.
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].sentBefore, i);
  bot.stopThreads();
  model.shutdown();
}
