#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "TempDir.h"
#include "bot/BotFiles.h"
#include "bot/ChatLog.h"
#include "bot/NotesListing.h"
#include "util/Errors.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

// A bot's files with the notes folder's modification time under the test's control: a folder
// last changed an hour ago is one whose listing is trusted until its time moves.
class NotesListingTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir.path() / "logs" / "kestrel" / "notes"; }
  void outside(const std::string& name, const std::string& content) {
    std::ofstream(folder() / name, std::ios::binary) << content;
  }
  void settle(std::chrono::minutes ago) {
    fs::last_write_time(folder(), fs::file_time_type::clock::now() - ago);
  }
  /// The system text of the next prompt for bob's question.
  std::string prompt(const std::string& question) {
    auto trigger = ChatMessage::create("bob", "#c", question);
    files.chatLog("#c")->add(trigger);
    return files.chatLog("#c")->getGPTMessages(trigger).front().asObject().at("content").asString();
  }
  static bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
  }

  TempDir dir;
  BotFiles files{"kestrel", std::make_shared<json::SharedObject>(json::Object{}),
                 dir.path() / "logs"};
};

}  // namespace

TEST_F(NotesListingTest, NotesAddedOrRemovedFromOutsideShowInTheNextPrompt) {
  outside("token.alpha", "about alpha");
  settle(std::chrono::minutes(60));
  EXPECT_TRUE(has(prompt("alpha beta?"), "about alpha"));

  outside("token.beta", "about beta");  // moves the folder's time
  std::string text = prompt("alpha beta?");
  EXPECT_TRUE(has(text, "about alpha"));
  EXPECT_TRUE(has(text, "about beta"));

  settle(std::chrono::minutes(50));
  EXPECT_TRUE(has(prompt("alpha beta?"), "about beta"));
  fs::remove(folder() / "token.alpha");
  text = prompt("alpha beta?");
  EXPECT_FALSE(has(text, "about alpha")) << text;
  EXPECT_TRUE(has(text, "about beta"));
}

TEST_F(NotesListingTest, AnUnchangedFolderIsNotReadAgainButOurWritesAreSeen) {
  outside("token.alpha", "about alpha");
  settle(std::chrono::minutes(60));
  EXPECT_TRUE(has(prompt("alpha beta gamma?"), "about alpha"));
  const auto stamp = fs::last_write_time(folder());

  // A name slipped in with the folder's time put back is not seen: the prompt read no folder.
  outside("token.beta", "about beta");
  fs::last_write_time(folder(), stamp);
  EXPECT_FALSE(has(prompt("alpha beta gamma?"), "about beta"));

  // A note saved here is seen at once, whatever the folder's time says.
  files.notes().save("token.gamma", "about gamma");
  fs::last_write_time(folder(), stamp);
  std::string text = prompt("alpha beta gamma?");
  EXPECT_TRUE(has(text, "about beta"));
  EXPECT_TRUE(has(text, "about gamma"));

  files.notes().remove("token.gamma");
  fs::last_write_time(folder(), stamp);
  EXPECT_FALSE(has(prompt("alpha beta gamma?"), "about gamma"));
}

TEST_F(NotesListingTest, AFolderChangedJustBeforeItsReadingIsReadAgain) {
  // Changed now: another change within the same tick of the file system's clock would leave
  // the same time, so the reading is not trusted yet.
  outside("token.alpha", "about alpha");
  EXPECT_TRUE(has(prompt("alpha beta?"), "about alpha"));
  const auto stamp = fs::last_write_time(folder());
  outside("token.beta", "about beta");
  fs::last_write_time(folder(), stamp);
  EXPECT_TRUE(has(prompt("alpha beta?"), "about beta"));
}

TEST(NotesListing, NamesInUtf16OrderWithoutTemporaryFilesAndAnUnreadableFolderFails) {
  TempDir dir;
  for (const char* name :
       {"b", "B", "\xef\xbd\x81", "\xf0\x9f\x98\x80", "a.txt", ".a.txt1234567890123456789.tmp"})
    std::ofstream(dir.path() / name) << "x";
  NotesListing listing(dir.path());
  EXPECT_EQ(*listing.names(),
            (std::vector<std::string>{"B", "a.txt", "b", "\xf0\x9f\x98\x80", "\xef\xbd\x81"}));
  NotesListing missing(dir.path() / "missing");
  EXPECT_THROW(missing.names(), IoError);
  fs::create_directory(dir.path() / "missing");
  EXPECT_TRUE(missing.names()->empty());
}
