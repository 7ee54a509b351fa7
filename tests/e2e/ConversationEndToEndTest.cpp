// The program's main job, headless: a real ngIRCd, the fake Responses API and
// build/quorvel with one bot; raw IRC clients of the test play the people.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "bot/ChannelHistory.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/Value.h"
#include "model/FakeResponsesApi.h"
#include "util/Errors.h"
#include "util/Text.h"

using namespace quorvel;
using namespace std::chrono_literals;
using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "sk-e2e-key";

std::string answer(const std::string& text) { return FakeResponsesApi::answer(text, 10, 2); }

bool isPrivmsg(const Message& m, const std::string& target, const std::string& text) {
  return m.command == "PRIVMSG" && m.param(0) == target && m.param(1) == text;
}

/// Reads a bot's log folder as the bot itself would after a restart.
class LogFolderHost final : public ConversationHost {
 public:
  explicit LogFolderHost(fs::path folder) : folder_(std::move(folder)) {}
  const std::shared_ptr<json::SharedObject>& settings() const noexcept override {
    return settings_;
  }
  fs::path getLogFolder() const override { return folder_; }
  fs::path getNotesFolder() override { return folder_ / "notes"; }
  fs::path getNoteFile(std::string_view, bool) override { throw IoError("no notes here"); }
  void logAppend(std::string_view, std::string_view) noexcept override {}
  void log(std::optional<std::string_view>, const std::exception_ptr& failure) noexcept override {
    failures.push_back(ErrorText::message(failure));
  }
  std::vector<std::string> failures;

 private:
  fs::path folder_;
  std::shared_ptr<json::SharedObject> settings_ = std::make_shared<json::SharedObject>();
};

class ConversationEndToEnd : public ::testing::Test {
 protected:
  /// Writes the configuration with the bot's extra settings and starts the program; waits
  /// until the bot has joined #room (seen by `watcher`, who must be in the channel).
  void start(const std::string& extra, RawIrcPeer& watcher) {
    fs::create_directories(conf);
    std::ofstream(conf / "quorvel.json")
        << json::Value(json::Object{{"openAiKey", kKey}, {"logPath", logs.string()}}).pretty();
    std::ofstream(conf / "kestrel.json")
        << R"({"nickname": "kestrel", "server": "127.0.0.1", "port": )" << server.port()
        << R"(, "channels": {"#room": {"join": true}}, "model": "gpt-4o", "gptTools": [],
              "responsesApiUrl": ")"
        << api.url() << "\"" << extra << "}";
    program = std::make_unique<ProcessRunner>(
        QUORVEL_BINARY, std::vector<std::string>{"-h", "-f", conf.string()}, dir.path());
    watcher.expect(
        [](const Message& m) { return m.command == "JOIN" && m.source().nick == "kestrel"; }, 10s);
  }
  void stop() { program.reset(); }

  std::unique_ptr<RawIrcPeer> person(const std::string& nick) {
    auto p = std::make_unique<RawIrcPeer>(server.port(), nick);
    p->registerAs();
    p->send("JOIN #room");
    p->expect([&](const Message& m) { return m.command == "366"; });
    return p;
  }

  /// The lines of a log file of the bot, without their time prefix.
  std::vector<std::string> logLines(const std::string& file) {
    std::ifstream in(logs / "kestrel" / file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      out.push_back(line.size() > 22 && line[0] == '[' ? line.substr(22) : line);
    return out;
  }
  bool logHas(const std::string& file, const std::string& line) {
    auto lines = logLines(file);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  /// Waits for the history record of a line (a reply's is written after it was sent).
  bool recorded(const std::string& body) {
    return eventually([&] {
      for (const auto& l : logLines("#room.log"))
        if (Text::startsWith(l, "(CHANNEL HISTORY) ") && l.find(body) != std::string::npos)
          return true;
      return false;
    });
  }
  std::string failures() {
    std::ifstream in(logs / "kestrel" / "exceptions.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str() + (program ? program->err() : std::string());
  }

  TempDir dir;
  fs::path conf = dir.path() / "conf";
  fs::path logs = dir.path() / "logs";
  IrcTestServer server{IrcTestServer::Kind::Ngircd};
  FakeResponsesApi api{kKey};
  std::unique_ptr<ProcessRunner> program;
};

}  // namespace

TEST_F(ConversationEndToEnd, TwoPeopleTalkPrivateMessagesAndARestart) {
  auto ann = person("ann");
  start("", *ann);

  api.scriptJson(answer("Hello ann!"));
  ann->send("PRIVMSG #room :hi");
  ann->expect([](const Message& m) { return isPrivmsg(m, "#room", "Hello ann!"); }, 10s);
  ASSERT_TRUE(eventually([&] { return logHas("#room.log", "kestrel: Hello ann!"); })) << failures();
  auto lines = logLines("#room.log");
  auto decided = std::find(lines.begin(), lines.end(), "(U=2 U2) ann: hi");
  ASSERT_NE(decided, lines.end()) << failures();
  EXPECT_LT(decided - lines.begin(),
            std::find(lines.begin(), lines.end(), "kestrel: Hello ann!") - lines.begin());
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].body.at("user").asString(), "ann");

