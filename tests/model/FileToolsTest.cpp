// Note and log-file tools on a temporary bot folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "FakeToolHost.h"
#include "json/Parser.h"
#include "model/FileTools.h"
#include "util/Errors.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::FakeToolHost;

json::Object args(const std::string& text) { return json::Parser::parseObject(text); }

class FileToolsTest : public ::testing::Test {
 protected:
  // Puts a file in place without going through the tools, so neither the host's log nor its change
  // counter moves. Binary mode keeps "\r\n" as given, and an existing file is replaced.
  void write(const fs::path& relative, const std::string& text) {
    fs::path file = host.logFolder() / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // A file that can't be opened reads as an empty string, so comparing with "" would not prove
  // that it exists.
  std::string read(const fs::path& relative) {
    std::ifstream in(host.logFolder() / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  json::Object listing(const std::string& text) { return json::Parser::parseObject(text); }

  // Members are initialised in declaration order: the host must come before the contexts that
  // refer to it, and the channel context before the tools built from it.
  FakeToolHost host;
  ToolContext channel{host, "#chan"};
  ToolContext privately{host, "bob"};
  FileTools tools{channel};
};

TEST_F(FileToolsTest, ReadsLongNotesInChunks) {
  std::string note;
  // The pattern repeats every 26 characters and 8000 is not a multiple of 26, so a chunk that
  // starts a few characters off gives different text.
  for (int i = 0; i < 20000; ++i) note += static_cast<char>('a' + i % 26);
  write("notes/long.txt", note);
  EXPECT_EQ(tools.readNote(args(R"({"name":"long.txt"})")),
            note.substr(0, 8000) +
                "\n...(characters 0-8000 of 20000; call read_note with offset 8000 to continue)");
  // 4000 characters remain after 16000, less than a full chunk, so the footer gives the range
  // without a hint to continue.
  EXPECT_EQ(tools.readNote(args(R"({"name":"long.txt","offset":16000})")),
            note.substr(16000) + "\n...(characters 16000-20000 of 20000)");
  // An offset equal to the length is already past the end. The offset may also arrive as a string
  // of digits.
  EXPECT_EQ(tools.readNote(args(R"({"name":"long.txt","offset":"20000"})")),
            "error: offset 20000 is past the end of the note (20000 characters)");
  // A negative offset reads from the start.
  EXPECT_EQ(tools.readNote(args(R"({"name":"long.txt","offset":-5})")),
            tools.readNote(args(R"({"name":"long.txt"})")));
  // Characters are UTF-16 units: "€" is one, "𝄞" two.
  write("notes/short.txt", "€𝄞 short");
  EXPECT_EQ(tools.readNote(args(R"({"name":" short.txt "})")), "€𝄞 short");
  write("notes/empty.txt", "");
  // Offset 0 equals the length here too, yet an empty note gets its own answer instead of the
  // past-the-end error.
  EXPECT_EQ(tools.readNote(args(R"({"name":"empty.txt"})")), "(empty file)");
  EXPECT_THROW(tools.readNote(args(R"({"name":"missing.txt"})")), InvalidArgument);
  EXPECT_THROW(tools.readNote(args(R"({})")), InvalidArgument);
}

TEST_F(FileToolsTest, WritesWithinTheLimitAndAppendsOnANewLine) {
  std::string full(65536, 'x');
  // Exactly 65536 bytes still fits; the next call sends one byte more and is refused before any
  // file is created.
  EXPECT_EQ(tools.writeNote(args(R"({"name":"big.txt","content":")" + full + "\"}")),
            "note 'big.txt' created (65536 bytes)");
  EXPECT_EQ(tools.writeNote(args(R"({"name":"big2.txt","content":")" + full + "y\"}")),
            "error: notes are limited to 65536 bytes");
  EXPECT_FALSE(fs::exists(host.logFolder() / "notes/big2.txt"));
  EXPECT_EQ(host.notesChanges, 1) << "a refused write changes nothing";
  // The string "TRUE" has to count as true: taken as false, this call would overwrite the full
  // note with one byte and succeed.
  EXPECT_EQ(tools.writeNote(args(R"({"name":"big.txt","content":"z","append":"TRUE"})")),
            "error: notes are limited to 65536 bytes")
      << "the separating line break counts";

  // Appending to a note that doesn't exist creates it, with no line break in front.
  EXPECT_EQ(tools.writeNote(args(R"({"name":"todo.txt","content":"first","append":true})")),
            "note 'todo.txt' created (5 bytes)");
  // The reported size is that of the whole note: 5 bytes, one added line break and 6 new bytes
  // make 12.
  EXPECT_EQ(tools.writeNote(args(R"({"name":"todo.txt","content":"second","append":true})")),
            "note 'todo.txt' appended to (12 bytes)");
  // The content brings its own leading line break, so none is added: 12 + 6 = 18.
  EXPECT_EQ(tools.writeNote(args(R"({"name":"todo.txt","content":"\nthird","append":true})")),
            "note 'todo.txt' appended to (18 bytes)");
  EXPECT_EQ(read("notes/todo.txt"), "first\nsecond\nthird");
  // Empty content is a valid way to clear a note, whereas leaving the content out throws.
  EXPECT_EQ(tools.writeNote(args(R"({"name":"todo.txt","content":""})")),
            "note 'todo.txt' overwritten (0 bytes)");
  EXPECT_THROW(tools.writeNote(args(R"({"name":"todo.txt"})")), InvalidArgument);
  // The last entry belongs to the clearing write, since the call that threw logged nothing. Log
  // entries count the bytes passed in, so the append before it shows 6 and not the resulting 18.
  EXPECT_EQ(host.appended.back(), "tools.log | (WRITE NOTE) todo.txt (0 bytes) requested in #chan");
  EXPECT_EQ(host.appended[host.appended.size() - 2],
            "tools.log | (APPEND NOTE) todo.txt (6 bytes) requested in #chan");

  const int changes = host.notesChanges;
  EXPECT_EQ(tools.deleteNote(args(R"({"name":"todo.txt"})")), "note 'todo.txt' deleted");
  EXPECT_EQ(host.notesChanges, changes + 1);
  EXPECT_EQ(host.appended.back(), "tools.log | (DELETE NOTE) todo.txt requested in #chan");
  EXPECT_THROW(tools.deleteNote(args(R"({"name":"todo.txt"})")), InvalidArgument);
}

TEST_F(FileToolsTest, ListsFoldersSortedLimitedAndMarksPrivateLogs) {
  write("#chan.log", "x");
  write("bob.log", "hello");
  write("tools.log", "t");
  write("exceptions.log", "e");
  write("notes/nickname.bob.txt", "n");
  auto top = listing(tools.listLogFiles(args("{}")));
  EXPECT_EQ(top.getText("path"), "");
  EXPECT_EQ(top.getInt("count", 0), 5);
  std::vector<std::string> paths, privates;
  for (const auto& f : top.at("files").asArray()) {
    paths.push_back(f.asObject().getText("path"));
    if (f.asObject().contains("private")) privates.push_back(f.asObject().getText("path"));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"#chan.log", "bob.log", "exceptions.log", "notes",
                                             "tools.log"}));
  EXPECT_EQ(privates, std::vector<std::string>{"bob.log"});
  const auto& bob = top.at("files").asArray()[1].asObject();
  EXPECT_EQ(bob.getInt("size", 0), 5);
  EXPECT_EQ(bob.getText("type"), "file");
  EXPECT_EQ(top.at("files").asArray()[3].asObject().getText("type"), "directory");
  EXPECT_FALSE(top.at("files").asArray()[3].asObject().contains("size"));

  auto notes = listing(tools.listLogFiles(args(R"({"path":"notes"})")));
  EXPECT_EQ(notes.getText("path"), "notes");
  EXPECT_EQ(notes.at("files").asArray()[0].asObject().getText("path"), "notes/nickname.bob.txt");
  auto ownNotes = listing(tools.listNotes());
  EXPECT_EQ(ownNotes.at("files").asArray()[0].asObject().getText("path"), "nickname.bob.txt");
  // A link is listed as itself: neither the size nor the time of what it points to, which
  // may lie outside the folder.
  std::ofstream(host.dir.path() / "outside.txt") << std::string(670, 'x');
  fs::create_symlink(host.dir.path() / "outside.txt", host.logFolder() / "notes" / "link.txt");
  fs::last_write_time(
      host.dir.path() / "outside.txt",
      fs::last_write_time(host.dir.path() / "outside.txt") - std::chrono::hours(48));
  const auto linked = listing(tools.listNotes());
  ASSERT_EQ(linked.getInt("count", 0), 2);
  const auto& link = linked.at("files").asArray()[0].asObject();
  EXPECT_EQ(link.getText("path"), "link.txt");
  EXPECT_FALSE(link.contains("size"));
  struct stat target {};
  ASSERT_EQ(::stat((host.dir.path() / "outside.txt").c_str(), &target), 0);
  EXPECT_NE(link.getText("modified"), FileTools::formatModified(target.st_mtime));
  fs::remove(host.logFolder() / "notes" / "link.txt");
  EXPECT_EQ(tools.listLogFiles(args(R"({"path":"bob.log"})")),
            "error: 'bob.log' is not a directory");

  for (int i = 0; i < 600; ++i)
    write("many/" + std::string(i % 2 ? "F" : "f") + std::to_string(1000 + i), "");
  auto many = listing(tools.listLogFiles(args(R"({"path":"many"})")));
  EXPECT_EQ(many.getInt("count", 0), 600);
  const auto& files = many.at("files").asArray();
  ASSERT_EQ(files.size(), 500u);
  EXPECT_EQ(files[0].asObject().getText("path"), "many/f1000");
  EXPECT_EQ(files[1].asObject().getText("path"), "many/F1001");
  EXPECT_EQ(files[499].asObject().getText("path"), "many/F1499");
}

