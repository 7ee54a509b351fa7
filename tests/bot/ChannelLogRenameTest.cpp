// A channel log renamed while a bot on a real ngIRCd keeps logging the channel's lines: the
// next line lands in a new file at the old path, the renamed file keeps every earlier line.

#include <gtest/gtest.h>

#include <sstream>

#include "FakeBotHost.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "bot/Quorvel.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/Parser.h"

namespace quorvel {
namespace {

using irc::Message;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;
namespace fs = std::filesystem;

/// The numbers of the "ann: line N" decision lines of a log, in file order.
std::vector<int> lineNumbers(const fs::path& file) {
  std::vector<int> out;
  std::istringstream in(slurp(file));
  for (std::string line; std::getline(in, line);) {
    auto at = line.find(") ann: line ");
    if (at != std::string::npos && line.find("(CHANNEL HISTORY)") == std::string::npos)
      out.push_back(std::stoi(line.substr(at + 12)));
  }
  return out;
}

}  // namespace

TEST(ChannelLogRename, NextLineGoesToANewFileAndTheRenamedOneKeepsTheEarlierLines) {
  TempDir dir;
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  FakeBotHost host(dir.path() / "logs");
  auto settings = std::make_shared<json::SharedObject>(json::Parser::parseObject(
      R"({"server":"127.0.0.1","port":)" + std::to_string(server.port()) +
      R"(,"nickname":"qbot","gptEnabled":false,"channels":{"#chan":{"join":true}}})"));
  auto bot = std::make_shared<Quorvel>("qbot", settings, host);
  bot->start();
  ASSERT_TRUE(eventually([&] {
    auto c = bot->client();
    return c && c->channel("#chan");
  }));
  RawIrcPeer ann(server.port(), "ann");
  ann.registerAs();
  ann.send("JOIN #chan");
  ann.expect([](const Message& m) { return m.command == "366"; });

  const fs::path log = dir.path() / "logs" / "qbot" / "#chan.log";
  const fs::path moved = dir.path() / "logs" / "qbot" / "#chan.log.1";
  constexpr int kLines = 600;
  for (int i = 0; i < kLines / 2; ++i) ann.send("PRIVMSG #chan :line " + std::to_string(i));
  // Renamed as soon as some lines are in, while the rest of the first half still arrives.
  ASSERT_TRUE(eventually([&] { return lineNumbers(log).size() >= 20; }));
  fs::rename(log, moved);
  // The move is noticed within the log's path-check interval: lines sent one at a time
  // after it soon land in a new file at the old path; the rest then follow at once.
  int next = kLines / 2;
  for (; next < kLines && !fs::exists(log); ++next) {
    ann.send("PRIVMSG #chan :line " + std::to_string(next));
    const int sent = next;
    ASSERT_TRUE(eventually([&] {
      auto old = lineNumbers(moved), fresh = lineNumbers(log);
      return (!old.empty() && old.back() == sent) || (!fresh.empty() && fresh.back() == sent);
    }));
  }
  for (; next < kLines; ++next) ann.send("PRIVMSG #chan :line " + std::to_string(next));
  ASSERT_TRUE(eventually([&] {
    auto fresh = lineNumbers(log);
    return !fresh.empty() && fresh.back() == kLines - 1;
  }));

  std::vector<int> all = lineNumbers(moved), fresh = lineNumbers(log);
  EXPECT_GE(all.size(), 20u);
  EXPECT_FALSE(fresh.empty());
  all.insert(all.end(), fresh.begin(), fresh.end());
  std::vector<int> expected(kLines);
  for (int i = 0; i < kLines; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(all, expected);  // every line once, in order, split at the rename
  releaseBot(bot);
}

}  // namespace quorvel
