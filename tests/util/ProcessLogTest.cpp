#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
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

namespace {

/// Points descriptor 2 at a file for as long as it lives.
class StandardErrorToFile {
 public:
  explicit StandardErrorToFile(fs::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const { return slurp(file_); }

 private:
  fs::path file_;
  int saved_ = -1;
};

std::string failingNotice(const fs::path& file, const std::string& reason) {
  return "Cannot append to the log file " + file.string() + ": " + reason +
         " (its lines are lost until an append works again)\n";
}

std::string recoveredNotice(const fs::path& file, int lost) {
  return "The log file " + file.string() + " is written again (" + std::to_string(lost) +
         (lost == 1 ? " line was" : " lines were") + " lost)\n";
}

/// Collects the notices in place of standard error.
class ProcessLogNoticesTest : public ProcessLogTest {
 protected:
  void SetUp() override {
    ProcessLogTest::SetUp();
    ProcessLog::setNotices([this](std::string_view line) {
      std::lock_guard lock(mutex);
      notices.emplace_back(line);
    });
  }
  void TearDown() override {
    ProcessLog::setNotices({});
    ProcessLogTest::TearDown();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return notices;
  }
  std::mutex mutex;
  std::vector<std::string> notices;
};

}  // namespace

// Every kind of log file (the process's, a bot's channel and tool logs) tells of its failures
// on standard error: one line when its appends start failing, one when one works again, and
// nothing for the lines lost between. Appends fail by a full device (the file is a link to
// /dev/full) or by a file that cannot be opened (a plain file where its folder should be).
TEST_F(ProcessLogTest, FailingAndRecoveredFilesEachWriteOneLineOnStandardError) {
  const fs::path logs = dir.path() / "logs";
  struct Case {
    std::string name;
    const char* how;
    std::string reason;
  } cases[] = {
      {"openai.log", "full", "No space left on device"},
      {"exceptions.log", "full", "No space left on device"},
      {"alpha/#chan.log", "full", "No space left on device"},
      {"beta/tools.log", "unopenable", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = logs / c.name;
    fs::create_directories(file.parent_path());
    const fs::path blocker = logs / fs::path(c.name).parent_path();
    if (std::string(c.how) == "full") {
      fs::create_symlink("/dev/full", file);
    } else {
      fs::remove_all(blocker);
      std::ofstream(blocker) << "not a folder";
    }
    StandardErrorToFile err(dir.path() / (std::string(c.how) + "-stderr.txt"));
    for (int i = 0; i < 3; ++i) ProcessLog::append(c.name, "lost " + std::to_string(i));
    EXPECT_EQ(err.text(), failingNotice(file, c.reason));

    // Writable again: the next line is in the file, and the recovery is told once.
    if (std::string(c.how) == "full")
      fs::remove(file);
    else
      fs::remove(blocker);
    ProcessLog::append(c.name, "back");
    ProcessLog::append(c.name, "and on");
    EXPECT_EQ(texts(file), (std::vector<std::string>{"back", "and on"}));
    EXPECT_EQ(err.text(), failingNotice(file, c.reason) + recoveredNotice(file, 3));
  }
}

// A file that fails again after it recovered tells of it again; other files keep their own
// state.
TEST_F(ProcessLogNoticesTest, EachFileHasItsOwnStateAndASecondFailureIsToldAgain) {
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  fs::create_symlink("/dev/full", logs / "a.log");
  ProcessLog::append("a.log", "lost");
  ProcessLog::append("b.log", "kept");
  fs::remove(logs / "a.log");
  ProcessLog::append("a.log", "back");
  fs::remove(logs / "a.log");
  fs::create_symlink("/dev/full", logs / "a.log");
  ProcessLog::append("a.log", "lost again");
  ProcessLog::append("b.log", "kept");
  const std::string full = "No space left on device";
  EXPECT_EQ(seen(), (std::vector<std::string>{failingNotice(logs / "a.log", full),
                                              recoveredNotice(logs / "a.log", 1),
                                              failingNotice(logs / "a.log", full)}));
  EXPECT_EQ(texts(logs / "b.log"), (std::vector<std::string>{"kept", "kept"}));
}

// Many threads losing lines to one file get one notice between them, and the recovery
// counts every line they lost.
TEST_F(ProcessLogNoticesTest, ConcurrentFailuresGiveOneNoticeAndTheRecoveryCountsThemAll) {
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  fs::create_symlink("/dev/full", logs / "busy.log");
  constexpr int kThreads = 6, kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([] {
      for (int i = 0; i < kLines; ++i) ProcessLog::append("busy.log", "lost");
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(
      seen(),
      (std::vector<std::string>{failingNotice(logs / "busy.log", "No space left on device")}));
  fs::remove(logs / "busy.log");
  ProcessLog::append("busy.log", "back");
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_EQ(seen()[1], recoveredNotice(logs / "busy.log", kThreads * kLines));
}

// The terminal's route sends a notice to the process exception log. When that log fails
// too, its own notice is sent after the first (no lock is held and none is taken twice),
// and its failing again while that is sent adds nothing.
TEST_F(ProcessLogNoticesTest, ANoticeThatAppendsToAFailingLogAddsOnlyThatLogsNotice) {
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  fs::create_symlink("/dev/full", logs / "openai.log");
  fs::create_symlink("/dev/full", logs / "exceptions.log");
  ProcessLog::setNotices([this](std::string_view line) {
    {
      std::lock_guard lock(mutex);
      notices.emplace_back(line);
    }
    ProcessLog::append("exceptions.log", line);
  });
  auto done = std::async(std::launch::async, [] { ProcessLog::append("openai.log", "lost"); });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "an append that sends a notice which appends never returned";
    std::abort();  // the stuck thread cannot be joined
  }
  const std::string full = "No space left on device";
  EXPECT_EQ(seen(), (std::vector<std::string>{failingNotice(logs / "openai.log", full),
                                              failingNotice(logs / "exceptions.log", full)}));
}

// Tests that wait in real time: a file is forgotten after a second without lines, and the
// test must let that second pass to show that a failing file keeps its state meanwhile.
TEST(ProcessLogSlowTest, AFailingFileIsNotForgottenWhileItIsIdle) {
  TempDir dir;
  ProcessLog::setFolder(dir.path() / "logs");
  std::vector<std::string> notices;  // appends and notices all run on this thread
  ProcessLog::setNotices([&](std::string_view line) { notices.emplace_back(line); });
  fs::create_directories(dir.path() / "logs");
  fs::create_symlink("/dev/full", dir.path() / "logs" / "idle.log");
  ProcessLog::append("idle.log", "lost");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ProcessLog::append("other.log", "sweeps the idle files");
  ProcessLog::append("idle.log", "lost");
  ProcessLog::setNotices({});
  EXPECT_EQ(notices.size(), 1u);
}

// A line cut short (here by the file size limit: the write takes what fits, then fails) is
// lost and told of; the first line that works again starts a line of its own.
TEST_F(ProcessLogNoticesTest, ALineCutShortIsEndedBeforeTheNextOne) {
  const fs::path file = dir.path() / "logs" / "cut.log";
  ProcessLog::append("cut.log", "first");
  const auto before = fs::file_size(file);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = before + 22 + 6;  // the stamp and "a line"
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  ProcessLog::append("cut.log", "a line longer than what is left of the limit");
  ProcessLog::append("cut.log", "another");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ProcessLog::append("cut.log", "back");

  const std::vector<std::string> lines = texts(file);
  ASSERT_EQ(lines.size(), 3u) << slurp(file);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1], "a line");
  EXPECT_EQ(lines[2], "back");
  EXPECT_EQ(seen(), (std::vector<std::string>{failingNotice(file, "File too large"),
                                              recoveredNotice(file, 2)}));
}
