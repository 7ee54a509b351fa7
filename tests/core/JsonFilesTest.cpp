/*
 * Tests reading and writing JSON settings files on a real file system, each test in its own
 * temporary folder. Writes go through a specially named temporary file that is then moved over the
 * target, so the tests look at what is left behind after success, after failure and after an
 * interrupted run. The name pattern links the parts: writes must produce it, isTemporaryName must
 * recognise it, and removeStaleTemporaryFiles deletes by it unless a lock shows that the file is
 * in use.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "core/JsonFiles.h"
#include "json/Parser.h"
#include "util/Errors.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {
// Directory iteration has no defined order, so callers expecting several names sort the result
// first.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}
}  // namespace

TEST(JsonFiles, WritesOwnerOnlyWithOneNewlineAndNoTemporaryFile) {
  TempDir dir;
  fs::path file = dir.path() / "sub" / "a.json";
  // The folder "sub" does not exist yet, so write has to create it. The value 6667.0 must keep its
  // decimal part both in the text and after reading back.
  JsonFiles::write(file, json::Parser::parseObject(R"({"k":"v","n":6667.0})"));
  std::string text = JsonFiles::readBytes(file);
  EXPECT_EQ(text, "{\n  \"k\": \"v\",\n  \"n\": 6667.0\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(file.parent_path()), std::vector<std::string>{"a.json"});
  EXPECT_EQ(JsonFiles::read(file).at("n").asNumber().toString(), "6667.0");
}

TEST(JsonFiles, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  fs::path target = dir.path() / "cfg.json";
  JsonFiles::write(target, json::Object{{"old", true}});
  // Replacing a non-empty folder fails at the final move.
  fs::path blocked = dir.path() / "blocked.json";
  fs::create_directories(blocked / "inside");
  EXPECT_THROW(JsonFiles::write(blocked, json::Object{{"x", 1}}), IoError);
  // Exactly these two names means that the failed write removed its own temporary file.
  auto names = entries(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"blocked.json", "cfg.json"}));
  EXPECT_TRUE(JsonFiles::read(target).at("old").asBool());
}

TEST(JsonFiles, ReadRefusesWhatIsNotOneObject) {
  TempDir dir;
  for (const char* text : {"", "[1]", "{\"a\":", "{} {}"}) {
    fs::path f = dir.path() / "x.json";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(f, std::ios::trunc) << text;
    try {
      JsonFiles::read(f);
      ADD_FAILURE() << text;
    } catch (const IoError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid JSON in " + f.string());
      EXPECT_TRUE(e.cause());
    }
  }
  EXPECT_THROW(JsonFiles::read(dir.path() / "missing.json"), IoError);
  EXPECT_THROW(JsonFiles::read(dir.path()), IoError);
  // The byte 0xFF can never occur in UTF-8, so this file is refused although its JSON structure is
  // complete.
  std::ofstream(dir.path() / "bad.json") << "{\"a\":\"\xff\"}";
  EXPECT_THROW(JsonFiles::read(dir.path() / "bad.json"), IoError);
}

TEST(JsonFiles, ReadsOnlyRegularFilesAfterFollowingLinks) {
  TempDir dir;
  fs::path real = dir.path() / "real.json";
  JsonFiles::write(real, json::Object{{"k", 1}});
  fs::create_symlink(real, dir.path() / "link.json");
  EXPECT_EQ(JsonFiles::read(dir.path() / "link.json").at("k").asNumber().toInt64Exact(), 1);

  // A device behind a link reads as empty text, but it is not a settings file at all.
  fs::path device = dir.path() / "device.json";
  fs::create_symlink("/dev/null", device);
  // Opening a FIFO for reading normally blocks until a writer appears, so a read without a check
  // of the file type could hang here.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  for (const fs::path& special : {device, dir.path() / "fifo.json"}) {
    try {
      JsonFiles::read(special);
      ADD_FAILURE() << special;
    } catch (const IoError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot read " + special.string() + ": not a regular file");
    }
  }
}

// The form is a dot, a target name of at least one character, 19 or 20 digits, then ".tmp" in
// lower case. With only 19 digits after the dot nothing is left for the target, while one more
// digit in front makes "7" the target.
TEST(JsonFiles, TemporaryNames) {
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {".quorvel.json12345678901234567890.tmp", true},
      {".usage.json1234567890123456789.tmp", true},
      {".note77712345678901234567890.tmp", true},      // a note whose name ends in digits
      {".quorvel.json123456789012345678.tmp", false},  // 18 digits: not drawn by a write
      {".71234567890123456789.tmp", true},             // the target "7"
      {".1234567890123456789.tmp", false},             // no target name before the number
      {"quorvel.json12345678901234567890.tmp", false},
      {".quorvel.json12345678901234567890.tmp.json", false},
      {".quorvel.json12345678901234567890.TMP", false},
      {".x.tmp", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonFiles::isTemporaryName(c.name), c.temporary) << c.name;

  // Every temporary file a write creates has that form, so a crash leaves nothing the
  // clean-up does not know.
  TempDir dir;
  // The watch must exist before the first write, or creations would be missed. Non-blocking mode
  // lets the read loop below end once the queue is empty.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
  // With the dot, up to 20 digits and ".tmp" this reaches 225 characters, still under the usual
  // limit of 255 for a file name.
  const std::string longName(200, 'n');
  for (const std::string& target : {std::string("a.json"), std::string("7"), longName})
    for (int i = 0; i < 10; ++i) JsonFiles::writeText(dir.path() / target, "{}");
  std::vector<std::string> created;
  alignas(inotify_event) char buffer[65536];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      created.emplace_back(event->name);
      // Events vary in size: len counts the name with its null padding, so the next event starts
      // after the header plus len.
      p += sizeof(inotify_event) + event->len;
    }
  ::close(watch);
  // Three targets written ten times each give 30 creations.
  EXPECT_EQ(created.size(), 30u);  // renames are no creations
  std::size_t temporary = 0;
  for (const auto& name : created) temporary += JsonFiles::isTemporaryName(name);
  EXPECT_EQ(temporary, 30u);
}

TEST(JsonFiles, StaleTemporaryFilesGoButWritesUnderWayAndOthersStay) {
  TempDir dir;
  auto put = [&](const std::string& name) { std::ofstream(dir.path() / name) << "partial"; };
  put(".quorvel.json12345678901234567890.tmp");
  put(".alpha.json1000000000000000000.tmp");
  put(".notes.tmp");
  put("alpha.json");
  fs::create_directory(dir.path() / ".dir.json12345678901234567890.tmp");
  // A folder and a link with matching names must both stay, since only regular files are removed.
  fs::create_symlink(dir.path() / "alpha.json", dir.path() / ".link.json12345678901234567890.tmp");
  // A write still running in another process holds the lock on its file.
  put(".beta.json99999999999999999999.tmp");
  int held = ::open((dir.path() / ".beta.json99999999999999999999.tmp").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // An flock lock belongs to the open file description, so it also conflicts with a separate open
  // in this same process and can play the part of another one.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // The two removed are the .quorvel.json and .alpha.json leftovers.
  EXPECT_EQ(JsonFiles::removeStaleTemporaryFiles(dir.path()), 2u);
  auto names = entries(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{
                       ".beta.json99999999999999999999.tmp", ".dir.json12345678901234567890.tmp",
                       ".link.json12345678901234567890.tmp", ".notes.tmp", "alpha.json"}));
  ::close(held);
  // Closing the descriptor released the lock, so the .beta.json file now counts as stale.
  EXPECT_EQ(JsonFiles::removeStaleTemporaryFiles(dir.path()), 1u);
  // A missing folder is no error and simply counts zero.
  EXPECT_EQ(JsonFiles::removeStaleTemporaryFiles(dir.path() / "missing"), 0u);
}
