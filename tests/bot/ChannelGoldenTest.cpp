// Golden files of what a bot writes and keeps for a channel: a fixed flood of joins, parts,
// nickname and mode changes, quits, lines and NAMES batches through a real client against a
// scripted server gives a channel log, a member list and a history whose bytes must match the
// files in tests/bot/golden; so do the histories rebuilt from fixed channel logs.
// QUORVEL_UPDATE_GOLDEN=1 writes the files instead of comparing (only to record a change that
// is meant).

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "FakeBotHost.h"
#include "FakeConversationHost.h"
#include "ScriptedIrcServer.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "bot/ChannelHistory.h"
#include "bot/Quorvel.h"
#include "json/Parser.h"

using namespace quorvel;
using quorvel::test::ScriptedIrcServer;
namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

namespace {

const fs::path kGolden = fs::path(QUORVEL_SOURCE_DIR) / "tests" / "bot" / "golden";

void compareWithGolden(const std::string& name, const std::string& actual) {
  const fs::path file = kGolden / name;
  if (const char* update = std::getenv("QUORVEL_UPDATE_GOLDEN"); update && *update == '1') {
    fs::create_directories(kGolden);
    std::ofstream(file, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(fs::exists(file)) << file;
  const std::string expected = slurp(file);
  if (expected == actual) return;
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  std::size_t from = expected.rfind('\n', at == 0 ? 0 : at - 1);
  from = from == std::string::npos ? 0 : from + 1;
  ADD_FAILURE() << name << " differs from byte " << at
                << ":\nexpected: " << expected.substr(from, 200)
                << "\nactual:   " << actual.substr(from, 200);
}

/// The text with every "[HH:mm:ss yyyy-MM-dd] " time prefix and every history timestamp
/// replaced by fixed text, so that two runs compare byte for byte.
std::string withoutTimes(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (line.size() >= 22 && line[0] == '[' && line[20] == ']') line = "[time]" + line.substr(21);
    for (std::size_t at = line.find("\"timestamp\":"); at != std::string::npos;
         at = line.find("\"timestamp\":", at + 1)) {
      std::size_t digits = at + 12, stop = digits;
      while (stop < line.size() &&
             (std::isdigit(static_cast<unsigned char>(line[stop])) || line[stop] == ' '))
        ++stop;
      line.replace(digits, stop - digits, "0");
    }
    out += line + "\n";
  }
  return out;
}

/// The history entries one per line: id, sender, body (JSON texts) and timestamp, then the
/// flags of the day.
std::string historyText(const json::Object& snapshot, bool times) {
  std::string out;
  for (const auto& e : snapshot.at("messages").asArray()) {
    const json::Object& o = e.asObject();
    out += o.at("id").dump() + " " + o.at("sender").dump() + " " + o.at("body").dump();
    out += times ? " " + o.at("timestamp").dump() : "";
    out += "\n";
  }
  out += "truncated " + snapshot.at("historyTruncated").dump() + "\n";
  if (const json::Value* error = snapshot.find("historyError"))
    out += "error " + error->dump() + "\n";
  return out;
}

std::string memberText(const irc::Channel& channel) {
  std::string out = channel.name + (channel.complete ? " complete" : " partial") + "\n";
  for (const auto& m : channel.members) {
    out += m.nickname + " " + m.user + "@" + m.host + " ";
    for (const auto& mode : m.modes) out += mode.mode;
    out += "\n";
  }
  return out;
}

/// The flood the server sends once the bot is in: every kind of event that changes a member
/// list, and lines that the member counts decide.
std::vector<std::string> flood() {
  std::vector<std::string> f = {
      ":kestrel!k@bot.example JOIN #Room",
      ":srv 353 kestrel = #Room :kestrel @ann +bob",
      ":srv 353 kestrel = #Room :@+carol dave!d@dave.example troll",
      ":srv 366 kestrel #Room :End of NAMES list",
      ":ann!a@ann.example PRIVMSG #Room :hello all",
      ":troll!t@troll.example PRIVMSG #Room :spam spam",
      ":bob!b@bob.example PRIVMSG #Room :kestrel: are you there?",
      ":kestrel!k@bot.example PRIVMSG #Room :my own line",
      ":eve!e@eve.example JOIN #Room",
      ":EVE!e@eve.example JOIN #room",  // already a member, by another spelling
      ":eve!e@eve.example PRIVMSG #Room :anyone know the time?",
      ":srv MODE #Room +o-v+v eve bob dave",
      ":x[1]!x@x.example JOIN #Room",
      ":X{1}!x@x.example PRIVMSG #Room :the same nickname, folded",
      ":X{1}!x@x.example PART #Room :bye",
      ":dave!d@dave.example NICK :David",
      ":David!d@dave.example PRIVMSG #Room :renamed",
      ":carol!c@carol.example QUIT :gone",
      ":ann!a@ann.example KICK #Room bob :out",
      ":stranger!s@s.example PRIVMSG #Room :not a member",
  };
  for (int i = 0; i < 40; ++i) {
    std::string nick = "user" + std::to_string(i);
    f.push_back(":" + nick + "!u" + std::to_string(i) + "@host" + std::to_string(i % 3) +
                ".example JOIN #Room");
    if (i % 3 == 0)
      f.push_back(":" + nick + "!u@h PRIVMSG #Room :line " + std::to_string(i) + " from " + nick);
    if (i % 4 == 1) f.push_back(":user" + std::to_string(i - 1) + "!u@h PART #Room");
    if (i % 7 == 2) f.push_back(":srv MODE #Room +v " + nick);
  }
  // A fresh member list replaces the one built from the events.
  f.push_back(":srv 353 kestrel = #Room :@kestrel ann David!d@dave.example +user5 troll");
  f.push_back(":srv 353 kestrel = #Room :~zoe!z@zoe.example Eve");
  f.push_back(":srv 366 kestrel #Room :End of NAMES list");
  f.push_back(":ann!a@ann.example PRIVMSG #Room :after the names");
  f.push_back(":zoe!z@zoe.example PRIVMSG #Room :is there anybody?");
  for (const char* nick : {"ann", "David", "user5", "Eve"})
    f.push_back(std::string(":") + nick + "!x@y PART #Room");
  f.push_back(":zoe!z@zoe.example PRIVMSG #Room :just the two of us, kestrel");
  f.push_back(":zed!z@zed.example JOIN #Room");
  f.push_back(":zed!z@zed.example PRIVMSG #Room :end of flood");
  return f;
}

}  // namespace

TEST(ChannelGolden, AFloodLogsAndKeepsWhatTheGoldenFilesHold) {
  ScriptedIrcServer server(
      "PREFIX=(qov)~@+ CHANTYPES=#& CHANMODES=beI,k,l,imnpst CASEMAPPING=rfc1459");
  TempDir dir;
  FakeBotHost host(dir.path() / "logs");
  auto settings = std::make_shared<json::SharedObject>(json::Parser::parseObject(
      R"({"server":"127.0.0.1","nickname":"kestrel","gptEnabled":false,"ignore":["troll","zed"],"port":)" +
      std::to_string(server.port()) + "}"));
  auto bot = std::make_shared<Quorvel>("kestrel", settings, host);
  bot->start();
  ASSERT_TRUE(server.waitForRegistrations(1));
  for (const auto& line : flood()) server.send(line);

  const fs::path log = dir.path() / "logs" / "kestrel" / "#Room.log";
  ASSERT_TRUE(
      eventually([&] { return slurp(log).find("zed: end of flood\n") != std::string::npos; }));
  compareWithGolden("flood-channel.log", withoutTimes(slurp(log)));
  auto channel = bot->client()->channel("#room");
  ASSERT_TRUE(channel);
  compareWithGolden("flood-members.txt", memberText(*channel));
  json::Object live = bot->files().historySnapshot("#Room");
  compareWithGolden("flood-history.txt", historyText(live, false));

  // The same history, rebuilt from the log by the next start of the bot (new ids from 1).
  FakeConversationHost fresh;
  fs::create_directories(fresh.folder());
  fs::copy_file(log, fresh.folder() / "#Room.log");
  ChannelHistory rebuilt(fresh);
  compareWithGolden("flood-history-rebuilt.txt", historyText(rebuilt.snapshot("#Room"), false));
  bot->detach();
}

namespace {

/// 23:30 on 2026-01-31, local time.
SysClock::time_point lateOnTheDay() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 30;
  tm.tm_isdst = -1;
  return SysClock::from_time_t(std::mktime(&tm));
}

/// Runs the test body in the UTC time zone, so that times of plain lines read the same on
/// every machine.
class UtcZone {
 public:
  UtcZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

std::string stampAt(int second, const char* date = "2026-01-31") {
  char out[32];
  std::snprintf(out, sizeof out, "[%02d:%02d:%02d %s] ", second / 3600 % 24, second / 60 % 60,
                second % 60, date);
  return out;
}

std::string record(const std::string& sender, const std::string& body, long long stamp) {
  return "(CHANNEL HISTORY) " +
         json::Value(
             json::Object{{"sender", sender}, {"id", 7}, {"body", body}, {"timestamp", stamp}})
             .dump();
}

/// A channel log of every kind of line the rebuild meets: other days, plain lines of older
/// versions with their continuations, skipped kinds, then history records (written, odd,
/// corrupt) and plain lines after them.
std::string mixedLog() {
  std::string t;
  t += stampAt(60, "2026-01-30") + "(U=3) old: yesterday\n";
  t += stampAt(61) + "(U=3 U?) ann: hi there?\n";
  t += "a continuation of ann's line\r\n";
  t += stampAt(62) + "(IGNORED) troll: spam\n";
  t += stampAt(63) + "kestrel: hello ann\n";
  t += stampAt(64) + "(OQ) answering open question from ann\n";
  t += "dropped continuation\n";
  t += stampAt(65) + "(BOT) kestrel: own line\n";
  t += stampAt(66) + "(U=3) a b: sender with a space\n";
  t += stampAt(67) + "(U=2 U2 no closing paren\n";
  t += stampAt(68) + "no colon here\n";
  t += stampAt(69) + ": empty sender\n";
  t += "[25:00:00 2026-01-31] (U=1) late: unreadable time\n";
  t += stampAt(70, "2026-02-01") + "(U=1) future: tomorrow\n";
  t += stampAt(71) + "(U=4) bob: caf\xc3\xa9 and a bad byte \xff here\n";
  t += stampAt(80) + record("ann", "first record", 1769817680000);
  t += "\n" + stampAt(81) + "(U=4) bob: plain line after a record\n";
  t += "continuation after a record\n";
  t += stampAt(82) +
       record("bob", "quote \" slash \\ tab \t nl \n e\xcc\x81 \xf0\x9f\x98\x80", 1769817682000) +
       "\n";
  t += stampAt(83) +
       "(CHANNEL HISTORY) { \"timestamp\" : 1769817683000 , \"body\":\"\\u00e9\\ud83d\\ude00\\/\", "
       "\"sender\":\"c\" }\n";
  t += stampAt(84) + "(CHANNEL HISTORY) {\"sender\":\"d\",\"body\":\"no stamp\"}\n";
  t += stampAt(85) + "(CHANNEL HISTORY) {\"sender\":\"e\",\"body\":\"broken\n";
  t += stampAt(86) + "(CHANNEL HISTORY) {\"sender\":\"f\",\"body\":\"float\",\"timestamp\":1.5}\n";
  t += stampAt(87) + "(CHANNEL HISTORY) {\"sender\":\"g\",\"body\":\"big\",\"timestamp\":1e3}\n";
  t += stampAt(88) +
       "(CHANNEL HISTORY) {\"sender\":\"h\",\"body\":\"dup\",\"body\":\"twice\",\"timestamp\":5}\n";
  t += stampAt(89) + "(CHANNEL HISTORY) {\"sender\":\"i\",\"body\":7,\"timestamp\":5}\n";
  t += stampAt(90, "2026-01-30") + record("old", "a record of yesterday", 1);
  t += "\n" + stampAt(91) + record("ann", "last record", 1769817691000) + "\r\n";
  t += stampAt(92) + record("ann", "no line feed at the end", 1769817692000);
  return t;
}

/// A log of about 20 MiB over two days: long and short lines, records and corrupt records,
/// a run of plain lines before the first record of the day, so that the rebuild reads only
/// its tail and keeps the last entries.
std::string bigLog() {
  std::string t;
  t.reserve(21u << 20);
  std::uint64_t seed = 12345;
  auto random = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  for (std::size_t i = 0; t.size() < (6u << 20); ++i)
    t += stampAt(static_cast<int>(i % 86400), "2026-01-30") + "(U=2) old" + std::to_string(i % 7) +
         ": yesterday's line " + std::to_string(i) + "\n";
  for (int i = 0; i < 3000; ++i)
    t += stampAt(i) + "(U=5) early" + std::to_string(i % 5) + ": plain line " + std::to_string(i) +
         "\n";
  for (std::size_t i = 0; t.size() < (20u << 20); ++i) {
    int second = 3000 + static_cast<int>(i / 4 % 80000);
    std::uint32_t r = random();
    std::string body = "entry " + std::to_string(i) + " " + std::string(r % 200, 'x');
    if (r % 97 == 0) body += "\n\t\"quoted\" \xc3\xa9";
    if (r % 89 == 0) {
      t += stampAt(second) + "(CHANNEL HISTORY) {\"sender\":\"bad\",\"body\":\"cut short\n";
    } else if (r % 997 == 0) {
      t += std::string(70000, 'y') + "\n";  // a continuation line longer than a read chunk
    } else if (r % 2 == 0) {
      t += stampAt(second) + "(U=5) u" + std::to_string(r % 11) + ": " + body + "\n";
    } else {
      t += stampAt(second) +
           record("u" + std::to_string(r % 11), body, 1769800000000LL + second * 1000LL) + "\n";
    }
  }
  return t;
}

/// The count, flags, first and last entries and a digest of all entries of a history.
std::string summary(const json::Object& snapshot) {
  const std::size_t count = snapshot.at("messages").asArray().size();
  const std::string all = historyText(snapshot, true);
  std::uint64_t digest = 14695981039346656037ULL;
  for (unsigned char c : all) digest = (digest ^ c) * 1099511628211ULL;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    lines.push_back(all.substr(at, end - at + 1));
    at = end + 1;
  }
  std::string out =
      "entries " + std::to_string(count) + "\ndigest " + std::to_string(digest) + "\n";
  for (std::size_t n = 0; n < lines.size(); ++n)
    if (n < 3 || n >= count || n + 3 >= count) out += lines[n];
  return out;
}

}  // namespace

TEST(ChannelGolden, HistoriesRebuiltFromFixedLogsMatchTheGoldenFiles) {
  UtcZone utc;
  const auto now = lateOnTheDay();
  const ChannelHistory::Now clock = [now] { return now; };
  // The plain lines count: the history object starts after they were written.
  {
    FakeConversationHost host;
    fs::create_directories(host.folder());
    std::ofstream(host.folder() / "#mixed.log", std::ios::binary) << mixedLog();
    ChannelHistory history(host, clock);
    compareWithGolden("rebuild-mixed.txt", historyText(history.snapshot("#mixed"), true));
  }
  {
    FakeConversationHost host;
    fs::create_directories(host.folder());
    std::ofstream(host.folder() / "#big.log", std::ios::binary) << bigLog();
    ChannelHistory history(host, clock);
    history.record("#other", "ann", "ids are shared by the channels");
    compareWithGolden("rebuild-big.txt", summary(history.snapshot("#big")));
  }
}