  // An empty answer sends nothing; a failing API gets the apology.
  api.scriptJson(R"({"output": []})");
  ann->send("PRIVMSG #room :say nothing");
  api.script({500, R"({"error": {"message": "overloaded"}})"});
  ann->send("PRIVMSG #room :and now?");
  auto apology = ann->expect([](const Message& m) { return m.command == "PRIVMSG"; }, 10s);
  EXPECT_EQ(apology.param(1),
            "I'm sorry, I'm having trouble thinking right now. Give me a few minutes and try "
            "again.");

  // Private messages are refused by default, with both lines in the partner's log.
  ann->send("PRIVMSG kestrel :psst");
  ann->expect([](const Message& m) {
    return isPrivmsg(m, "ann", "I'm sorry, my private message features have been disabled.");
  });
  ASSERT_TRUE(eventually([&] { return logLines("ann.log").size() == 2; }));
  EXPECT_EQ(
      logLines("ann.log"),
      (std::vector<std::string>{
          "ann: psst", "kestrel: I'm sorry, my private message features have been disabled."}));
  EXPECT_EQ(api.requests().size(), 3u);

  ASSERT_TRUE(recorded("Give me a few minutes"));
  // The day's lines survive a restart of the program: the restarted bot rebuilds them from
  // the channel log and goes on recording there, so the channel view's history holds all.
  stop();
  ann->expect([](const Message& m) { return m.command == "QUIT"; }, 10s);
  start("", *ann);
  api.scriptJson(answer("Welcome back."));
  ann->send("PRIVMSG #room :back again");
  ann->expect([](const Message& m) { return isPrivmsg(m, "#room", "Welcome back."); }, 10s);
  ASSERT_TRUE(recorded("Welcome back."));
  stop();
  LogFolderHost restarted(logs / "kestrel");
  ChannelHistory history(restarted);
  json::Object view = history.snapshot("#room");
  std::vector<std::string> seen;
  for (const auto& e : view.at("messages").asArray())
    seen.push_back(e.asObject().at("sender").asString() + ": " +
                   e.asObject().at("body").asString());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "ann: hi", "kestrel: Hello ann!", "ann: say nothing", "ann: and now?",
                      "kestrel: I'm sorry, I'm having trouble thinking right now. Give me a few "
                      "minutes and try again.",
                      "ann: back again", "kestrel: Welcome back."}));
  EXPECT_FALSE(view.contains("historyError"));
  EXPECT_TRUE(restarted.failures.empty());
}

