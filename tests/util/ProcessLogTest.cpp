/*
 * Exercises ProcessLog against real files: line format, containment in the log folder,
 * permissions, redaction, and files moved or removed while in use. ProcessLog is called without an
 * object, so its folder and check interval are shared by the whole process. The fixture points the
 * folder into a fresh TempDir before each test and puts the default interval back afterwards.
 * Tests then append lines and read the files back, mostly cutting off the 22-character stamp
 * before they compare.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TestFiles.h"
#include "util/Errors.h"
#include "util/ProcessLog.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

// The 19 characters of time and date sit at indexes 1 to 19, the bracket at 20 and the space at
// 21, so the message starts at 22. The size test comes first because the indexing after it relies
// on it.
bool hasStamp(const std::string& line) {
  // "[HH:mm:ss yyyy-MM-dd] "
  if (line.size() < 22 || line[0] != '[' || line[20] != ']' || line[21] != ' ') return false;
  const char* shape = "dd:dd:dd dddd-dd-dd";
  for (int i = 0; i < 19; ++i) {
    char c = line[static_cast<std::size_t>(i) + 1];
    // A 'd' in the shape takes any digit, and other characters must match exactly. Only the form
    // is checked, so 99:99:99 would pass too.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i])
      return false;
  }
  return true;
}

// Every line looks at its file's path, so a change is seen by the very next line.
class ProcessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessLog::setFolder(dir.path() / "logs");
    ProcessLog::setPathCheckInterval(std::chrono::nanoseconds(0));
  }
  void TearDown() override {
    // The interval outlives the fixture, so a zero left here would carry over into later tests of
    // the same process.
    ProcessLog::setPathCheckInterval(ProcessLog::defaultPathCheckInterval);
  }
  TempDir dir;
};

}  // namespace

TEST_F(ProcessLogTest, AppendCreatesFoldersAndStampsOnlyTheFirstLine) {
  ProcessLog::append("alpha/#chan.log", "hi");
  ProcessLog::append("alpha/#chan.log", "two\nlines");
  std::string text = slurp(dir.path() / "logs" / "alpha" / "#chan.log");
  std::istringstream lines(text);
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  EXPECT_TRUE(hasStamp(first)) << first;
  EXPECT_EQ(first.substr(22), "hi");
  EXPECT_TRUE(hasStamp(second));
  EXPECT_EQ(second.substr(22), "two");
  EXPECT_EQ(third, "lines");
  EXPECT_EQ(text.back(), '\n');
}

// The first name climbs out through a folder that does not exist: x/../../outside.log ends up
// beside logs, not in it. The folder logs2 is there because its path begins with the text of logs,
// which a plain prefix comparison would accept.
TEST_F(ProcessLogTest, NamesOutsideTheFolderWriteNothing) {
  fs::create_directories(dir.path() / "logs2");
  for (const char* name :
       {"x/../../outside.log", "../logs2/a.log", "/tmp/abs.log", "..", "", "."}) {
    ProcessLog::append(name, "nope");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "outside.log"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "logs2"));
  // Even the log folder is missing, so a refused name is turned away before any folder is created.
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

// Paths are judged after the dots are resolved: from /logs, a/../../logs/x leads out and back in
// and counts as inside, while a/../../x ends at /x. An absolute name is refused even when it
// points into the folder.
TEST(ProcessLogContainment, ComparesPathComponents) {
  struct Case {
    const char* name;
    bool inside;
  } cases[] = {{"a.log", true},       {"bot/x.log", true}, {"bot/../a.log", true},
               {"../logs2/a", false}, {"/logs/a", false},  {"a/../../logs/x", true},
               {"a/../../x", false},  {"", false}};
  for (const auto& c : cases) EXPECT_EQ(ProcessLog::isInside("/logs", c.name), c.inside) << c.name;
}

TEST_F(ProcessLogTest, LogWritesMessageThenDescription) {
  ProcessLog::log(std::make_exception_ptr(IoError("disk full")));
  ProcessLog::log(std::make_exception_ptr(IllegalState("")));
  std::string text = slurp(dir.path() / "logs" / "exceptions.log");
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.substr(22), "disk full");
  std::getline(lines, line);
  EXPECT_EQ(line, "IOException: disk full");
  // An empty message shows as null on the stamped line, while the description line keeps its type
  // name with nothing after the colon. A blank line closes the entry.
  EXPECT_NE(text.find("] null\nIllegalStateException: \n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST_F(ProcessLogTest, NewFoldersAndFilesAreOwnerOnlyExistingFoldersKeepTheirMode) {
  // Gives just the permission bits, or 0 when stat fails, so a missing file fails the comparison
  // with its expected mode.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  const fs::path logs = dir.path() / "logs";
  // The name resolves to alpha/#chan.log, so the modes are checked at the resolved place.
  ProcessLog::append("alpha/notes/../#chan.log", "hi");
  ProcessLog::append("exceptions.log", "boom");
  EXPECT_EQ(mode(logs), 0700u);
  EXPECT_EQ(mode(logs / "alpha"), 0700u);
  EXPECT_EQ(mode(logs / "alpha" / "#chan.log"), 0600u);
  EXPECT_EQ(mode(logs / "exceptions.log"), 0600u);

  fs::create_directories(logs / "shared");
  // Set explicitly, because the mode create_directories gives depends on the process's umask.
  fs::permissions(logs / "shared", fs::perms(0755));
  ProcessLog::append("shared/x.log", "hi");
  EXPECT_EQ(mode(logs / "shared"), 0755u);
  EXPECT_EQ(mode(logs / "shared" / "x.log"), 0600u);
}

TEST_F(ProcessLogTest, RegisteredSecretsAreRedactedInEveryFile) {
  ProcessLog::addSecret("sk-old-key");
  // The first secret is a prefix of this one. Replacing the shorter one first would turn the
  // longer key into "[redacted]-longer" and leave its tail in the log.
  ProcessLog::addSecret("sk-old-key-longer");
  ProcessLog::addSecret("");
  ProcessLog::append("openai.log", "body sk-old-key-longer and sk-old-key\nsk-old-key");
  ProcessLog::log(std::make_exception_ptr(IoError("HTTP 401: sk-old-key")));
  ProcessLog::append("bot/tools.log", "header Authorization: Bearer sk-old-key");
  const fs::path logs = dir.path() / "logs";
  EXPECT_NE(slurp(logs / "openai.log").find("] body [redacted] and [redacted]\n[redacted]\n"),
            std::string::npos)
      << slurp(logs / "openai.log");
  EXPECT_NE(slurp(logs / "exceptions.log").find("] HTTP 401: [redacted]\n"), std::string::npos);
  // Searches for the common start of both keys, so a partly replaced key is caught as well.
  for (const char* file : {"openai.log", "exceptions.log", "bot/tools.log"})
    EXPECT_EQ(slurp(logs / file).find("sk-old"), std::string::npos) << file;
}

namespace {

/// The texts of a log file's lines, without their time stamps.
std::vector<std::string> texts(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream in(slurp(file));
  // substr throws when a line has fewer than 22 characters, so this suits only files in which each
  // line carries a stamp, not multi-line messages.
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(22));
  return out;
}

}  // namespace

TEST_F(ProcessLogTest, RenamedChannelLogGetsEveryEarlierLineAndANewFileTheNext) {
  const fs::path log = dir.path() / "logs" / "alpha" / "#chan.log";
  const fs::path moved = dir.path() / "logs" / "alpha" / "#chan.log.1";
  constexpr int kLines = 4000;
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) {
      ProcessLog::append("alpha/#chan.log", "line " + std::to_string(i));
      // Set after append returns, so the rename below happens with at least 4000 / 4 = 1000 lines
      // already handed over.
      written = i + 1;
    }
  });
  // Renamed while the writer is in the middle of its lines.
  while (written < kLines / 4) std::this_thread::yield();
  // A rename moves the name, not the open file: a descriptor the log already holds goes on writing
  // to the moved file until the path is looked at again.
  fs::rename(log, moved);
  const int before = written;
  writer.join();

  std::vector<std::string> old = texts(moved), fresh = texts(log);
  ASSERT_GE(old.size(), static_cast<std::size_t>(before));
  ASSERT_FALSE(fresh.empty());
  // The old file holds a gapless first part, the new file the rest, nothing lost or doubled.
  std::vector<std::string> all = old;
  all.insert(all.end(), fresh.begin(), fresh.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i)
    ASSERT_EQ(all[static_cast<std::size_t>(i)], "line " + std::to_string(i));
}

TEST_F(ProcessLogTest, RemovedOrReplacedFileIsNoticedBeforeTheNextLine) {
  const fs::path logs = dir.path() / "logs";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> expected;
  } cases[] = {
      {"file removed", [&] { fs::remove(logs / "a.log"); }, {"second"}},
      {"folder removed", [&] { fs::remove_all(logs); }, {"second"}},
      {"file replaced",
       [&] {
         // The line starts with a stamp of the usual 22 characters because texts cuts that many
         // off.
         std::ofstream(logs / "b.log.new") << "[00:00:00 2026-01-01] other\n";
         // Afterwards b.log exists but is a different file, so checking only that the path exists
         // would miss the change and send "second" to the replaced file.
         fs::rename(logs / "b.log.new", logs / "b.log");
       },
       {"other", "second"}},
  };
  // Paired with the cases by index.
  const char* names[] = {"a.log", "a.log", "b.log"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = names[i];
    ProcessLog::append(name, "first");
    cases[i].change();
    ProcessLog::append(name, "second");
    EXPECT_EQ(texts(logs / name), cases[i].expected) << cases[i].what;
    fs::remove(logs / name);
  }
}

TEST_F(ProcessLogTest, PathIsLookedAtOnlyOncePerCheckInterval) {
  const fs::path logs = dir.path() / "logs";
  ProcessLog::setPathCheckInterval(std::chrono::hours(1));
  ProcessLog::append("c.log", "first");
  fs::rename(logs / "c.log", logs / "c.log.1");
  // Within the interval the open descriptor is used as it is: no look at the path.
  ProcessLog::append("c.log", "second");
  // Had the second line looked at the path, it would have created c.log again.
  EXPECT_FALSE(fs::exists(logs / "c.log"));
  // Once it has passed, the move is noticed and the next line starts a new file.
  ProcessLog::setPathCheckInterval(std::chrono::nanoseconds(0));
  // The new interval also applies to a file that is already open.
  ProcessLog::append("c.log", "third");
  EXPECT_EQ(texts(logs / "c.log.1"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(texts(logs / "c.log"), (std::vector<std::string>{"third"}));
}
