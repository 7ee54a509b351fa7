// The README is the operator's manual: its example files must start a bot that answers, its
// settings tables must name exactly the settings the program reads, and what it tells a
// service's operator about the logs must hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "core/BotEditorOptions.h"
#include "core/SettingsKeys.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/Parser.h"
#include "json/Value.h"
#include "model/FakeResponsesApi.h"
#include "tui/ProgramTmuxTest.h"
#include "util/ProcessLog.h"
#include "util/Text.h"

using namespace quorvel;
using namespace std::chrono_literals;
using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;
namespace fs = std::filesystem;

namespace {

std::string readme() { return slurp(fs::path(QUORVEL_SOURCE_DIR) / "README.md"); }

/// The body of the fenced block whose info string is exactly `info`.
std::string fenced(const std::string& info) {
  const std::string text = readme();
  const std::string fence = "```" + info + "\n";
  std::size_t start = text.find(fence);
  if (start == std::string::npos) return {};
  start += fence.size();
  std::size_t end = text.find("```", start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

/// The body of the fenced block whose info string is "json <file>".
std::string example(const std::string& file) { return fenced("json " + file); }

/// Calls f with each table row (a line starting "| `") under the heading.
void forEachRow(const std::string& heading, const std::function<void(const std::string&)>& f) {
  std::istringstream in(readme());
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (Text::startsWith(line, "#")) {
      inSection = line == heading;
      continue;
    }
    if (inSection && Text::startsWith(line, "| `")) f(line);
  }
}

/// The keys in the first column of the table under the heading.
std::set<std::string> tableKeys(const std::string& heading) {
  std::set<std::string> keys;
  forEachRow(heading, [&](const std::string& line) {
    std::size_t close = line.find('`', 3);
    if (close != std::string::npos) keys.insert(line.substr(3, close - 3));
  });
  return keys;
}

/// The cells of the table rows under the heading, by the key in the first column (without
/// its backticks), each cell trimmed.
std::map<std::string, std::vector<std::string>> tableRows(const std::string& heading) {
  std::map<std::string, std::vector<std::string>> rows;
  forEachRow(heading, [&](const std::string& line) {
    std::vector<std::string> cells;
    std::size_t from = 1;
    for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
      cells.push_back(Text::trim(line.substr(from, bar - from)));
    if (cells.empty() || cells[0].size() < 2) return;
    rows[cells[0].substr(1, cells[0].size() - 2)] = cells;
  });
  return rows;
}

std::set<std::string> asSet(const std::vector<std::string_view>& keys) {
  return {keys.begin(), keys.end()};
}

}  // namespace

TEST(Readme, SettingsTablesNameExactlyTheSettingsTheProgramReads) {
  EXPECT_EQ(tableKeys("### Master settings"), asSet(SettingsKeys::master()));
  EXPECT_EQ(tableKeys("### Bot settings"), asSet(SettingsKeys::bot()));
}

// The bot table says both what a missing key means and what the editors propose for a new bot;
// for the switches and numbers both columns are the program's own defaults.
TEST(Readme, BotSettingsTableGivesTheMissingAndTheNewBotDefaults) {
  const auto rows = tableRows("### Bot settings");
  const json::Object missing = BotEditorOptions::defaults("kestrel", false);
  const json::Object fresh = BotEditorOptions::defaults("kestrel", true);
  std::vector<std::string_view> keys = BotEditorOptions::booleanKeys();
  for (std::string_view key : BotEditorOptions::numberKeys()) keys.push_back(key);
  for (std::string_view key : keys) {
    auto row = rows.find(std::string(key));
    ASSERT_NE(row, rows.end()) << key;
    ASSERT_GE(row->second.size(), 5u) << key;
    EXPECT_EQ(row->second[2], missing.at(key).dump()) << key;
    EXPECT_EQ(row->second[3], fresh.at(key).dump()) << key;
  }
}

TEST(Readme, QuickStartExamplesStartABotThatAnswers) {
  const json::Object master = json::Parser::parseObject(example("quorvel.json"));
  json::Object bot = json::Parser::parseObject(example("kestrel.json"));
  ASSERT_EQ(bot.getText("server"), "127.0.0.1");

  // As printed, but for the local server's free port and the fake model endpoint.
  IrcTestServer server{IrcTestServer::Kind::Ngircd};
  FakeResponsesApi api{master.getText("openAiKey")};
  bot.set("port", server.port());
  bot.set("responsesApiUrl", api.url());
  TempDir dir;
  const fs::path conf = dir.path() / "conf";
  fs::create_directories(conf);
  std::ofstream(conf / "quorvel.json") << json::Value(master).pretty();
  std::ofstream(conf / "kestrel.json") << json::Value(bot).pretty();

  const std::string channel = bot.at("channels").asObject().begin()->key;
  RawIrcPeer ann(server.port(), "ann");
  ann.registerAs();
  ann.send("JOIN " + channel);
  ann.expect([](const Message& m) { return m.command == "366"; });
  ProcessRunner program(QUORVEL_BINARY, {"-h", "-f", conf.string()}, dir.path());
  ann.expect([](const Message& m) { return m.command == "JOIN" && m.source().nick == "kestrel"; },
             10s);

  api.scriptJson(FakeResponsesApi::answer("A chat network.", 10, 4));
  ann.send("PRIVMSG " + channel + " :kestrel: what is IRC?");
  ann.expect(
      [&](const Message& m) {
        return m.command == "PRIVMSG" && m.param(0) == channel && m.param(1) == "A chat network.";
      },
      10s);
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].body.getText("model"), bot.getText("model"));
}

