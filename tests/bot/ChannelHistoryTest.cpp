/*
 * Checks how a channel's history of the day is recorded, rebuilt from its log file and kept within
 * its limits. The usual path is to write a log into the fake host's folder, build a ChannelHistory
 * over that host, and compare what snapshot returns with the expected entries, ids and flags. The
 * fake host also collects appended log lines and reported failures, so a test can tell a line that
 * is skipped quietly from one that is reported. The log must be in place before the first record
 * or snapshot of its channel, because that call rebuilds the day. Most tests run on a settable
 * clock that starts at noon.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "FakeConversationHost.h"
#include "bot/ChannelHistory.h"
#include "json/Parser.h"

using namespace quorvel;
namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

namespace {

/// Today (local) at the given time of day, plus a number of days.
SysClock::time_point todayAt(int hour, int minute, int second, int plusDays = 0) {
  std::time_t t = SysClock::to_time_t(SysClock::now());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The day may run past the end of the month here, for example 31 + 1; mktime normalises it into
  // the next month.
  tm.tm_mday += plusDays;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out whether daylight saving time applies on the target day,
  // which may differ from today.
  tm.tm_isdst = -1;
  return SysClock::from_time_t(std::mktime(&tm));
}

// The time prefix of a log line. The space after the bracket belongs to it, so callers append the
// tag or sender directly.
std::string stamp(SysClock::time_point when) {
  return "[" + quorvel::Clock::logTimestamp(when) + "] ";
}

class ChannelHistoryTest : public ::testing::Test {
 protected:
  ChannelHistoryTest() { fs::create_directories(bot.folder()); }
  // Replaces any earlier log of the channel, which lets a loop reuse one name. Binary mode keeps
  // carriage returns and malformed bytes exactly as the test gives them.
  void writeLog(const std::string& channel, const std::string& text) {
    std::ofstream(bot.folder() / (channel + ".log"), std::ios::binary) << text;
  }
  std::string readLog(const std::string& channel) {
    std::ifstream in(bot.folder() / (channel + ".log"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Flattens a snapshot to "sender: body" texts in entry order. A body may hold line feeds, so one
  // string can stand for several lines of the log.
  static std::vector<std::string> lines(const json::Object& snapshot) {
    std::vector<std::string> out;
    for (const auto& e : snapshot.at("messages").asArray())
      out.push_back(e.asObject().at("sender").asString() + ": " +
                    e.asObject().at("body").asString());
    return out;
  }

  FakeConversationHost bot;
  // Noon leaves room on both sides: plain lines stamped earlier today count as written before the
  // start, while those at 12:00 or later do not.
  SysClock::time_point now = todayAt(12, 0, 0);
  // Reads the field at each call instead of capturing its value, so a test that assigns now moves
  // the time of a history that already exists.
  ChannelHistory::Now clock = [this] { return now; };
};

}  // namespace

TEST_F(ChannelHistoryTest, RecordsAreLoggedAndRestoredAfterARestart) {
  {
    ChannelHistory history(bot);
    history.record("#Chan", "ann", "hi \"there\"\nsecond line");
    // Another spelling of the same channel: the entry joins the same day, and the snapshot under a
    // third spelling finds both.
    history.record("#chan", "kestrel", "hello");
    json::Object snap = history.snapshot("#CHAN");
    EXPECT_EQ(lines(snap),
              (std::vector<std::string>{"ann: hi \"there\"\nsecond line", "kestrel: hello"}));
    EXPECT_EQ(snap.at("historyDate").asString(), quorvel::Clock::localDate(SysClock::now()));
    EXPECT_FALSE(snap.at("historyTruncated").asBool());
    EXPECT_FALSE(snap.contains("historyError"));
    auto first = snap.at("messages").asArray()[0].asObject();
    // The order of the keys is checked too, since the log record below is expected to begin with
    // sender and then id.
    EXPECT_EQ(first.keys(), (std::vector<std::string>{"sender", "id", "body", "timestamp"}));
    EXPECT_EQ(first.at("id"), json::Value(1));
  }
  // Two spellings of one channel share the day but log to their own files.
  auto appends = bot.appends();
  ASSERT_EQ(appends.size(), 2u);
  EXPECT_EQ(appends[0].first, "#Chan.log");
  EXPECT_EQ(appends[1].first, "#chan.log");
  EXPECT_TRUE(
      Text::startsWith(appends[0].second, "(CHANNEL HISTORY) {\"sender\":\"ann\",\"id\":1,"));

  // Only "#Chan.log" is read for this spelling, so the "hello" that went to "#chan.log" does not
  // come back.
  ChannelHistory restarted(bot);
  restarted.record("#x", "z", "z");  // ids keep rising from the new object's own count
  json::Object snap = restarted.snapshot("#Chan");
  EXPECT_EQ(lines(snap), (std::vector<std::string>{"ann: hi \"there\"\nsecond line"}));
  // The log line says id 1, but a restored entry is numbered afresh: the record in "#x" took 1, so
  // this one gets 2.
  EXPECT_EQ(snap.at("messages").asArray()[0].asObject().at("id"), json::Value(2));
  EXPECT_TRUE(bot.failures().empty());
}

TEST_F(ChannelHistoryTest, PlainLinesOfTodayBeforeTheStartAreRestored) {
  auto at = [](int h, int m) { return stamp(todayAt(h, m, 0)); };
  std::string yesterday = stamp(todayAt(10, 0, 0, -1));
  // A line counts if a sender without spaces stands before the first ": ", after an optional
  // closed tag. "(@B) bob: tags: and colons" thus splits after bob, while "two words", the
  // unclosed paren and the empty sender are skipped. The "(OQ)" line has no such colon, and the
  // line after it goes with it instead of joining kestrel's. The carriage return after "hi" is
  // dropped. The last line is stamped exactly at the start time and is left out, so the limit is
  // exclusive.
  writeLog("#c", yesterday + "(U=2 U2) old: from yesterday\n" + "continuation of yesterday\n" +
                     at(10, 0) + "(U=2 U2) ann: hi\r\n" + "second line of ann\n" + at(10, 1) +
                     "(IGNORED) troll: spam\n" + at(10, 2) + "kestrel: hello ann\n" + at(10, 3) +
                     "(OQ) answering open question from ann\n" + "dropped continuation\n" +
                     at(10, 4) + "(BOT) kestrel joined\n" + at(10, 5) +
                     "(U=3) two words: skipped\n" + at(10, 6) + "(no closing paren: x\n" +
                     at(10, 7) + ": no sender\n" + at(10, 8) + "(@B) bob: tags: and colons\n" +
                     at(12, 0) + "(U=2) late: written after the start\n");
  ChannelHistory history(bot, clock);
  json::Object snap = history.snapshot("#c");
  EXPECT_EQ(lines(snap), (std::vector<std::string>{"ann: hi\nsecond line of ann", "troll: spam",
                                                   "kestrel: hello ann", "bob: tags: and colons"}));
  auto first = snap.at("messages").asArray()[0].asObject();
  // A plain line has only its prefix to date it, so the whole second is turned into milliseconds.
  EXPECT_EQ(first.at("timestamp"),
            json::Value(static_cast<std::int64_t>(SysClock::to_time_t(todayAt(10, 0, 0))) * 1000));
  EXPECT_FALSE(snap.at("historyTruncated").asBool());
  EXPECT_TRUE(bot.failures().empty());
}

TEST_F(ChannelHistoryTest, HistoryRecordsReplaceThePlainLinesOfTheDay) {
  std::string t = stamp(todayAt(9, 0, 0));
  // From the first record on, plain lines no longer count: "ann: one" appears once although it is
  // logged in both forms, and the unstamped line is not joined to the record. The three damaged
  // lines are the one cut within its body, the one with a number as body and the one with hour 99;
  // reading goes on after them to bob's "three".
  writeLog("#c", t + "(U=2) early: plain before the records\n" + t +
                     "(CHANNEL HISTORY) {\"id\":77,\"sender\":\"ann\",\"body\":\"one\","
                     "\"timestamp\":5}\n" +
                     "not a continuation\n" + t + "(U=2) ann: one\n" + t +
                     "(CHANNEL HISTORY) {\"sender\":\"ann\",\"body\":\"tw\n" +  // cut by a crash
                     t + "(CHANNEL HISTORY) {\"sender\":\"bob\",\"body\":7,\"timestamp\":6}\n" +
                     "[99:00:00 2024-01-01] (CHANNEL HISTORY) {}\n" + t +
                     "(CHANNEL HISTORY) {\"sender\":\"bob\",\"body\":\"three\","
                     "\"timestamp\":7}\n");
  ChannelHistory history(bot, clock);
  json::Object snap = history.snapshot("#c");
  EXPECT_EQ(lines(snap), (std::vector<std::string>{"early: plain before the records", "ann: one",
                                                   "bob: three"}));
  auto messages = snap.at("messages").asArray();
  // The plain line took id 1, so the record gets 2 and its logged 77 is ignored. Its timestamp of
  // 5, however, is taken from the JSON and not from the 09:00 prefix.
  EXPECT_EQ(messages[1].asObject().at("id"), json::Value(2));
  EXPECT_EQ(messages[1].asObject().at("timestamp"), json::Value(5));
  EXPECT_FALSE(snap.contains("historyError"));
  EXPECT_EQ(bot.failures().size(), 3u);  // each damaged line is skipped and logged
}

TEST_F(ChannelHistoryTest, TheDayKeeps10000Entries) {
  ChannelHistory history(bot, clock);
  // Bodies run from "0" to "10000", one more than fits, so the oldest is dropped and "1" becomes
  // the first.
  for (int i = 0; i < 10001; ++i) history.record("#c", "u", std::to_string(i));
  json::Object snap = history.snapshot("#c");
  auto messages = snap.at("messages").asArray();
  ASSERT_EQ(messages.size(), 10000u);
  EXPECT_EQ(messages[0].asObject().at("body").asString(), "1");
  EXPECT_TRUE(snap.at("historyTruncated").asBool());
}

TEST_F(ChannelHistoryTest, ALongLogIsReadFromItsLast16MiB) {
  std::string t = stamp(todayAt(9, 0, 0));
  auto record = [&](const std::string& body) {
    return t + "(CHANNEL HISTORY) {\"sender\":\"ann\",\"body\":\"" + body + "\",\"timestamp\":1}\n";
  };
  // Yesterday's lines add bulk without entries, so whatever the snapshot holds must come from the
  // head, ghost or tail records.
  std::string filler = stamp(todayAt(9, 0, 0, -1)) + "(U=2) ann: " + std::string(200, 'f') + "\n";
  // The last 16 MiB start exactly at a record that ends a partial line: it must not count.
  std::string ghost = record("ghost");
  std::string tail = record("tail");
  std::string text = record("head") + "partial " + ghost;
  // What must follow the ghost so that ghost and rest together fill the tail exactly, which puts
  // the cut on the ghost's first byte. Read from there it looks like a whole valid record, though
  // in the file it ends a line that starts with "partial ".
  std::size_t keep = static_cast<std::size_t>(ChannelHistory::maxLogTail) - ghost.size();
  std::string rest;
  while (rest.size() + filler.size() + tail.size() <= keep) rest += filler;
  // The run of x makes up the bytes that no whole filler line fits into. Having no time prefix, it
  // continues yesterday's line and gives no entry.
  rest += std::string(keep - rest.size() - tail.size() - 1, 'x') + "\n" + tail;
  text += rest;
  // Padding goes in front of the text, so it lengthens the file without moving the cut, which is
  // measured from the end.
  std::string padding;
  while (text.size() + padding.size() < 20u * 1024 * 1024) padding += filler;
  writeLog("#c", padding + text);

  ChannelHistory history(bot, clock);
  json::Object snap = history.snapshot("#c");
  EXPECT_EQ(lines(snap), std::vector<std::string>{"ann: tail"});
  // One entry is far below the day's limit, so the flag here comes from the part of the log that
  // was not read.
  EXPECT_TRUE(snap.at("historyTruncated").asBool());
  EXPECT_TRUE(bot.failures().empty());
}

TEST_F(ChannelHistoryTest, UnsafeOrUnusableLogsKeepTheDayInMemory) {
  struct Case {
    std::string channel;
    std::function<void(const fs::path&)> prepare;
    std::string error;
  };
  fs::path outside = bot.folder().parent_path() / "outside.log";
  // This line is valid and from today, so following the link would show up as an extra "x: secret"
  // entry.
  std::ofstream(outside) << stamp(todayAt(9, 0, 0)) << "(U=2) x: secret\n";
  std::vector<Case> cases = {
      {"#link", [&](const fs::path& f) { fs::create_symlink(outside, f / "#link.log"); },
       "Unsafe channel log path"},
      {"#a/b", [](const fs::path&) {}, "Unsafe channel log path"},
      {"#dir", [](const fs::path& f) { fs::create_directory(f / "#dir.log"); },
       "Channel log is not a regular file"},
  };
  ChannelHistory history(bot, clock);
  for (const auto& c : cases) {
    c.prepare(bot.folder());
    // Recording comes first, so the failed rebuild must not lose the new entry.
    history.record(c.channel, "ann", "kept");
    json::Object snap = history.snapshot(c.channel);
    EXPECT_EQ(snap.at("historyError").asString(), "Unable to restore channel history: " + c.error)
        << c.channel;
    EXPECT_EQ(lines(snap), std::vector<std::string>{"ann: kept"}) << c.channel;
  }
  EXPECT_TRUE(bot.appends().empty());
  // One failure for each of the three channels, although both record and snapshot touched the
  // unusable log.
  EXPECT_EQ(bot.failures().size(), 3u);
}

TEST_F(ChannelHistoryTest, AMissingLogFolderFailsTheDayUntilTheNextOne) {
  fs::remove_all(bot.folder());
  ChannelHistory history(bot, clock);
  history.record("#c", "ann", "first");
  json::Object snap = history.snapshot("#c");
  EXPECT_TRUE(
      Text::startsWith(snap.at("historyError").asString(), "Unable to restore channel history: "));
  EXPECT_EQ(lines(snap), std::vector<std::string>{"ann: first"});
  EXPECT_TRUE(bot.appends().empty());

  fs::create_directories(bot.folder());
  // The folder is back, but the day has already failed, so the entry stays in memory and nothing
  // is appended.
  history.record("#c", "ann", "same day");
  EXPECT_TRUE(bot.appends().empty());

  now = todayAt(0, 0, 1, 1);  // midnight passed: a new day, rebuilt from the log
  history.record("#c", "ann", "next day");
  snap = history.snapshot("#c");
  EXPECT_EQ(lines(snap), std::vector<std::string>{"ann: next day"});
  EXPECT_FALSE(snap.contains("historyError"));
  EXPECT_EQ(snap.at("historyDate").asString(), quorvel::Clock::localDate(now));
  // Only the entry after midnight reached the log; those of the failed day are not written
  // afterwards.
  EXPECT_EQ(bot.appends().size(), 1u);
}

TEST_F(ChannelHistoryTest, HistoryRecordsOfEveryShapeRestoreAsTheJsonSays) {
  // A timestamp is judged by its value, not its spelling: 1.2e1 is the whole number 12 and is
  // accepted, while 1.5 has a fraction and 99999999999999999999 exceeds 64 bits. Key order,
  // spaces, unknown keys and an id of any type do not matter. A lone half of a surrogate pair or
  // text after the closing brace spoils the whole line.
  struct Case {
    const char* json;
    const char* restored;  // "sender: body @timestamp", or nullptr when the line is skipped
  } cases[] = {
      {R"({"sender":"ann","id":1,"body":"plain","timestamp":5})", "ann: plain @5"},
      {R"({"timestamp":6,"body":"any order","sender":"bob"})", "bob: any order @6"},
      {R"( { "sender" : "ann" , "body" : "spaced" , "timestamp" : 7 } )", "ann: spaced @7"},
      {R"({"sender":"ann","body":"quote \" slash \\ \/ tab\t line\nend","timestamp":8})",
       "ann: quote \" slash \\ / tab\t line\nend @8"},
      {R"({"sender":"caf\u00e9","body":"smile \ud83d\ude00 caf\u00C9","timestamp":9})",
       "caf\xc3\xa9: smile \xf0\x9f\x98\x80 caf\xc3\x89 @9"},
      {R"({"sender":"ann","body":"utf-8 as is: caf)"
       "\xc3\xa9"
       R"(","timestamp":-10})",
       "ann: utf-8 as is: caf\xc3\xa9 @-10"},
      {R"({"sender":"ann","id":{"nested":[1,2]},"body":"odd id","timestamp":11})",
       "ann: odd id @11"},
      {R"({"sender":"ann","body":"exponent","timestamp":1.2e1})", "ann: exponent @12"},
      {R"({"sender":"ann","body":"extra key","timestamp":13,"more":true})", "ann: extra key @13"},
      {R"({"sender":"ann","body":"fraction","timestamp":1.5})", nullptr},
      {R"({"sender":"ann","body":"huge","timestamp":99999999999999999999})", nullptr},
      {R"({"sender":"ann","body":"lone \udc00","timestamp":14})", nullptr},
      {R"({"sender":"ann","body":"no stamp"})", nullptr},
      {R"({"sender":"ann","body":"trailing","timestamp":15} x)", nullptr},
      {R"({"sender":null,"body":"null sender","timestamp":16})", nullptr},
  };
  const std::string t = stamp(todayAt(9, 0, 0));
  for (const auto& c : cases) {
    // A host of its own for each case keeps the failure count to that one line.
    FakeConversationHost host;
    fs::create_directories(host.folder());
    std::ofstream(host.folder() / "#c.log", std::ios::binary)
        << t + "(CHANNEL HISTORY) " + c.json + "\n";
    ChannelHistory history(host, clock);
    auto messages = history.snapshot("#c").at("messages").asArray();
    if (!c.restored) {
      EXPECT_TRUE(messages.empty()) << c.json;
      EXPECT_EQ(host.failures().size(), 1u) << c.json;
      continue;
    }
    ASSERT_EQ(messages.size(), 1u) << c.json;
    const json::Object& e = messages[0].asObject();
    EXPECT_EQ(e.at("sender").asString() + ": " + e.at("body").asString() + " @" +
                  e.at("timestamp").dump(),
              c.restored)
        << c.json;
    EXPECT_TRUE(host.failures().empty()) << c.json;
  }
}

TEST_F(ChannelHistoryTest, ARebuildOfMoreThanADayLimitKeepsTheLastLinesWithTheirIds) {
  std::string text;
  for (int i = 0; i < 10005; ++i) {
    int s = i % 3600;
    text += stamp(todayAt(10, s / 60, s % 60)) + "(U=2) ann: line " + std::to_string(i) + "\n";
    if (i == 10002) text += "with a continuation\n";
  }
  text += "\xff broken bytes\n";  // a continuation with malformed UTF-8, repaired
  writeLog("#c", text);
  ChannelHistory history(bot, clock);
  json::Object snap = history.snapshot("#c");
  auto messages = snap.at("messages").asArray();
  ASSERT_EQ(messages.size(), 10000u);
  EXPECT_TRUE(snap.at("historyTruncated").asBool());
  EXPECT_EQ(messages.front().asObject().at("body").asString(), "line 5");
  EXPECT_EQ(messages.front().asObject().at("id"), json::Value(6));
  EXPECT_EQ(messages[9997].asObject().at("body").asString(), "line 10002\nwith a continuation");
  EXPECT_EQ(messages.back().asObject().at("body").asString(),
            "line 10004\n\xef\xbf\xbd broken bytes");
  EXPECT_EQ(messages.back().asObject().at("id"), json::Value(10005));
  // 10004 % 3600 is 2804 seconds, so the last line is stamped 10:46:44.
  EXPECT_EQ(messages.back().asObject().at("timestamp"),
            json::Value(static_cast<std::int64_t>(
                            SysClock::to_time_t(todayAt(10, 10004 % 3600 / 60, 10004 % 60))) *
                        1000));
  history.record("#c", "bob", "new");
  EXPECT_EQ(history.snapshot("#c").at("messages").asArray().back().asObject().at("id"),
            json::Value(10006));
}

// Where the last 16 MiB of a log begin decides which line is partial and dropped.
TEST_F(ChannelHistoryTest, TheTailStartsAfterTheFirstLineFeedAtItsCut) {
  const std::string line = stamp(todayAt(9, 0, 0)) + "(U=2) ann: hi\n";
  const std::string three = line + line + line;
  const std::int64_t junk = 1000;  // the first line's length, its line feed included
  struct Case {
    const char* name;
    std::int64_t cut;  // where the last 16 MiB begin
    std::size_t entries;
    bool truncated;
  };
  // The reader drops everything up to the first line feed at or after the cut. At 999 that is the
  // junk line's own feed, so all three lines survive. At 1000 the cut falls on the start of a
  // whole line, which is dropped as if it were partial, leaving two. With a cut of 0 the file fits
  // entirely and nothing is dropped.
  const Case cases[] = {
      {"exactly 16 MiB", 0, 3, false},
      {"cut inside the first line", 500, 3, true},
      {"cut at its line feed", junk - 1, 3, true},
      {"cut just after it", junk, 2, true},
      {"cut inside the second line", junk + static_cast<std::int64_t>(line.size()) + 3, 1, true},
  };
  for (const auto& c : cases) {
    // The first line, three lines, and a continuation of the last one that sets the size.
    std::string text(static_cast<std::size_t>(junk - 1), 'j');
    text += "\n" + three;
    // Sizes the file to the tail limit plus the cut, with one byte set aside for the line feed.
    // The run of c joins the third line's body, so it does not change the number of entries.
    text +=
        std::string(static_cast<std::size_t>(ChannelHistory::maxLogTail + c.cut) - text.size() - 1,
                    'c') +
        "\n";
    writeLog("#cut", text);
    ChannelHistory history(bot, clock);
    json::Object snap = history.snapshot("#cut");
    EXPECT_EQ(snap.at("messages").asArray().size(), c.entries) << c.name;
    EXPECT_EQ(snap.at("historyTruncated").asBool(), c.truncated) << c.name;
  }
  // Logs with no stamped line, down to an empty file, give an empty history.
  for (const char* text : {"", "\n", "\n\n", "no line feed"}) {
    writeLog("#tiny", text);
    ChannelHistory history(bot, clock);
    EXPECT_TRUE(history.snapshot("#tiny").at("messages").asArray().empty()) << text;
  }
  // The end of the file closes a line as well as a line feed does, so the entry still counts.
  writeLog("#one", line.substr(0, line.size() - 1));  // the last line without its line feed
  ChannelHistory history(bot, clock);
  EXPECT_EQ(lines(history.snapshot("#one")), std::vector<std::string>{"ann: hi"});
}
