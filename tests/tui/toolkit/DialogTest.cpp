// The dialogs: their look, their keys and their answers, shown from a worker thread while the
// input thread goes on, and from the input thread itself.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "TestFiles.h"
#include "ToolkitFixture.h"

namespace quorvel::tui::testing {
namespace {

// The test's own thread plays the input thread. A test opens a dialog through onWorker(), queues
// keys on screen(), lets gui.processPendingKeys() deliver them, and only then calls get() on the
// answer. That order matters: get() blocks, so calling it before the closing key is handled would
// leave both threads waiting.
class DialogTest : public ToolkitFixture {
 protected:
  /// Runs `show` on a worker thread and waits until its dialog is the active window.
  template <typename F>
  auto onWorker(F show) {
    // Must be read before the worker starts. Read later, it could already be the dialog, and the
    // wait below would look for yet another window. Null is fine here: with no window open, the
    // first active one counts.
    auto before = gui.activeWindow();
    // launch::async forces a new thread; the default policy may put `show` off until get(), and no
    // dialog would open meanwhile. The future's destructor also waits for the worker, so the
    // dialog has to be answered before the future goes out of scope.
    auto result = std::async(std::launch::async, show);
    // EXPECT and not ASSERT, since a failed ASSERT returns without a value and this function has
    // to return the future.
    EXPECT_TRUE(eventually([&] { return gui.activeWindow() && gui.activeWindow() != before; }));
    gui.update();
    return result;
  }

