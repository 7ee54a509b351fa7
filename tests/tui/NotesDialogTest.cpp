// The notes dialog and the note editor on the in-memory screen with a real bot: the list and
// its labels, saving, the overwrite and delete questions, refused names and sizes with their
// messages, the tools.log lines, control characters in a note, and a bot removed meanwhile.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tui/NoteEditor.h"
#include "tui/TerminalFixture.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using tui::Key;
using tui::KeyKind;

TEST(NotesDialogLabels, SizesAndPadding) {
  struct Case {
    std::uint64_t size;
    const char* text;
  };
  for (const Case& c : {Case{0, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"},
                        Case{1536, "1.5 KB"}, Case{1280, "1.3 KB"},  // a half rounds up
                        Case{1075, "1.0 KB"}, Case{65536, "64.0 KB"}, Case{1048575, "1024.0 KB"}})
    EXPECT_EQ(NotesDialog::sizeText(c.size), c.text) << c.size;

  EXPECT_EQ(NotesDialog::itemLabel("bob", 5), "bob" + std::string(37, ' ') + " 5 B");
  std::string forty(40, 'n');
  EXPECT_EQ(NotesDialog::itemLabel(forty + "x", 5), forty + "x 5 B");  // shown whole
  EXPECT_EQ(NotesDialog::itemLabel("é", 5), "é" + std::string(39, ' ') + " 5 B");
}

TEST(NoteEditorPrefix, KeepsTheLetterCaseOfTheName) {
  struct Case {
    const char* name;
    const char* prefix;
  };
  for (const Case& c : {Case{"nickname.bob", "nickname."}, Case{"NickName.bob", "NickName."},
                        Case{"Token.weather.txt", "Token."}, Case{"token.", "token."},
                        Case{"tokens.txt", ""}, Case{"nick.bob", ""}, Case{"bob", ""}})
    EXPECT_EQ(NoteEditor::prefixOf(c.name), c.prefix) << c.name;
}

class NotesDialogTest : public TerminalFixture {
 protected:
  NotesDialogTest() : bot(makeBot("alpha")) {}

  fs::path notes() { return botFolder("alpha") / "notes"; }
  void write(const std::string& name, const std::string& content) {
    std::ofstream(notes() / name, std::ios::binary) << content;
  }
  std::string toolsLog() { return slurp(botFolder("alpha") / "tools.log"); }
  /// Opens the notes list and waits for it.
  void openList() {
    context.openNotes(bot);
    ASSERT_TRUE(waitForWindow("Notes"));
  }
  /// Picks the list's item `down` lines below "(New Note)" and waits for the editor.
  void pick(int down, const std::string& title) {
    press(KeyKind::Down, down);
    press(KeyKind::Enter);
    ASSERT_TRUE(waitForWindow(title));
  }
  /// Tabs on to the editor's button of that label and presses it.
  void pressButton(const std::string& label) {
    auto window = gui.activeWindow();
    for (int i = 0; i < 8; ++i) {
      auto b = std::dynamic_pointer_cast<tui::Button>(window->focused());
      if (b && b->label() == label) break;
      press(KeyKind::Tab);
    }
    press(KeyKind::Enter);
  }
  void save() { pressButton("Save"); }
  /// Answers the active message dialog with the button of that label.
  void answer(const std::string& title, const std::string& button) {
    ASSERT_TRUE(waitForWindow(title));
    auto window = gui.activeWindow();
    for (int i = 0; i < 3; ++i) {
      auto b = std::dynamic_pointer_cast<tui::Button>(window->focused());
      if (b && b->label() == button) break;
      press(KeyKind::Tab);
    }
    press(KeyKind::Enter);
  }

  std::shared_ptr<Quorvel> bot;
};

TEST_F(NotesDialogTest, EmptyFolderListsOnlyNewNote) {
  openList();
  EXPECT_TRUE(showing("No notes yet"));
  EXPECT_TRUE(showing(NotesDialog::newNoteItem));
  press(KeyKind::Escape);
  EXPECT_TRUE(workers.waitUntilIdle(std::chrono::seconds(3)));
  EXPECT_TRUE(gui.windows().empty());
}

TEST_F(NotesDialogTest, ANewNoteIsSavedLoggedAndListedAfresh) {
  write("b.txt", std::string(1536, 'x'));
  write("A.txt", "");
  openList();
  EXPECT_TRUE(showing("2 note(s) in " + notes().string()));
  EXPECT_TRUE(showing(NotesDialog::itemLabel("A.txt", 0)));
  EXPECT_TRUE(showing(NotesDialog::itemLabel("b.txt", 1536)));

  pick(0, "New Note");
  EXPECT_TRUE(showing("Prefix: nickname. matches a speaker; token. matches a message word"));
  EXPECT_TRUE(showing("(none)"));
  EXPECT_FALSE(showing("< Delete >"));
  type("  charlie.txt ");  // trimmed
  press(KeyKind::Tab);
  type("abc");
  save();
  ASSERT_TRUE(waitForWindow("Notes"));
  EXPECT_EQ(slurp(notes() / "charlie.txt"), "abc\n");
  EXPECT_EQ(toolsLog().substr(toolsLog().find("] ") + 2), "(CONSOLE SAVE NOTE) charlie.txt\n");
  EXPECT_TRUE(waitFor("3 note(s) in "));
  EXPECT_TRUE(showing(NotesDialog::itemLabel("charlie.txt", 4)));

  // A prefix chosen from the drop-down, and empty contents saved as an empty file.
  pick(0, "New Note");
  press(Key::shiftTab());  // the prefix choice
  press(KeyKind::Enter);   // opens its list
  press(KeyKind::Down);
  press(KeyKind::Enter);  // "nickname."
  press(KeyKind::Tab);
  type("dave");
  save();
  ASSERT_TRUE(waitForWindow("Notes"));
  EXPECT_EQ(slurp(notes() / "nickname.dave"), "");
  EXPECT_TRUE(fs::is_regular_file(notes() / "nickname.dave"));
}

TEST_F(NotesDialogTest, OverwritingAnotherNoteAsksFirst) {
  write("bob", "old\n");
  openList();
  pick(0, "New Note");
  type("bob");
  press(KeyKind::Tab);
  type("new");
  save();
  answer("Save Note", "No");
  EXPECT_TRUE(waitForWindow("New Note"));
  EXPECT_EQ(slurp(notes() / "bob"), "old\n");
  EXPECT_EQ(toolsLog(), "");

  save();
  ASSERT_TRUE(waitForWindow("Save Note"));
  EXPECT_TRUE(showing("A note named \"bob\" already exists. Overwrite it?"));
  answer("Save Note", "Yes");
  ASSERT_TRUE(waitForWindow("Notes"));
  EXPECT_EQ(slurp(notes() / "bob"), "new\n");
}

TEST_F(NotesDialogTest, AnOpenedNoteKeepsItsPrefixOrMovesToANewName) {
  write("Token.weather.txt", "sunny\n");
  write("nickname.bob", "likes tea\n");
  write("bob", "plain bob\n");
  openList();
  // bob, nickname.bob, Token.weather.txt
  pick(3, "Note - Token.weather.txt");
  EXPECT_TRUE(showing("token."));
  auto box = std::dynamic_pointer_cast<tui::TextBox>(gui.activeWindow()->focused());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), "weather.txt");
  EXPECT_TRUE(showing("sunny"));
  EXPECT_TRUE(showing("< Delete >"));
  save();  // unchanged: asks nothing, keeps the capital T
  ASSERT_TRUE(waitForWindow("Notes"));
  EXPECT_EQ(slurp(notes() / "Token.weather.txt"), "sunny\n");
  EXPECT_NE(toolsLog().find("(CONSOLE SAVE NOTE) Token.weather.txt"), std::string::npos);

  // nickname.bob saved under "(none)" is the note bob, which exists: asked first.
  pick(2, "Note - nickname.bob");
  press(Key::shiftTab());
  press(KeyKind::Enter);
  press(KeyKind::Home);
  press(KeyKind::Enter);  // "(none)"
  save();
  answer("Save Note", "Yes");
  ASSERT_TRUE(waitForWindow("Notes"));
  EXPECT_EQ(slurp(notes() / "bob"), "likes tea\n");
  EXPECT_EQ(slurp(notes() / "nickname.bob"), "likes tea\n");
}