namespace {

/// The README's example bot, run headless by the program against a local IRC server and the
/// fake model endpoint, with two people in its channel (so that it answers only the lines
/// that name it).
class ServiceRun {
 public:
  ServiceRun() {
    const json::Object master = json::Parser::parseObject(example("quorvel.json"));
    json::Object bot = json::Parser::parseObject(example("kestrel.json"));
    bot.set("port", server.port());
    bot.set("responsesApiUrl", api.url());
    bot.set("replyCooldownSeconds", 0);
    channel = bot.at("channels").asObject().begin()->key;
    fs::create_directories(conf);
    std::ofstream(conf / "quorvel.json") << json::Value(master).pretty();
    std::ofstream(conf / "kestrel.json") << json::Value(bot).pretty();
    for (RawIrcPeer* peer : {&ann, &bob}) {
      peer->registerAs();
      peer->send("JOIN " + channel);
      peer->expect([](const Message& m) { return m.command == "366"; });
    }
  }
  ~ServiceRun() {
    for (const auto& violation : api.violations()) ADD_FAILURE() << violation;
  }

  void start() {
    program = std::make_unique<ProcessRunner>(
        QUORVEL_BINARY, std::vector<std::string>{"-h", "-f", conf.string()}, dir.path());
    ann.expect([](const Message& m) { return m.command == "JOIN" && m.source().nick == "kestrel"; },
               10s);
  }
  /// Ann asks; the model answers through a write_note call (a line in tools.log) and then
  /// with the text, without a price for its model (a failure in exceptions.log).
  void exchange(const std::string& note, const std::string& answer) {
    api.scriptJson(R"({"output": [{"type": "function_call", "id": "fc_1", "call_id": "call_1",
        "name": "write_note", "arguments": "{\"name\":\")" +
                   note + R"(\",\"content\":\"likes it\"}"}]})");
    api.scriptJson(FakeResponsesApi::answer(answer, 10, 4));
    ann.send("PRIVMSG " + channel + " :kestrel: remember " + note);
    ann.expect(
        [&](const Message& m) {
          return m.command == "PRIVMSG" && m.param(0) == channel && m.param(1) == answer;
        },
        10s);
  }
  /// Bob says lines (which the bot does not answer) until the condition holds.
  bool bobTalksUntil(const std::function<bool()>& condition) {
    int n = 0;
    return eventually([&] {
      if (condition()) return true;
      bob.send("PRIVMSG " + channel + " :filler " + std::to_string(++n));
      return false;
    });
  }
  fs::path logs() const { return conf / "quorvel-logs"; }

  TempDir dir;
  const fs::path conf = dir.path() / "conf";
  IrcTestServer server{IrcTestServer::Kind::Ngircd};
  FakeResponsesApi api{json::Parser::parseObject(example("quorvel.json")).getText("openAiKey")};
  RawIrcPeer ann{server.port(), "ann"};
  RawIrcPeer bob{server.port(), "bob"};
  std::string channel;
  std::unique_ptr<ProcessRunner> program;
};

}  // namespace