  /// The screen's text, for looking for a dialog's texts.
  std::string shown() {
    // The text is what was last drawn, so a redraw has to come first for recent changes to be in
    // it.
    gui.update();
    return screen().text();
  }
};

TEST_F(DialogTest, TextInputFromAWorkerReturnsItsAnswerToThatThread) {
  // The input thread has a window of its own that keeps taking keys meanwhile.
  auto mainWindow = std::make_shared<Window>("Main");
  auto list = std::make_shared<ActionList>();
  list->addItem("one");
  list->addItem("two");
  mainWindow->setContent(list);
  gui.addWindow(mainWindow);

  // Written by the worker and read here only after answer.get(), which orders the two accesses, so
  // it needs no lock of its own.
  std::thread::id asker;
  auto answer = onWorker([&] {
    asker = std::this_thread::get_id();
    return TextInputDialog::show(gui, "Enter Bot Identifier to Delete: helpbot", "", "", {60, 1});
  });
  EXPECT_NE(shown().find("Enter Bot Identifier to Delete: helpbot"), std::string::npos);
  EXPECT_NE(shown().find("< OK >"), std::string::npos);
  EXPECT_NE(shown().find("< Cancel >"), std::string::npos);
  EXPECT_TRUE(screen().cursor().has_value());  // the box has the focus

  // The input thread handles keys and returns at once each time; the worker still waits.
  screen().pushText("helpbot");
  // The count is of keys handled: one for each of the seven letters of "helpbot".
  EXPECT_EQ(gui.processPendingKeys(), 7u);
  // A wait of zero only polls. Timeout means the worker is still inside show(), as typing alone
  // gives no answer.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  screen().pushKey(Key::of(KeyKind::Enter));
  gui.processPendingKeys();
  EXPECT_EQ(answer.get(), "helpbot");
  EXPECT_NE(asker, std::this_thread::get_id());
  EXPECT_EQ(gui.activeWindow(), mainWindow);

  // Keys reach the main window again.
  gui.handleKey(Key::of(KeyKind::Down));
  EXPECT_EQ(list->selectedIndex(), 1);
}

// Tells an empty answer from none: OK on an empty box gives "", while Cancel and Escape give
// nullopt even when the box holds text.
TEST_F(DialogTest, TextInputAnswers) {
  struct Case {
    const char* name;
    const char* initial;
    Size size;
    std::vector<Key> keys;
    std::optional<std::string> answer;
  };
  const Key enter = Key::of(KeyKind::Enter), tab = Key::of(KeyKind::Tab),
            escape = Key::of(KeyKind::Escape);
  // Tab goes from the box to OK and then to Cancel, so x, Tab, Tab, Enter cancels. Typing goes on
  // after the initial text: "ab" and c give "abc". Enter answers at once in a box of one row, but
  // in the box of three rows it starts a new line, so a, Enter, b gives "a\nb" and Tab is needed
  // to reach OK.
  const std::vector<Case> cases{
      {"Enter in the box", "ab", {40, 1}, {Key::ofChar(U'c'), enter}, "abc"},
      {"OK button", "", {40, 1}, {Key::ofChar(U'x'), tab, enter}, "x"},
      {"OK with an empty box", "", {40, 1}, {enter}, ""},
      {"Cancel button", "", {40, 1}, {Key::ofChar(U'x'), tab, tab, enter}, std::nullopt},
      {"Escape", "keep", {40, 1}, {escape}, std::nullopt},
      {"several rows",
       "",
       {20, 3},
       {Key::ofChar(U'a'), enter, Key::ofChar(U'b'), tab, enter},
       "a\nb"},
  };
  for (const Case& c : cases) {
    auto answer = onWorker([&] { return TextInputDialog::show(gui, "T", "", c.initial, c.size); });
    for (const Key& k : c.keys) screen().pushKey(k);
    gui.processPendingKeys();
    // Handling the last key only wakes the worker, which may return from show() a little later, so
    // this waits where a poll of zero could come too early.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    EXPECT_EQ(answer.get(), c.answer) << c.name;
  }
}

// The last argument turns masking on. It changes only what is drawn: the six characters of
// "sk-123" show as six stars, and the answer is still the typed text.
TEST_F(DialogTest, MaskedKeyDialogShowsTheDescriptionAndStars) {
  auto answer = onWorker([&] {
    return TextInputDialog::show(gui, "Edit OpenAI Key",
                                 "Enter a replacement key. Cancel keeps the saved key.", "",
                                 {60, 1}, true);
  });
  screen().pushText("sk-123");
  gui.processPendingKeys();
  // Taken before Enter, while the dialog is still open; afterwards its texts could not be looked
  // for.
  std::string text = shown();
  EXPECT_NE(text.find("Enter a replacement key. Cancel keeps the saved key."), std::string::npos);
  EXPECT_NE(text.find("******"), std::string::npos);
  EXPECT_EQ(text.find("sk-123"), std::string::npos);
  screen().pushKey(Key::of(KeyKind::Enter));
  gui.processPendingKeys();
  EXPECT_EQ(answer.get(), "sk-123");
}

// Covers which button Enter presses, how Tab and the arrows move between buttons, and that Escape
// gives nullopt and not the No button.
TEST_F(DialogTest, MessageDialogButtons) {
  struct Case {
    std::vector<DialogButton> buttons;
    std::vector<Key> keys;
    std::optional<DialogButton> answer;
    const char* row;
    // Left empty, the first button has the focus: Yes and No with a bare Enter answers Yes. Set to
    // No, the same Enter answers No, and Left then Enter goes back to Yes.
    std::optional<DialogButton> focus = std::nullopt;  // the button focused at first
  };
  const Key enter = Key::of(KeyKind::Enter), tab = Key::of(KeyKind::Tab);
  for (const Case& c : std::vector<Case>{
           {{DialogButton::OK}, {enter}, DialogButton::OK, "< OK >"},
           {{DialogButton::Yes, DialogButton::No}, {enter}, DialogButton::Yes, "< Yes > < No >"},
           {{DialogButton::Yes, DialogButton::No},
            {tab, enter},
            DialogButton::No,
            "< Yes > < No >"},
           {{DialogButton::Yes, DialogButton::No},
            {Key::of(KeyKind::Escape)},
            std::nullopt,
            "< Yes > < No >"},
           {{DialogButton::OK, DialogButton::Cancel},
            {Key::of(KeyKind::Right), enter},
            DialogButton::Cancel,
            "< OK > < Cancel >"},
           {{DialogButton::Yes, DialogButton::No},
            {enter},
            DialogButton::No,
            "< Yes > < No >",
            DialogButton::No},
           {{DialogButton::Yes, DialogButton::No},
            {Key::of(KeyKind::Left), enter},
            DialogButton::Yes,
            "< Yes > < No >",
            DialogButton::No},
       }) {
    auto answer = onWorker([&] {
      return MessageDialog::show(gui, "Leave Channel", "Leave #lobby?", c.buttons, c.focus);
    });
    std::string text = shown();
    EXPECT_NE(text.find("Leave Channel"), std::string::npos);
    EXPECT_NE(text.find("Leave #lobby?"), std::string::npos);
    // The whole row is looked for at once, which also checks the order of the buttons and the
    // single space between them.
    EXPECT_NE(text.find(c.row), std::string::npos) << c.row;
    for (const Key& k : c.keys) screen().pushKey(k);
    gui.processPendingKeys();
    EXPECT_EQ(answer.get(), c.answer) << c.row;
  }
}

TEST_F(DialogTest, LongMessageIsWrappedToTheScreen) {
  // 16 + 50 + 25 = 91 characters. The pieces looked for below leave room for a break only before
  // the run of x or between "and" and "then"; a break anywhere else would split one of them.
  std::string message = "Unable to save: " + std::string(50, 'x') + " and then some more words";
  // No buttons are passed, so the OK answer at the end also checks the default.
  auto answer = onWorker([&] { return MessageDialog::show(gui, "OpenAI Key", message); });
  std::string text = shown();
  EXPECT_NE(text.find("Unable to save: "), std::string::npos);
  EXPECT_NE(text.find(std::string(50, 'x') + " and"), std::string::npos);
  EXPECT_NE(text.find("then some more words"), std::string::npos);  // on the next row
  screen().pushKey(Key::of(KeyKind::Enter));
  gui.processPendingKeys();
  EXPECT_EQ(answer.get(), DialogButton::OK);
}

TEST_F(DialogTest, AMessageTallerThanTheScreenKeepsItsButtons) {
  gui.setReservedRows(1, 1);
  std::string message;
  // Forty rows of text, each ended by a newline, so the message has to give up rows for the button
  // row to stay visible.
  for (int i = 1; i <= 40; ++i) message += "line " + std::to_string(i) + "\n";
  auto answer = onWorker([&] { return MessageDialog::show(gui, "Historical Usage", message); });
  std::string text = shown();
  EXPECT_NE(text.find("line 1 "), std::string::npos);
  EXPECT_NE(text.find("< OK >"), std::string::npos) << text;
  screen().pushKey(Key::of(KeyKind::Enter));
  gui.processPendingKeys();
  EXPECT_EQ(answer.get(), DialogButton::OK);
}

// The answer is an index into `items`, counted from 0, or nullopt when the dialog is cancelled.
// Two Downs from the first item give 2; a fourth Down at index 3 changes nothing.
TEST_F(DialogTest, ListSelection) {
  const std::vector<std::string> items{"#lobby", "#help", "(Join A Channel)",
                                       "(Join A Channel with Key)"};
  struct Case {
    std::vector<Key> keys;
    std::optional<std::size_t> answer;
  };
  const Key down = Key::of(KeyKind::Down), enter = Key::of(KeyKind::Enter);
  for (const Case& c : std::vector<Case>{
           {{enter}, 0},
           {{down, down, enter}, 2},
           {{down, down, down, down, enter}, 3},  // the arrows stay in the list
           {{Key::of(KeyKind::Escape)}, std::nullopt},
           {{Key::of(KeyKind::End), enter}, 3},
       }) {
    auto answer = onWorker([&] {
      return ListSelectDialog::show(gui, "Channels", "", items, {50, 10});
    });
    std::string text = shown();
    EXPECT_NE(text.find("(Join A Channel with Key)"), std::string::npos);
    EXPECT_NE(text.find("< Cancel >"), std::string::npos);
    for (const Key& k : c.keys) screen().pushKey(k);
    gui.processPendingKeys();
    EXPECT_EQ(answer.get(), c.answer);
  }

  // Without Cancel, Escape does not close it.
  auto answer = onWorker([&] {
    return ListSelectDialog::show(gui, "Channels", "Pick one", items, {50, 10}, false);
  });
  EXPECT_NE(shown().find("Pick one"), std::string::npos);
  EXPECT_EQ(shown().find("< Cancel >"), std::string::npos);
  screen().pushKey(Key::of(KeyKind::Escape));
  gui.processPendingKeys();
  // Still waiting after Escape. The Down and Enter that follow are answered with index 1, so the
  // dialog also went on taking keys.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  screen().pushKey(Key::of(KeyKind::Down));
  screen().pushKey(Key::of(KeyKind::Enter));
  gui.processPendingKeys();
  EXPECT_EQ(answer.get(), 1u);
}

// All three keys are queued before processPendingKeys(), because that call does not return while
// the question is open. The outer pass takes the first Enter and runs the action; show() then
// reads Tab and the second Enter from the same queue.
TEST_F(DialogTest, DialogFromAButtonActionRunsOnTheInputThread) {
  // The action asks a question on the thread that handed it the key; that thread then reads
  // the keys itself until the question is answered.
  auto window = std::make_shared<Window>("Editor");
  std::optional<DialogButton> answer;
  std::thread::id actionThread;
  window->setContent(std::make_shared<Button>("Cancel", [&] {
    actionThread = std::this_thread::get_id();
    answer = MessageDialog::show(gui, "Discard changes", "Discard unsaved bot settings?",
                                 {DialogButton::Yes, DialogButton::No});
  }));
  gui.addWindow(window);
  screen().pushKey(Key::of(KeyKind::Enter));  // presses Cancel
  screen().pushKey(Key::of(KeyKind::Tab));    // in the question: to No
  screen().pushKey(Key::of(KeyKind::Enter));
  gui.processPendingKeys();
  EXPECT_EQ(actionThread, std::this_thread::get_id());
  EXPECT_EQ(answer, DialogButton::No);
  EXPECT_EQ(gui.activeWindow(), window);
  // Reads the screen without shown(), whose redraw would replace the picture now that the question
  // is closed. The text still there proves that show() draws while it reads keys itself.
  EXPECT_NE(screen().text().find("Discard unsaved bot settings?"), std::string::npos);  // was drawn
}

TEST_F(DialogTest, WorkerHoldingTheGuiLockCanStillWait) {
  // A thread that holds the GUI lock while it shows a dialog gives the lock up while it waits.
  auto answer = std::async(std::launch::async, [&] {
    // The guard lives until the lambda returns, so the lock is held when show() is entered and
    // again when it comes back.
    auto guard = gui.lock();
    return MessageDialog::show(gui, "Select Model", "Models loaded.");
  });
  ASSERT_TRUE(eventually([&] { return gui.activeWindow() != nullptr; }));
  screen().pushKey(Key::of(KeyKind::Enter));
  // Keys are handled anew on each try, so the test does not depend on one pass coming at the right
  // moment.
  ASSERT_TRUE(eventually([&] {
    gui.processPendingKeys();
    return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(answer.get(), DialogButton::OK);
}

TEST_F(DialogTest, ManyWorkersAndRedrawThreadsAtOnce) {
  // Worker dialogs, a redrawing thread, label changes and the input thread all at once (for
  // the thread sanitizer); every worker gets its own answer.
  auto label = std::make_shared<Label>("0");
  auto mainWindow = std::make_shared<Window>("Main");
  mainWindow->setContent(label);
  gui.addWindow(mainWindow);
  std::atomic<bool> stop{false};
  // This thread both draws and handles the keys; the test's thread only queues them and watches
  // the number of windows.
  std::thread redraw([&] {
    for (int i = 0; !stop; ++i) {
      label->setText(std::to_string(i));
      gui.update();
      gui.processPendingKeys();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::future<std::optional<std::string>>> answers;
  for (int i = 0; i < 4; ++i) {
    // `i` is captured by value because the loop changes it while the workers run. It becomes the
    // box's initial text, so a bare Enter returns the worker's own number.
    answers.push_back(std::async(std::launch::async, [&, i] {
      return TextInputDialog::show(gui, "Q" + std::to_string(i), "", std::to_string(i));
    }));
  }
  // One Enter at a time, each waiting for its dialog to go. With the main window there are 5
  // windows at first: the first turn waits for 5 and then 4, the last for 2 and then 1.
  for (int closed = 0; closed < 4; ++closed) {
    ASSERT_TRUE(
        eventually([&] { return gui.windows().size() >= static_cast<std::size_t>(5 - closed); }));
    screen().pushKey(Key::of(KeyKind::Enter));
    ASSERT_TRUE(
        eventually([&] { return gui.windows().size() == static_cast<std::size_t>(4 - closed); }));
  }
  // A set, because the order in which the dialogs opened and closed is not fixed. Two workers with
  // the same answer would leave fewer than four entries, and a cancelled one would show as "none".
  std::set<std::string> got;
  for (auto& a : answers) got.insert(a.get().value_or("none"));
  EXPECT_EQ(got, (std::set<std::string>{"0", "1", "2", "3"}));
  // Only after every answer is in, since this thread handles the keys. The join must come before
  // `stop` and `label` go out of scope.
  stop = true;
  redraw.join();
}

TEST_F(DialogTest, FailureInsideADialogOnTheInputThreadTakesTheDialogAway) {
  auto window = std::make_shared<Window>("Editor");
  window->setContent(std::make_shared<Button>(
      "Save", [&] { MessageDialog::show(gui, "Bot settings", "Unable to save: no"); }));
  gui.addWindow(window);
  // Runs for keys read inside the dialog too. The throw on '!' passes out of show(), through the
  // button's action and out of the outer processPendingKeys().
  gui.setKeyFilter([](const Key& key) -> bool {
    if (key == Key::ofChar(U'!')) throw std::runtime_error("failed pass");
    return false;
  });
  screen().pushKey(Key::of(KeyKind::Enter));
  screen().pushKey(Key::ofChar(U'!'));
  EXPECT_EQ(failure([&] { gui.processPendingKeys(); }), "failed pass");
  EXPECT_EQ(gui.windows(), (std::vector<std::shared_ptr<Window>>{window}));
  // Input goes on afterwards.
  screen().pushKey(Key::of(KeyKind::Tab));
  // A count of 1 shows that no key was left over from the failed pass.
  EXPECT_EQ(gui.processPendingKeys(), 1u);
}

}  // namespace
}  // namespace quorvel::tui::testing
