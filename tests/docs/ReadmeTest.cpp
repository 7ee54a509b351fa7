// The README is the operator's manual: its example files must start a bot that answers, and
// its settings tables must name exactly the settings the program reads.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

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
#include "util/Text.h"

using namespace quorvel;
using namespace std::chrono_literals;
using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;
namespace fs = std::filesystem;

namespace {

std::string readme() { return slurp(fs::path(QUORVEL_SOURCE_DIR) / "README.md"); }

/// The body of the fenced block whose info string is "json <file>".
std::string example(const std::string& file) {
  const std::string text = readme();
  const std::string fence = "```json " + file + "\n";
  std::size_t start = text.find(fence);
  if (start == std::string::npos) return {};
  start += fence.size();
  std::size_t end = text.find("```", start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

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