// The README's rotation rule, run by logrotate while the program runs, moves each kind of
// log file (a channel log, "openai.log", "exceptions.log", "tools.log"), and the next lines
// go to a new file at the old path. A headless bot writes nothing on standard output meanwhile.
TEST(Readme, LogrotateRuleMovesEveryKindOfLogAndTheNextLinesStartNewFiles) {
  const fs::path logrotate = "/usr/sbin/logrotate";
  ASSERT_TRUE(fs::exists(logrotate)) << "logrotate is missing: run scripts/install-deps.sh";
  std::string rule = fenced("logrotate");
  ASSERT_FALSE(rule.empty());
  ASSERT_EQ(rule.find("copytruncate"), std::string::npos);
  ServiceRun run;
  const fs::path logs = run.logs();
  rule = Text::replaceAll(rule, "/var/lib/quorvel/quorvel-logs", logs.string());
  ASSERT_NE(rule.find(logs.string()), std::string::npos) << rule;
  std::ofstream(run.dir.path() / "logrotate.conf") << rule;

  run.start();
  run.exchange("tea", "Noted.");
  const fs::path files[] = {logs / "kestrel" / (run.channel + ".log"), logs / "openai.log",
                            logs / "exceptions.log", logs / "kestrel" / "tools.log"};
  ASSERT_TRUE(eventually([&] {
    for (const auto& f : files)
      if (!fs::exists(f) || fs::file_size(f) == 0) return false;
    return true;
  })) << "every kind of log file is written";
  std::cout << "openai.log: " << fs::file_size(logs / "openai.log") / run.api.requests().size()
            << " bytes a request\n";

  ProcessRunner rotation(logrotate.string(),
                         {"-s", (run.dir.path() / "logrotate.state").string(), "-f",
                          (run.dir.path() / "logrotate.conf").string()},
                         run.dir.path());
  ASSERT_EQ(rotation.wait(), 0) << rotation.err();
  const auto rotatedAt = std::chrono::steady_clock::now();
  std::map<fs::path, std::string> rotated;
  for (const auto& f : files) {
    fs::path moved = f;
    moved += ".1";
    ASSERT_TRUE(fs::exists(moved)) << moved;
    EXPECT_FALSE(fs::exists(f)) << f;
    rotated[f] = slurp(moved);
  }

  ASSERT_TRUE(run.bobTalksUntil([&] { return fs::exists(files[0]); }));
  // A file's path is looked at again only this long after its last look, and the program
  // runs with the default (a line sooner may still reach the moved file, as the README
  // says); the later exchange comes after it for every file.
  std::this_thread::sleep_until(rotatedAt + ProcessLog::defaultPathCheckInterval);
  run.exchange("coffee", "Noted again.");
  ASSERT_TRUE(eventually([&] {
    for (const auto& f : files)
      if (!fs::exists(f) || fs::file_size(f) == 0) return false;
    return true;
  })) << "every kind of log file starts anew at its path";
  EXPECT_NE(slurp(files[0]).find("Noted again."), std::string::npos);
  EXPECT_NE(slurp(files[1]).find("Noted again."), std::string::npos);
  EXPECT_NE(slurp(files[2]).find("Usage recorded without a price"), std::string::npos);
  EXPECT_NE(slurp(files[3]).find("(WRITE NOTE) coffee"), std::string::npos);
  EXPECT_EQ(slurp(files[3]).find("tea"), std::string::npos);
  for (const auto& f : files) {
    fs::path moved = f;
    moved += ".1";
    // A line may reach the moved file while the path is not looked at again (the filler
    // lines above); nothing of the later exchange does.
    const std::string later = slurp(moved);
    EXPECT_TRUE(Text::startsWith(later, rotated[f])) << moved;
    EXPECT_EQ(later.find("Noted again."), std::string::npos) << moved;
    EXPECT_EQ(later.find("coffee"), std::string::npos) << moved;
  }
  EXPECT_EQ(run.program->out(), "");
}