TEST_F(NotesDialogTest, RefusedNamesAndSizesKeepTheEditorOpen) {
  write("big", std::string(Quorvel::maxNoteBytes + 1, 'x'));
  struct Case {
    const char* name;
    bool openBig;          // else a new note
    const char* fileName;  // typed into the box
    const char* message;
  };
  openList();
  for (const Case& c :
       {Case{"blank", false, "   ", "Unable to save: Enter a file name after the prefix"},
        Case{"slash", false, "a/b", "Unable to save: 'a/b' is not a valid note name"},
        Case{"dot-dot", false, "..", "Unable to save: '..' is not a valid note name"},
        Case{"too long", true, "", "Unable to save: notes are limited to 65536 bytes"}}) {
    SCOPED_TRACE(c.name);
    const std::string title = c.openBig ? "Note - big" : "New Note";
    pick(c.openBig ? 1 : 0, title);
    type(c.fileName);
    save();
    ASSERT_TRUE(waitForWindow("Save Note"));
    EXPECT_TRUE(showing(c.message));
    answer("Save Note", "OK");
    ASSERT_TRUE(waitForWindow(title));  // still open for a correction
    pressButton("Cancel");
    ASSERT_TRUE(waitForWindow("Notes"));
  }
  EXPECT_EQ(toolsLog(), "");
  EXPECT_EQ(fs::file_size(notes() / "big"), Quorvel::maxNoteBytes + 1);
  EXPECT_FALSE(fs::exists(notes() / "a"));
}