namespace {

// A third person in the room, whose lines the bot judges as a channel of three.
class ThreePeopleEndToEnd : public ConversationEndToEnd {
 protected:
  void startWith(const std::string& extra) {
    ann = person("ann");
    bob = person("bob");
    start(extra, *ann);
  }
  // Sends a line and waits until the bot has logged its decision on it.
  void say(RawIrcPeer& who, const std::string& text) {
    who.send("PRIVMSG #room :" + text);
    std::string tail = ") " + who.nick() + ": " + text;
    EXPECT_TRUE(eventually([&] {
      for (const auto& l : logLines("#room.log"))
        if (l[0] == '(' && l.size() > tail.size() &&
            l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
          return true;
      return false;
    })) << text
        << failures();
  }
  void botSays(const std::string& text) {
    bob->expect([&](const Message& m) { return isPrivmsg(m, "#room", text); }, 10s);
  }
  std::unique_ptr<RawIrcPeer> ann, bob;
};

}  // namespace

TEST_F(ThreePeopleEndToEnd, OpenQuestionsAreAnsweredAfterTheDelayAndCountForTheCooldown) {
  // The shortest delays the settings can express; the second open question falls inside the
  // cooldown of the first answer.
  startWith(R"(, "openQuestionSeconds": 1, "replyCooldownSeconds": 60)");
  api.scriptJson(answer("I can help."));
  say(*bob, "anyone know a good bird book");
  EXPECT_TRUE(logHas("#room.log", "(U=3 OQ) bob: anyone know a good bird book"));
  botSays("I can help.");
  EXPECT_TRUE(logHas("#room.log", "(OQ) answering open question from bob"));
  // Another one is not answered when someone else speaks first.
  say(*ann, "does anybody have tea");
  say(*bob, "not me");
  EXPECT_TRUE(
      eventually([&] { return logHas("#room.log", "(OQ) not answering ann, bob replied"); }));
  EXPECT_TRUE(logHas("#room.log", "(U=3 U? CD OQ) ann: does anybody have tea"));
  EXPECT_EQ(api.requests().size(), 1u) << failures();
}

TEST_F(ThreePeopleEndToEnd, MentionsAndFollowUpsAreAnsweredAndAFollowUpStartsTheCooldown) {
  startWith(R"(, "replyCooldownSeconds": 60)");
  api.scriptJson(answer("Yes, ann."));
  say(*ann, "kestrel: are you there");
  botSays("Yes, ann.");
  api.scriptJson(answer("They hunt mice."));
  say(*ann, "what do they eat?");
  botSays("They hunt mice.");
  say(*ann, "and where do they live?");
  say(*bob, "kestrels are birds");
  EXPECT_TRUE(logHas("#room.log", "(U=3 @B) ann: kestrel: are you there"));
  EXPECT_TRUE(logHas("#room.log", "(U=3 U? RE) ann: what do they eat?"));
  EXPECT_TRUE(logHas("#room.log", "(U=3 U? RE CD) ann: and where do they live?"));
  EXPECT_TRUE(logHas("#room.log", "(U=3) bob: kestrels are birds"));
  // A mention is answered in the cooldown too: its answer being the next one scripted shows
  // the two lines before it asked the model nothing.
  api.scriptJson(answer("You are welcome."));
  say(*bob, "thanks kestrel");
  botSays("You are welcome.");
  EXPECT_EQ(api.requests().size(), 3u) << failures();
}

TEST_F(ConversationEndToEnd, SwitchedOffModelIgnoredUsersPrivateAnswersAndGreetings) {
  auto ann = person("ann");
  auto bob = person("bob");
  start(R"(, "gptEnabled": false, "ignore": ["bob"])", *ann);
  ann->send("PRIVMSG #room :hi there kestrel");
  bob->send("PRIVMSG #room :spam");
  EXPECT_TRUE(eventually([&] { return logHas("#room.log", "(IGNORED) bob: spam"); }));
  EXPECT_TRUE(logHas("#room.log", "(U=2 U2 @B) ann: hi there kestrel"));  // bob is not counted
  ann->send("PRIVMSG kestrel :hello?");
  EXPECT_TRUE(eventually([&] { return logLines("ann.log").size() == 2; }));
  stop();  // once the program is gone, no late request can come
  EXPECT_TRUE(api.requests().empty());

  start(R"(, "privateMessages": true, "greet": true)", *ann);
  api.scriptJson(answer("Psst yourself."));
  ann->send("PRIVMSG kestrel :psst");
  ann->expect([](const Message& m) { return isPrivmsg(m, "ann", "Psst yourself."); }, 10s);
  EXPECT_TRUE(eventually([&] { return logHas("ann.log", "kestrel: Psst yourself."); }));
  EXPECT_TRUE(logHas("ann.log", "ann: psst"));

  api.scriptJson(answer("Welcome, carol!"));
  auto carol = person("carol");
  carol->expect(
      [](const Message& m) {
        return m.command == "NOTICE" && m.param(0) == "carol" && m.param(1) == "Welcome, carol!";
      },
      10s);
  EXPECT_TRUE(eventually([&] { return logHas("carol.log", "kestrel: Welcome, carol!"); }));
  auto greeting = api.requests().back().body.at("input").asArray();
  ASSERT_EQ(greeting.size(), 1u);  // no preamble, no operators: only the user element
  EXPECT_TRUE(Text::startsWith(greeting[0].asObject().at("content").asString(),
                               "Here is a conversation\n"));
  stop();

  start(R"(, "greet": true, "greetPublic": true)", *ann);
  api.scriptJson(answer("Hello dave, we were just chatting."));
  auto dave = person("dave");
  ann->expect(
      [](const Message& m) { return isPrivmsg(m, "#room", "Hello dave, we were just chatting."); },
      10s);
  EXPECT_TRUE(eventually(
      [&] { return logHas("#room.log", "kestrel: Hello dave, we were just chatting."); }));
}

TEST_F(ConversationEndToEnd, OversizedAnswerGetsTheApologyWithinBoundedMemory) {
  auto ann = person("ann");
  start("", *ann);

  // 20 MiB of small output items, the shape that costs a parser the most per byte.
  std::string huge = R"({"output": [)";
  while (huge.size() < 20 * 1024 * 1024) huge += R"({"type": "reasoning", "id": "rs"},)";
  huge += answer("never read").substr(12);  // its message item and the rest of the object
  api.scriptJson(huge);
  ann->send("PRIVMSG #room :tell me everything");
  // Sending and reading 16 MiB takes a sanitized build on a loaded machine a while.
  auto apology = ann->expect([](const Message& m) { return m.command == "PRIVMSG"; }, 60s);
  EXPECT_EQ(apology.param(1),
            "I'm sorry, I'm having trouble thinking right now. Give me a few minutes and try "
            "again.");
  EXPECT_TRUE(eventually([&] {
    return slurp(logs / "exceptions.log")
               .find("Responses API answer refused: larger than 16777216 bytes") !=
           std::string::npos;
  })) << slurp(logs / "exceptions.log");

  // The peak resident memory of the program, while it still runs. A sanitizer build keeps
  // freed memory in quarantine and adds shadow memory: its figure says nothing of ours.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  std::string status = slurp("/proc/" + std::to_string(program->pid()) + "/status");
  std::size_t at = status.find("VmHWM:");
  ASSERT_NE(at, std::string::npos) << status;
  const long peakKiB = std::stol(status.substr(at + 6));
  EXPECT_LT(peakKiB, 100 * 1024) << "peak resident memory in KiB";
#endif

  api.scriptJson(answer("Briefly: all is well."));
  ann->send("PRIVMSG #room :then briefly?");
  ann->expect([](const Message& m) { return isPrivmsg(m, "#room", "Briefly: all is well."); }, 10s);
}

// Two bots of this program alone in a channel: in a channel of two every line is asked for,
// so a greeting of one would start the two answering each other without end.
TEST_F(ConversationEndToEnd, BotsOfThisProgramNeitherGreetNorAnswerEachOther) {
  fs::create_directories(conf);
  std::ofstream(conf / "quorvel.json")
      << json::Value(json::Object{{"openAiKey", kKey}, {"logPath", logs.string()}}).pretty();
  for (const std::string nick : {"kestrel", "heron"})
    std::ofstream(conf / (nick + ".json"))
        << R"({"nickname": ")" << nick << R"(", "server": "127.0.0.1", "port": )" << server.port()
        << R"(, "channels": {"#room": {"join": true}}, "model": "gpt-4o", "gptTools": [],
              "greet": true, "greetPublic": true, "responsesApiUrl": ")"
        << api.url() << "\"}";
  program = std::make_unique<ProcessRunner>(
      QUORVEL_BINARY, std::vector<std::string>{"-h", "-f", conf.string()}, dir.path());

  // ann looks in from outside until both bots are in the channel, alone.
  RawIrcPeer ann(server.port(), "ann");
  ann.registerAs();
  ASSERT_TRUE(eventually(
      [&] {
        ann.send("NAMES #room");
        std::string names;
        ann.waitFor([&](const Message& m) {
          if (m.command == "353") names += " " + m.param(3);
          return m.command == "366";
        });
        return names.find("kestrel") != std::string::npos &&
               names.find("heron") != std::string::npos;
      },
      10s));

  // The bots see ann's join after each other's, so whatever the first one to join would
  // have asked the model for the other is asked for before ann's greetings.
  auto twice = [&](const std::string& text) {
    int seen = 0;
    ann.expect([&](const Message& m) { return isPrivmsg(m, "#room", text) && ++seen == 2; }, 10s);
  };
  api.scriptJson(answer("Welcome, ann."));
  api.scriptJson(answer("Welcome, ann."));
  ann.send("JOIN #room");
  twice("Welcome, ann.");

  // Addressed, each answers ann; the other's answer is only recorded.
  api.scriptJson(answer("Hello."));
  api.scriptJson(answer("Hello."));
  ann.send("PRIVMSG #room :kestrel, heron: hello");
  twice("Hello.");
  // Each bot's log shows the other's answer decided as a line of anyone else would be.
  auto roomLog = [&](const std::string& bot) {
    std::ifstream in(logs / bot / "#room.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_TRUE(eventually([&] {
    return roomLog("kestrel").find(") heron: Hello.\n") != std::string::npos &&
           roomLog("heron").find(") kestrel: Hello.\n") != std::string::npos;
  }));
  EXPECT_NE(roomLog("kestrel").find("] (U=3"), std::string::npos);

  // A last exchange queued after every line so far: any request a sibling's line caused
  // would have been made before it.
  api.scriptJson(answer("Bye."));
  api.scriptJson(answer("Bye."));
  ann.send("PRIVMSG #room :kestrel, heron: bye");
  twice("Bye.");
  EXPECT_EQ(api.requests().size(), 6u);
  // Every one of them was for ann: an answer to her, or her greeting.
  for (const auto& r : api.requests()) {
    if (r.body.contains("user")) {
      EXPECT_EQ(r.body.getText("user", ""), "ann");
    } else {
      EXPECT_NE(r.rawBody.find("Provide a Greeting for ann,"), std::string::npos) << r.rawBody;
    }
  }
  stop();
  EXPECT_EQ(api.requests().size(), 6u);
  EXPECT_TRUE(api.violations().empty());
}