// A log file that fails (here the channel log is a link to /dev/full) loses its lines with
// one line on standard error; once it can be written again the next line is in it and one
// more line says so.
TEST(Readme, AFailingLogFileIsToldOnceOnStandardErrorAndSoIsItsRecovery) {
  ServiceRun run;
  const fs::path log = run.logs() / "kestrel" / (run.channel + ".log");
  fs::create_directories(log.parent_path());
  fs::create_symlink("/dev/full", log);
  run.start();
  for (int i = 0; i < 3; ++i)
    run.bob.send("PRIVMSG " + run.channel + " :lost " + std::to_string(i));
  run.api.scriptJson(FakeResponsesApi::answer("Hello.", 10, 4));
  run.ann.send("PRIVMSG " + run.channel + " :kestrel: are you logging?");
  run.ann.expect([&](const Message& m) { return m.command == "PRIVMSG" && m.param(1) == "Hello."; },
                 10s);
  const std::string failing = "Cannot append to the log file " + log.string() +
                              ": No space left on device (its lines are lost until an append "
                              "works again)\n";
  // Every line so far, the bot's own answer included, has been lost.
  ASSERT_TRUE(eventually([&] { return run.program->err() == failing; })) << run.program->err();

  fs::remove(log);
  ASSERT_TRUE(run.bobTalksUntil([&] { return fs::exists(log); }));
  const std::string err = run.program->err();
  std::cout << "standard error:\n" << err;
  ASSERT_TRUE(Text::startsWith(err, failing)) << err;
  const std::string recovered = err.substr(failing.size());
  EXPECT_TRUE(Text::startsWith(recovered, "The log file " + log.string() + " is written again ("))
      << recovered;
  EXPECT_TRUE(Text::endsWith(recovered, " lines were lost)\n")) << recovered;
  EXPECT_EQ(std::count(recovered.begin(), recovered.end(), '\n'), 1) << recovered;
  EXPECT_NE(slurp(log).find("filler"), std::string::npos);
}

namespace {

class ReadmeTmux : public quorvel::test::ProgramTmuxTest {};

}  // namespace

// While the terminal interface is drawn the notice of a failing log file must not reach the
// screen: it goes to the process exception log at once, and to standard error (here a file)
// once the terminal is restored.
TEST_F(ReadmeTmux, AFailingLogFileUnderTheTerminalInterfaceIsToldAfterItInTmux) {
  IrcTestServer server{IrcTestServer::Kind::Ngircd};
  json::Object bot = json::Parser::parseObject(example("kestrel.json"));
  bot.set("port", server.port());
  const std::string channel = bot.at("channels").asObject().begin()->key;
  write("quorvel.json", example("quorvel.json"));
  write("kestrel.json", json::Value(bot).pretty());
  const fs::path logs = conf() / "quorvel-logs";
  const fs::path log = logs / "kestrel" / (channel + ".log");
  fs::create_directories(log.parent_path());
  fs::create_symlink("/dev/full", log);
  RawIrcPeer ann(server.port(), "ann"), bob(server.port(), "bob");
  for (RawIrcPeer* peer : {&ann, &bob}) {
    peer->registerAs();
    peer->send("JOIN " + channel);
    peer->expect([](const Message& m) { return m.command == "366"; });
  }
  const fs::path err = dir.path() / "stderr.txt";
  tmux = std::make_unique<quorvel::test::TmuxSession>(dir.path() / "tmux",
                                                      command() + " 2>" + err.string());
  ann.expect([](const Message& m) { return m.command == "JOIN" && m.source().nick == "kestrel"; },
             10s);
  step({}, "kestrel");

  const std::string failing = "Cannot append to the log file " + log.string() +
                              ": No space left on device (its lines are lost until an append "
                              "works again)";
  bob.send("PRIVMSG " + channel + " :lost");
  ASSERT_TRUE(eventually([&] {
    return slurp(logs / "exceptions.log").find(failing) != std::string::npos;
  })) << slurp(logs / "exceptions.log");
  EXPECT_EQ(slurp(err), "");
  EXPECT_FALSE(tmux->shows("Cannot append")) << tmux->screen();
  quit();
  EXPECT_EQ(slurp(err), failing + "\n");
}
