/*
 * Starts the built program as a separate process and judges it from outside: exit status, standard
 * output and error, the files it leaves and the port it opens. Runs without an OpenAI key end by
 * themselves, so runQuorvel can wait for them; runs with a key go on, so those tests hold a
 * ProcessRunner and poll with eventually(). Since a running process does not announce how far it
 * has come, a file written late in start-up serves as the sign that earlier steps are over. Each
 * test works in its own TempDir, so the runs share no configuration.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <fstream>
#include <map>

#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "app/HomeFolder.h"
#include "core/JsonFiles.h"
#include "json/Parser.h"
#include "model/JsonPrinting.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

// Blocks until the process ends, so it suits only arguments that make the program finish: help, a
// command-line error, a refusal or a missing key.
Outcome runQuorvel(const TempDir& dir, std::vector<std::string> args) {
  ProcessRunner p(QUORVEL_BINARY, args, dir.path());
  int status = p.wait();
  return {status, p.out(), p.err()};
}

// Makes the parent folders first, as most tests name files in a configuration folder that does not
// exist yet. Binary mode keeps the bytes exactly as given.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Lists files and folders relative to the given folder, sorted because the iterator has no fixed
// order. A missing folder gives an empty list, so a comparison also shows whether it was created.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

int freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::tcp::v4(), 0});
  return a.local_endpoint().port();
}

// True when something accepts connections on the loopback address; a refusal arrives in the error
// code, not as an exception.
bool listening(int port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

}  // namespace

TEST(Startup, HelpAndCommandLineErrors) {
  TempDir dir;
  // Help wins over the other options given with it, and "--hel" is enough to name it, as long
  // options may be shortened while they stay unambiguous.
  for (auto args : {std::vector<std::string>{"-?"}, {"--help", "-h", "-f", "x"}, {"--hel"}}) {
    Outcome r = runQuorvel(dir, args);
    EXPECT_EQ(r.status, 0) << args[0];
    for (const char* text : {"Shows help", "Specify a config directory (or legacy .json file)",
                             "Turn on GUI mode", "Turn on Headless mode", "Specify log output path",
                             "Quorvel: An IRC Bot for chatGPT", "quorvel"})
      EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
  // "-f x" stood beside "--help", so the folder would exist if the configuration had been loaded
  // before help was handled.
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  struct Case {
    std::vector<std::string> args;
    // An unknown option, a missing value, and "--h", which fits both help and headless and is
    // therefore an error instead of a guess.
    const char* named;
  } errors[] = {{{"-x"}, "-x"}, {{"-f"}, "config"}, {{"--h"}, "--h"}, {{"--bogus=1"}, "bogus"}};
  for (const auto& c : errors) {
    Outcome r = runQuorvel(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    // Errors go to standard error only, which keeps standard output clear for whoever reads it
    // through a pipe.
    EXPECT_EQ(r.out, "");
  }
}

TEST(Startup, HeadlessWithoutKeyWritesTheDirectoryAndEnds) {
  TempDir dir;
  fs::path conf = dir.path() / "conf";
  // "--conf" and "--head" are shortened option names, and the stray word at the end is expected to
  // do no harm.
  Outcome r = runQuorvel(dir, {"--conf", conf.string(), "--head", "ignored-word"});
  EXPECT_EQ(r.status, 0);
  // The missing key is reported but is not a failure: the status stays 0 and the folder has been
  // set up by then.
  EXPECT_EQ(r.err, "No OpenAI Key in config file!\n");
  struct stat st {};
  ASSERT_EQ(::stat((conf / "quorvel.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(JsonFiles::readBytes(conf / "quorvel.json"), "{}\n");
  EXPECT_TRUE(fs::is_directory(conf / "quorvel-logs"));

  // -l takes effect at once; like -g it is stored only by a later save, and -h never.
  r = runQuorvel(dir, {"-f" + conf.string(), "-h", "-g", "-l", (dir.path() / "logs").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::is_directory(dir.path() / "logs"));
  // Still the empty object: neither the log path nor the two mode switches were written by this
  // run.
  EXPECT_EQ(JsonFiles::readBytes(conf / "quorvel.json"), "{}\n");

  // Fresh logs folders are owner-only, and so is every file written into them.
  for (const fs::path& folder : {conf / "quorvel-logs", dir.path() / "logs"}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, e.is_directory() ? 0700u : 0600u) << e.path();
    }
  }
}

// Not headless, with the output on a pipe (as in "quorvel | tee log") and standard input on
// /dev/null: the interface cannot be built. The reason is logged and said in one line on
// standard error; a missing key then ends the process as headless.
TEST(Startup, WithoutATerminalSaysWhyAndWithoutKeyEndsLikeHeadless) {
  const std::string reason = "Standard input or output is not a terminal";
  // bash hands its process over to the program, whose output goes through a pipe to cat.
  const std::vector<std::string> piped = {"-c", "exec \"$0\" \"$@\" > >(cat)", QUORVEL_BINARY,
                                          "-f"};
  TempDir dir;
  fs::path conf = dir.path() / "conf";
  std::vector<std::string> args = piped;
  // Completes the "-f" at the end of the list. bash takes the word after the script as $0, here
  // the binary, and the rest as "$@", here "-f" and this path. As exec keeps the process, wait()
  // gets the program's own status.
  args.push_back(conf.string());
  ProcessRunner p("/bin/bash", args, dir.path());
  EXPECT_EQ(p.wait(), 0);
  // The order matters: the interface is tried first, and only then is the missing key noticed.
  EXPECT_EQ(p.err(), reason + "\nNo OpenAI Key in config file!\n");
  EXPECT_EQ(p.out(), "");
  EXPECT_NE(slurp(conf / "quorvel-logs" / "exceptions.log").find(reason), std::string::npos);

  // With a key it goes on without an interface, and the reason is all it has said.
  TempDir keyed;
  conf = keyed.path() / "conf";
  writeFile(conf / "quorvel.json", R"({"openAiKey":"k"})");
  args = piped;
  args.push_back(conf.string());
  ProcessRunner running("/bin/bash", args, keyed.path());
  // This file is written late in start-up, so the process has got past the point where the missing
  // interface could have ended it.
  ASSERT_TRUE(eventually([&] { return fs::exists(conf / "quorvel-logs" / "usage.json"); }));
  // The output comes from another process, so its text may arrive a little after the file does.
  ASSERT_TRUE(eventually([&] { return !running.err().empty(); }));
  EXPECT_TRUE(running.running());
  EXPECT_EQ(running.err(), reason + "\n");

  // Headless, nothing is tried and nothing said about a terminal.
  Outcome headless = runQuorvel(dir, {"-f", (dir.path() / "other").string(), "-h"});
  EXPECT_EQ(headless.err, "No OpenAI Key in config file!\n");
}

// Without -f the configuration folder is ".quorvel" in $HOME, and an older ".quorvel.json"
// there is converted into it; the account's home in the password database stays untouched.
TEST(Startup, TheDefaultFolderIsInHome) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  writeFile(home / ".quorvel.json", R"({"nickname":"Qbot","enabled":false})");
  // Passing null takes the path for an unset HOME and gives the account's home from the password
  // database.
  const fs::path accountHome = HomeFolder::choose(nullptr);
  // Remembered instead of expected to be false, because whoever runs the tests may have a
  // configuration folder of their own there.
  const bool accountFolderBefore = fs::exists(accountHome / ".quorvel");

  // env sets HOME for the child alone; the test process keeps its own.
  ProcessRunner p("/usr/bin/env", {"HOME=" + home.string(), QUORVEL_BINARY, "-h"}, dir.path());
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.err(), "No OpenAI Key in config file!\n");
  EXPECT_FALSE(fs::exists(home / ".quorvel.json"));
  // The converted file's logs stay beside it, as for any converted file.
  EXPECT_EQ(JsonFiles::read(home / ".quorvel" / "quorvel.json"),
            json::Object({{"logPath", (home / "quorvel-logs").string()}}));
  // The bot is named after its nickname, and the old file's bot options move into a file of that
  // name.
  EXPECT_EQ(JsonFiles::read(home / ".quorvel" / "Qbot.json"),
            json::Parser::parseObject(R"({"nickname":"Qbot","enabled":false})"));
  EXPECT_TRUE(fs::is_directory(home / "quorvel-logs"));
  EXPECT_EQ(fs::exists(accountHome / ".quorvel"), accountFolderBefore);
}

TEST(Startup, ConvertsALegacyFileOnce) {
  TempDir dir;
  fs::path legacy = dir.path() / "bots.json";
  // One old file holds both kinds of settings. The key belongs to the master file and the rest to
  // a bot, and the two channel entries have to be merged: "#b" gets its key "kb", while "#a" gets
  // none.
  writeFile(legacy, R"({"openAiKey":"k","nickname":"Qbot","channels":["#a","#b"],
                        "channelKeys":{"#b":"kb"},"enabled":false})");
  // There is a key, so the process would not end by itself and is stopped below.
  ProcessRunner p(QUORVEL_BINARY, {"-f", legacy.string(), "-h"}, dir.path());
  // The folder takes the place of the file's extension: bots.json becomes bots.d beside it.
  fs::path root = dir.path() / "bots.d";
  // The usage ledger is written after the price table: start-up has passed both.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "quorvel-logs" / "usage.json"); }));
  EXPECT_FALSE(fs::exists(legacy));
  p.stop();
  // Nothing but these three files: no temporary file is left over, and the logs stay outside the
  // folder.
  EXPECT_EQ(tree(root), (std::vector<std::string>{"Qbot.json", "pricing.json", "quorvel.json"}));
  EXPECT_EQ(
      JsonFiles::read(root / "quorvel.json"),
      json::Object({{"openAiKey", "k"}, {"logPath", (dir.path() / "quorvel-logs").string()}}));
  EXPECT_EQ(JsonFiles::read(root / "Qbot.json"),
            json::Parser::parseObject(R"({"nickname":"Qbot","enabled":false,
                "channels":{"#a":{"join":true},"#b":{"join":true,"key":"kb"}}})"));
  // Compared as bytes later, so that even a change of layout by the second run would be noticed.
  std::string before =
      JsonFiles::readBytes(root / "Qbot.json") + JsonFiles::readBytes(root / "quorvel.json");

  // Left by the first run, it would satisfy the wait below at once. Removed, its return shows that
  // the second run has got that far.
  fs::remove(dir.path() / "quorvel-logs" / "usage.json");
  // The same argument as before, although the file is gone: the program has to find the converted
  // folder from the old name.
  ProcessRunner again(QUORVEL_BINARY, {"-f", legacy.string(), "-h"}, dir.path());
  ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "quorvel-logs" / "usage.json"); }));
  EXPECT_TRUE(again.running());
  again.stop();
  EXPECT_EQ(tree(root), (std::vector<std::string>{"Qbot.json", "pricing.json", "quorvel.json"}));
  EXPECT_EQ(JsonFiles::readBytes(root / "Qbot.json") + JsonFiles::readBytes(root / "quorvel.json"),
            before);
}

TEST(Startup, RefusalsExitWithTheirMessageAndWriteNothing) {
  struct Case {
    // File names in the configuration folder and their contents, written before the run.
    std::vector<std::pair<std::string, std::string>> files;
    const char* message;
  } cases[] = {
      {{{"usage.json", "{}"}}, "Invalid or reserved bot identifier: usage"},
      {{{"Bot.json", "{}"}, {"bot.json", "{}"}},
       "Bot identifiers collide on case-insensitive filesystems: bot"},
      {{{"quorvel.json", R"({"bots":{"b":{"port":1}}})"}, {"b.json", R"({"port":2})"}},
       "Conflicting inline and file configuration for bot b"},
      {{{"quorvel.json", R"({"openAiKey": "sk-SECRET",})"}}, "Invalid JSON in "},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so files from one case cannot cause the refusal in the next.
    TempDir dir;
    fs::path conf = dir.path() / "conf";
    for (const auto& [name, text] : c.files) writeFile(conf / name, text);
    // Taken before the run, so the comparison at the end also catches a logs folder or a temporary
    // file made before the refusal.
    auto before = tree(conf);
    Outcome r = runQuorvel(dir, {"-f", conf.string(), "-h"});
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The broken file of the last case contains a key. The message may name the file but must not
    // quote its text.
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos);
    EXPECT_EQ(tree(conf), before);
  }
}

TEST(Startup, RemovesTemporaryFilesLeftByACrash) {
  TempDir dir;
  fs::path conf = dir.path() / "conf";
  fs::path logs = conf / "quorvel-logs";
  fs::path notes = logs / "alpha" / "notes";
  // Files that must survive, two of them near misses: ".x123.tmp" has the dot and the ending but
  // only three digits, and the other one matches the pattern in a folder that is not cleaned.
  const std::map<fs::path, std::string> kept = {
      {conf / "quorvel.json", "{\n  \"apiPort\": 7000\n}\n"},
      {conf / "alpha.json", "{\n  \"nickname\": \"alpha\",\n  \"server\": \"127.0.0.1\"\n}\n"},
      {conf / "pricing.json", R"({"currency": "USD", "models": {}})"},
      {logs / "usage.json", R"({"version": 1, "currency": "USD", "bots": {}})"},
      {notes / "plan", "the plan"},
      {notes / ".x123.tmp", "a note of the user's own"},
      // Our pattern, but no folder we write temporary files in.
      {logs / "alpha" / ".other12345678901234567890.tmp", "not ours to take"},
  };
  // A leftover is a dot, the name of the file being written, 19 or 20 digits and ".tmp". The
  // folders cover the three places that are cleaned: the configuration, the logs and a bot's
  // notes.
  const std::vector<fs::path> leftOver = {
      conf / ".quorvel.json12345678901234567890.tmp",
      conf / ".alpha.json1234567890123456789.tmp",
      conf / ".pricing.json18446744073709551615.tmp",
      conf / ".quorvel.json.bak10000000000000000000.tmp",
      logs / ".usage.json12345678901234567890.tmp",
      notes / ".plan12345678901234567890.tmp",
  };
  for (const auto& [file, text] : kept) writeFile(file, text);
  // Cut off in the middle of a string, like a write that never finished; the clean-up must go by
  // the name and not need to parse the text.
  for (const auto& file : leftOver) writeFile(file, R"({"openAiKey": "sk-half-writ)");

  Outcome r = runQuorvel(dir, {"-f", conf.string(), "-h"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& file : leftOver) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& [file, text] : kept) {
    // These two may be written anew in the program's own layout, so only their meaning is
    // compared. The others must be the same to the byte.
    if (file.filename() == "usage.json" || file.filename() == "quorvel.json")
      EXPECT_EQ(json::Parser::parseObject(slurp(file)), json::Parser::parseObject(text)) << file;
    else
      EXPECT_EQ(slurp(file), text) << file;
  }
}

TEST(Startup, RefusesASpecialFileNamedLikeABotFile) {
  TempDir dir;
  fs::path conf = dir.path() / "conf";
  fs::create_directories(conf);
  fs::path fifo = conf / "x.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer for ever: the limit catches that hang.
  ProcessRunner p(QUORVEL_BINARY, {"-f", conf.string(), "-h"}, dir.path());
  EXPECT_EQ(p.wait(std::chrono::seconds(5)), 1);
  // The message gives the full path, so the user can tell which entry of the folder to move away.
  EXPECT_NE(p.err().find(fifo.string() + ": not a regular file"), std::string::npos) << p.err();
}

TEST(Startup, FailureOnStandardErrorIsItsMessageThenReadableFrames) {
  TempDir dir;
  fs::path conf = dir.path() / "conf";
  writeFile(conf / "usage.json", "{}");
  Outcome r = runQuorvel(dir, {"-f", conf.string(), "-h"});
  EXPECT_EQ(r.status, 1);
  // rfind from position 0 can match only at the very start, so a result of 0 means that the text
  // begins with the message and a first frame.
  EXPECT_EQ(
      r.err.rfind("IllegalArgumentException: Invalid or reserved bot identifier: usage\n\tat ", 0),
      0u)
      << r.err;
  EXPECT_NE(r.err.find("\tat quorvel::ConfigDirectory::load("), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("_ZN"), std::string::npos) << r.err;  // nothing left mangled
  EXPECT_EQ(r.err.find("[0x"), std::string::npos) << r.err;  // nor run-time addresses
}

TEST(Startup, WebServerListensOnlyWithAPassword) {
  TempDir dir;
  // All three runs below use this port, so each must have let go of it before the next begins.
  const int port = freePort();
  auto configure = [&](const std::string& name, const std::string& password) {
    fs::path conf = dir.path() / name;
    writeFile(conf / "quorvel.json", R"({"openAiKey":"k","apiServer":true,"apiPort":)" +
                                         std::to_string(port) + R"(,"apiPassword":")" + password +
                                         "\"}");
    // A bot that stays disconnected: it is made after the web server was switched on or
    // not, so its notes folder shows that start-up got past that point.
    writeFile(conf / "probe.json", R"({"enabled":false})");
    return conf;
  };
  // The notes folder of the bot "probe" appears after the web server decision, so waiting for it
  // gives a later check on the port its meaning.
  auto pastWebServer = [&](const std::string& name) {
    return eventually(
        [&] { return fs::is_directory(dir.path() / name / "quorvel-logs" / "probe" / "notes"); });
  };
  {
    ProcessRunner p(QUORVEL_BINARY, {"-f", configure("with", "pw").string(), "-h"}, dir.path());
    EXPECT_TRUE(eventually([&] { return listening(port); }));
    EXPECT_TRUE(p.running());
  }
  // Leaving the block ends the process, but the port may close a moment later; without this wait
  // the next run could be blamed for the old listener.
  EXPECT_TRUE(eventually([&] { return !listening(port); }));
  {
    ProcessRunner p(QUORVEL_BINARY, {"-f", configure("without", "").string(), "-h"}, dir.path());
    // Without this wait the port could be closed merely because the process had not got that far
    // yet.
    ASSERT_TRUE(pastWebServer("without"));
    EXPECT_TRUE(p.running());
    EXPECT_FALSE(listening(port));
  }
  {
    boost::asio::io_context io;
    // Takes the port before the program starts and keeps it until the block ends, so the program's
    // own attempt to listen must fail.
    boost::asio::ip::tcp::acceptor holder(
        io, {boost::asio::ip::tcp::v4(), static_cast<unsigned short>(port)});
    ProcessRunner p(QUORVEL_BINARY, {"-f", configure("taken", "pw").string(), "-h"}, dir.path());
    EXPECT_TRUE(
        eventually([&] { return p.err().find(std::to_string(port)) != std::string::npos; }));
    ASSERT_TRUE(pastWebServer("taken"));
    // A taken port costs only the web interface: the failure is reported with the port's number
    // and the bots run on.
    EXPECT_TRUE(p.running());
    EXPECT_NE(p.err().find("Address already in use"), std::string::npos) << p.err();
  }
}