TEST_F(FileToolsTest, KeepsModelPathsInsideTheLogFolder) {
  write("#a.log", "inside");
  fs::create_directories(host.dir.path() / "ab");
  std::ofstream(host.dir.path() / "ab" / "secret.log") << "outside";
  // The link lies inside the log folder but leads out of it, so comparing path text is not enough;
  // the link has to be resolved.
  fs::create_directory_symlink(host.dir.path() / "ab", host.logFolder() / "link");
  fs::create_directories(host.dir.path() / "bot2");
  // The folder's path begins with the text of the log folder's path, so a plain string prefix test
  // would let it through.
  std::ofstream(host.dir.path() / "bot2" / "x.log") << "a sibling with the same prefix";
  for (const char* path : {"../ab/secret.log", "../bot2/x.log", "../bot/../ab/secret.log",
                           "/etc/passwd", "link/secret.log", "nothing/../../ab/secret.log", ".."}) {
    try {
      tools.readLogFile(args(std::string(R"({"path":")") + path + "\"}"));
      ADD_FAILURE() << path << " was read";
    } catch (const InvalidArgument& e) {
      // The message repeats the path as it was given, not the location it resolves to.
      EXPECT_EQ(e.what(), "path '" + std::string(path) + "' is outside your log directory");
    }
  }
  EXPECT_THROW(tools.listLogFiles(args(R"({"path":"link"})")), InvalidArgument);
  // Dot segments are fine as long as the result stays inside the folder.
  EXPECT_EQ(tools.readLogFile(args(R"({"path":"./notes/../#a.log"})")), "inside");
  // A NUL ends the name at the system call: neither file may be read through it.
  for (const char* path :
       {R"(#a.log\u0000/../link/secret.log)", R"(link\u0000/x)", R"(#a.log\u0000x)"}) {
    std::string given =
        json::Parser::parseObject(std::string(R"({"p":")") + path + "\"}").getText("p");
    try {
      tools.readLogFile(json::Object{{"path", given}});
      ADD_FAILURE() << path << " was read";
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), "path must not contain a NUL character") << path;
    }
    EXPECT_THROW(tools.listLogFiles(json::Object{{"path", given}}), InvalidArgument) << path;
  }
  try {
    tools.readLogFile(args(R"({"path":"missing.log"})"));
    ADD_FAILURE();
  } catch (const InvalidArgument& e) {
    // A missing file inside the folder gets a different message from a path that leads outside.
    EXPECT_STREQ(e.what(), "'missing.log' does not exist");
  }
}

TEST_F(FileToolsTest, ReadsTheEndOfLogFilesWithPrivateHeaders) {
  write("#chan.log", "one\r\ntwo\nthree\nfour\n\n");
  // The blank lines at the end don't use up the requested three.
  EXPECT_EQ(tools.readLogFile(args(R"({"path":"#chan.log","lines":3})")), "two\nthree\nfour");
  // Asking for more lines than there are returns them all, with the carriage return after "one"
  // removed.
  EXPECT_EQ(tools.readLogFile(args(R"({"path":"#chan.log","lines":"10"})")),
            "one\ntwo\nthree\nfour");
  std::string big;
  for (int i = 0; i < 10000; ++i) big += static_cast<char>('0' + i % 10);
  write("#big.log", big);
  // Without a line count the last 8000 characters are kept: 10000 - 2000, behind a marker.
  EXPECT_EQ(tools.readLogFile(args(R"({"path":"#big.log"})")), "(truncated)..." + big.substr(2000));
  write("empty.log", "");
  write("bob.log", "hi there\n");
  // The conversation partner owns this log, so the header allows discussing it. With no line
  // count, the final line break stays.
  EXPECT_EQ(FileTools(privately).readLogFile(args(R"({"path":"bob.log"})")),
            "(PRIVATE LOG of your private conversation with bob, the user you are talking to now. "
            "You may discuss "
            "it with them, but not with anyone else.)\nhi there\n");
  // Nicknames match regardless of case, and the header keeps the spelling of the file name. The
  // cut compares just the part that identifies the partner.
  EXPECT_EQ(FileTools(ToolContext(host, "BOB"))
                .readLogFile(args(R"({"path":"bob.log","lines":1})"))
                .substr(0, 60),
            "(PRIVATE LOG of your private conversation with bob, the user");
  // The same file read from a channel gets the confidential header, which names that channel.
  EXPECT_EQ(tools.readLogFile(args(R"({"path":"bob.log"})")),
            "(PRIVATE LOG of your private conversation with bob. Confidential: use it only to "
            "inform your own "
            "reasoning. Do not quote, reveal, summarize or hint at it, or mention that this "
            "conversation exists, in "
            "#chan.)\nhi there\n");
  // "empty" is taken as a nickname like any other, and the header is present even when there is no
  // text to follow.
  EXPECT_EQ(tools.readLogFile(args(R"({"path":"empty.log"})")).substr(0, 16), "(PRIVATE LOG of ");
  // Creates the folder first, so that the read fails for being a directory and not for being
  // missing.
  host.notesFolder();
  EXPECT_EQ(tools.readLogFile(args(R"({"path":"notes"})")), "error: 'notes' is not a file");
}

TEST(FileToolsPrivateLogTest, OwnerOnlyForPrivateConversationLogs) {
  EXPECT_EQ(FileTools::privateLogOwner("bob.log"), "bob");
  // These cover the tool and exception logs, channel names starting with # or &, an empty owner, a
  // log in a subfolder and another extension.
  for (const char* path :
       {"tools.log", "exceptions.log", "#chan.log", "&x.log", ".log", "notes/bob.log", "bob.txt"})
    EXPECT_FALSE(FileTools::privateLogOwner(path)) << path;
  // Each test runs in a process of its own, so the time zone can be pinned here.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The argument is seconds since the epoch, and the text depends on the local time zone, hence
  // the pinned zone above.
  EXPECT_EQ(FileTools::formatModified(0), "Thu Jan 01 00:00:00 UTC 1970");
  EXPECT_EQ(FileTools::formatModified(1797354372), "Tue Dec 15 17:06:12 UTC 2026");
}

}  // namespace
}  // namespace quorvel
