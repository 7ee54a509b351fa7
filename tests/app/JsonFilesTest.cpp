/*
 * Writes and reads back small JSON files in a fresh temporary folder, then checks their bytes,
 * permissions and neighbours. JsonFiles::write makes the files that read and readBytes take back,
 * and entries() lists a folder so that a leftover temporary file would show up as an extra name.
 * Refusals are expected as IoError, with the path in the message where the text is compared.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "app/JsonFiles.h"
#include "json/Parser.h"
#include "util/Errors.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}
}  // namespace

TEST(JsonFiles, WritesOwnerOnlyWithOneNewlineAndNoTemporaryFile) {
  TempDir dir;
  // Neither "sub" nor the file exists yet, so the write has to make the parent folder as well.
  fs::path file = dir.path() / "sub" / "a.json";
  JsonFiles::write(file, json::Parser::parseObject(R"({"k":"v","n":6667.0})"));
  std::string text = JsonFiles::readBytes(file);
  // Keys keep their order and the number keeps its spelling: 6667.0 must not come back as 6667.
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
  auto names = entries(dir.path());
  // directory_iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"blocked.json", "cfg.json"}));
  EXPECT_TRUE(JsonFiles::read(target).at("old").asBool());
}

TEST(JsonFiles, ReadRefusesWhatIsNotOneObject) {
  TempDir dir;
  // Nothing at all, an array, an object cut short, and two objects in a row.
  for (const char* text : {"", "[1]", "{\"a\":", "{} {}"}) {
    fs::path f = dir.path() / "x.json";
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
  // The byte 0xff never occurs in valid UTF-8, so this is refused although the JSON around it is
  // well formed.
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
  // A plain open of a FIFO for reading waits for a writer, so the refusal must come without such
  // an open.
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