TEST_F(NotesDialogTest, DeleteAsksAndReportsANoteAlreadyGone) {
  write("gone", "1\n");
  write("keep", "2\n");
  openList();
  pick(2, "Note - keep");
  // Delete: No keeps it.
  pressButton("Delete");
  ASSERT_TRUE(waitForWindow("Delete Note"));
  EXPECT_TRUE(showing("Permanently delete the note \"keep\"?"));
  answer("Delete Note", "No");
  ASSERT_TRUE(waitForWindow("Note - keep"));
  EXPECT_TRUE(fs::exists(notes() / "keep"));

  press(KeyKind::Enter);
  answer("Delete Note", "Yes");
  ASSERT_TRUE(waitForWindow("Notes"));
  EXPECT_FALSE(fs::exists(notes() / "keep"));
  EXPECT_NE(toolsLog().find("(CONSOLE DELETE NOTE) keep"), std::string::npos);

  // Another actor removes the note while it is open.
  pick(1, "Note - gone");
  fs::remove(notes() / "gone");
  pressButton("Delete");
  answer("Delete Note", "Yes");
  ASSERT_TRUE(waitForWindow("Delete Note"));
  EXPECT_TRUE(waitFor("Unable to delete: note 'gone' does not exist"));
  answer("Delete Note", "OK");
  EXPECT_TRUE(waitForWindow("Note - gone"));
  EXPECT_EQ(toolsLog().find("(CONSOLE DELETE NOTE) gone"), std::string::npos);
}

TEST_F(NotesDialogTest, ControlCharactersInANoteNeverReachTheScreen) {
  write("ctl", "red\x1b[31m here\x07 bell\x01\n");
  openList();
  pick(1, "Note - ctl");
  EXPECT_TRUE(showing("red"));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x) {
      char32_t c = screen().cell(x, y).character;
      EXPECT_FALSE(c < 0x20 || (c >= 0x7f && c < 0xa0)) << "control character at " << x << "," << y;
    }
}

TEST_F(NotesDialogTest, ABotRemovedWhileItsEditorIsOpenIsReported) {
  openList();
  pick(0, "New Note");
  std::weak_ptr<Quorvel> weak = bot;
  app.remove(bot);
  bot.reset();
  releaseBot(bots.back());
  EXPECT_TRUE(weak.expired());  // the dialog and the editor held it weakly

  type("late.txt");
  save();
  ASSERT_TRUE(waitForWindow("Save Note"));
  EXPECT_TRUE(showing("Unable to save: the bot is no longer running"));
  answer("Save Note", "OK");
  ASSERT_TRUE(waitForWindow("New Note"));
  pressButton("Cancel");
  // The list is not shown again for a bot that has gone.
  EXPECT_TRUE(workers.waitUntilIdle(std::chrono::seconds(3)));
  EXPECT_TRUE(gui.windows().empty());
  EXPECT_FALSE(fs::exists(notes() / "late.txt"));
}

}  // namespace
}  // namespace quorvel::testing
