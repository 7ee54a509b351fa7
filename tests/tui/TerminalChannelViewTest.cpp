// The channel view on the in-memory screen with a real application object: applying channel
// views, the refresh and its failure logging, and a live channel on ngIRCd with the buttons.

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "TestFiles.h"
#include "app/AppFixture.h"
#include "bot/Quorvel.h"
#include "irc/IrcTestServer.h"
#include "irc/RawIrcPeer.h"
#include "json/Parser.h"
#include "tui/ChannelBar.h"
#include "tui/ChannelRoster.h"
#include "tui/ChannelScrollback.h"
#include "tui/TerminalChannelView.h"
#include "tui/TerminalContext.h"
#include "tui/TestWorkers.h"
#include "tui/toolkit/Toolkit.h"
#include "util/Text.h"

namespace quorvel {
namespace {

using namespace tui;
using irc::test::IrcTestServer;
using irc::test::RawIrcPeer;
using namespace std::chrono_literals;

/// The names of this process's threads.
std::vector<std::string> threadNames() {
  // Linux lists the threads of a process as directories under /proc/self/task. If the directory
  // cannot be opened, the result is empty.
  std::vector<std::string> names;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      // Skips "." and "..", which are not threads.
      if (e->d_name[0] == '.') continue;
      std::string name = slurp(std::string("/proc/self/task/") + e->d_name + "/comm");
      // The kernel ends the name in comm with a newline, which would spoil the comparison with a
      // plain name.
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// Linux keeps at most 15 characters of a thread name, and "Terminal channe" is exactly 15 long.
// Any thread whose longer name begins this way is counted as well, including the worker of the
// leave action.
int refreshThreads() {
  int n = 0;
  for (const auto& name : threadNames()) n += name == "Terminal channe";
  return n;
}

class ChannelViewTest : public ::testing::Test {
 protected:
  // The raw pointer is set first and then handed to the window system, which owns the terminal
  // from there on. terminal_ must therefore stay declared before gui, and it is valid only as long
  // as gui lives.
  ChannelViewTest()
      : terminal_(new MemoryTerminal({100, 30})),
        gui(std::unique_ptr<Terminal>(terminal_)),
        context{*app.app, gui, workers} {}

  std::shared_ptr<Quorvel> launch(const std::string& id, const std::string& json) {
    return app.app->launchBot(
        id, std::make_shared<json::SharedObject>(json::Parser::parseObject(json)));
  }
  // The log in the bot's own folder, where failures of its channel views are written.
  std::string exceptions(const std::string& id) {
    return slurp(app.app->logsFolder() / id / "exceptions.log");
  }
  /// The screen after a pass of the terminal's loop: the shown views refreshed, a redraw.
  std::string screenText() {
    TerminalChannelView::refreshShown(gui);
    gui.update();
    return terminal_->text();
  }
  // Every attempt refreshes the shown views and redraws before searching, so the test plays the
  // part of the terminal's loop. Text from the IRC server needs such passes to appear.
  bool shows(const std::string& text, std::chrono::milliseconds limit = 2s) {
    return eventually([&] { return screenText().find(text) != std::string::npos; }, limit);
  }
  // An empty text stands for no active window, so titles can be compared without a null check.
  std::string activeTitle() {
    auto w = gui.activeWindow();
    return w ? w->title() : "";
  }
  bool active(const std::string& title) {
    return eventually([&] { return activeTitle() == title; }, 2s);
  }
  // The key is handled on the test's own thread, while a view opened with open() waits on another.
  void press(const Key& key) { gui.handleKey(key); }
  void type(const std::string& text) {
    // Decoding first sends one key per character, not one per byte of the UTF-8 text.
    for (char32_t c : Text::decode(text)) press(Key::ofChar(c));
  }

  AppFixture app;
  MemoryTerminal* terminal_;
  WindowSystem gui;
  TerminalContext context;
  testing::TestWorkers workers{gui};  // after what its threads reach
};

/// The entries of an exception log that name the failure (each starts with its time).
size_t count(const std::string& log, const std::string& failure) {
  size_t n = 0;
  // An entry can span several lines. Lines without the leading bracket belong to the entry above
  // and are not counted, so a failure repeated there does not add to the number.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    n += line.starts_with("[") && line.find(failure) != std::string::npos;
  return n;
}

// A colour code takes up to two digits: after \x03, "123" loses "12" and keeps "3". Only the
// escape byte itself is dropped from a terminal sequence, so "[31m" stays as text. Literals are
// split after \x03 because a C++ hex escape would swallow the digits behind it.
TEST(ChannelViewClean, TabsBecomeBlanksControlsAndColourCodesVanish) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\tb", "a b"},
      {"line\nnext", "line\nnext"},
      {"bell\x07 del\x7f esc\x1b[31m", "bell del esc[31m"},
      {"\x02"
       "bold\x02 \x1funder\x1f \x0freset",
       "bold under reset"},
      {"\x03"
       "04red\x03 \x03"
       "04,12on blue\x03 plain",
       "red on blue plain"},
      {"\x03"
       "4,text",
       ",text"},  // a comma without a background stays
      {"\x03"
       "123",
       "3"},  // at most two digits
      {"\x04"
       "FF00aa,000000hex",
       "hex"},  // hexadecimal colours
      {"日本\r\n語", "日本\n語"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalChannelView::clean(c.in), c.out) << c.in;
}

// Applies channel views given as JSON, without a connection. The component texts are read
// directly, so no window has to be shown.
TEST_F(ChannelViewTest, UpdateFillsTheComponentsAndTheStatus) {
  auto bot = launch("orbit", R"({"nickname":"orbit","enabled":false})");
  auto view = TerminalChannelView::create(context, bot, "#lobby");
  EXPECT_EQ(view->statusBar().text(), "Loading...");
  EXPECT_EQ(view->window()->title(), "#lobby");

  // The json member is only the tail of an object; the shared beginning in base is put in front of
  // it.
  struct Case {
    const char* name;
    const char* json;
    std::string status;  // after the time
  };
  // Ends with a comma, so a case can continue the object. In the topic the newline and the tab
  // become blanks and the control character vanishes, which leaves "Welcome to the lobby".
  const std::string base =
      R"("topic":"Welcome\nto\tthe lobby\u0001","messages":[{"id":1,"timestamp":0,"sender":"al\u0002ice","body":"hi\nthere"}],)";
  // The channel name in the status comes from the data when it is there, as in "#Lobby", and
  // otherwise from the name the view was created with. Notes on a loading roster and omitted
  // history are appended in that order.
  const Case cases[] = {
      {"complete",
       R"("name":"#lobby","roster":[{"nickname":"ann","prefix":"@"}],"rosterComplete":true})",
       " [orbit] [#lobby] [1 nicks]"},
      {"loading, truncated, other case",
       R"("name":"#Lobby","roster":[],"rosterComplete":false,"historyTruncated":true})",
       " [orbit] [#Lobby] [0 nicks] [roster loading] [earlier history omitted]"},
      {"no name", R"("roster":[],"rosterComplete":true})", " [orbit] [#lobby] [0 nicks]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->update(json::Parser::parseObject("{" + base + c.json));
    const std::string status = view->statusBar().text();
    // The time in its brackets takes 7 characters and changes from run to run, so only its length
    // is checked. The assertion also keeps substr(7) within the text.
    ASSERT_EQ(status.size(), 7 + c.status.size()) << status;
    EXPECT_EQ(status[0], '[');
    EXPECT_EQ(status.substr(7), c.status);
    EXPECT_EQ(view->topicBar().text(), "Welcome to the lobby");
  }
  ChannelScrollback::Entries expected{std::make_shared<const ChannelScrollback::Entry>(
      ChannelScrollback::Entry{TerminalChannelView::formatTime(0), "alice", "hi\nthere"})};
  EXPECT_EQ(ChannelScrollback::wrap(expected, 80), ChannelScrollback::wrap(expected, 80));

  // A history error replaces the status, while the rest is still applied.
  view->update(json::Parser::parseObject(
      R"({"topic":"new","messages":[],"roster":[{"nickname":"bo","prefix":""}],"rosterComplete":true,)"
      R"("historyError":"Unable to restore channel history: broken"})"));
  EXPECT_EQ(view->statusBar().text(), "Unable to restore channel history: broken");
  EXPECT_EQ(view->topicBar().text(), "new");
  // The roster of one nickname arrived although the status shows an error.
  EXPECT_EQ(view->roster().nicks()->size(), 1u);
}

// The message has no body, so update() throws while applying the messages. The topic comes before
// them and is already changed; the roster and the status come after and keep their old content.
TEST_F(ChannelViewTest, AFailedStepKeepsWhatTheEarlierStepsApplied) {
  auto bot = launch("orbit", R"({"nickname":"orbit","enabled":false})");
  auto view = TerminalChannelView::create(context, bot, "#lobby");
  // A recognisable roster is put in by hand, because the data below carries an empty one that
  // would replace it.
  view->roster().setNicks({{"", "kept"}});
  EXPECT_ANY_THROW(view->update(json::Parser::parseObject(
      R"({"topic":"applied","messages":[{"timestamp":1,"sender":"a"}],"roster":[],"rosterComplete":true})")));
  EXPECT_EQ(view->topicBar().text(), "applied");
  EXPECT_EQ(view->roster().nicks()->front().second, "kept");
  EXPECT_EQ(view->statusBar().text(), "Loading...");
}

// The status shows the failure on every refresh, but the log gets one entry per run of failures. A
// successful update ends the run, so the count goes from 1 to 2 with the next failure.
TEST_F(ChannelViewTest, ARunOfFailuresIsLoggedOnce) {
  auto bot = launch("orbit", R"({"nickname":"orbit","enabled":false})");
  auto view = TerminalChannelView::create(context, bot, "#lobby");
  EXPECT_FALSE(view->refresh()) << "not shown yet: nothing to do";
  gui.addWindow(view->window());
  const std::string failure = "Unable to refresh: The bot is not connected.";
  for (int i = 0; i < 3; ++i) {
    // The result tells that a refresh was made, not that it succeeded: it is true here although
    // the bot is not connected.
    EXPECT_TRUE(view->refresh());
    EXPECT_EQ(view->statusBar().text(), failure);
  }
  EXPECT_EQ(count(exceptions("orbit"), "The bot is not connected."), 1u);

  const std::string ok = R"({"topic":"","messages":[],"roster":[],"rosterComplete":true})";
  view->update(json::Parser::parseObject(ok));  // what a successful run does
  view->refresh();
  EXPECT_EQ(count(exceptions("orbit"), "The bot is not connected."), 2u);

  // A history error counts as an earlier failure: the next failure is not logged.
  view->update(json::Parser::parseObject(
      R"({"topic":"","messages":[],"roster":[],"rosterComplete":true,"historyError":"Unable to restore channel history: x"})"));
  view->refresh();
  EXPECT_EQ(view->statusBar().text(), failure);
  EXPECT_EQ(count(exceptions("orbit"), "The bot is not connected."), 2u);
}

// The terminal's loop refreshes a view at once when it is shown, then once the interval has
// passed since the last refresh, and never while it is not shown.
TEST_F(ChannelViewTest, TheLoopRefreshesAShownViewAtItsInterval) {
  // With an interval of one hour no refresh falls due from the time the test itself takes. Later
  // moments are passed in as arguments.
  auto bot = launch("orbit", R"({"nickname":"orbit","enabled":false})");
  auto view = TerminalChannelView::create(context, bot, "#lobby", {.refreshInterval = 1h});
  const std::string failure = "Unable to refresh: The bot is not connected.";
  // Overwrites the status. A refresh replaces the marker with the failure text, so finding the
  // marker afterwards proves that none took place.
  auto marked = [&] {
    view->statusBar().setText("marker");
    return true;
  };
  const auto now = [] { return std::chrono::steady_clock::now(); };
  EXPECT_FALSE(view->refreshIfDue(now())) << "not shown yet";
  EXPECT_EQ(view->statusBar().text(), "Loading...");

  // The second round shows that the time of the last refresh does not delay a view that is shown
  // again: it is due at once, just like the first time.
  for (int shown = 0; shown < 2; ++shown) {
    SCOPED_TRACE(shown == 0 ? "first shown" : "shown again");
    gui.addWindow(view->window());
    ASSERT_TRUE(marked());
    TerminalChannelView::refreshShown(gui);  // due at once
    EXPECT_EQ(view->statusBar().text(), failure);
    ASSERT_TRUE(marked());
    TerminalChannelView::refreshShown(gui);  // not due
    // 59 minutes ahead is still within the hour since the refresh above, while a full hour ahead
    // is past it.
    EXPECT_FALSE(view->refreshIfDue(now() + 59min));
    EXPECT_EQ(view->statusBar().text(), "marker");
    EXPECT_TRUE(view->refreshIfDue(now() + 1h));
    EXPECT_EQ(view->statusBar().text(), failure);

    view->window()->close();
    ASSERT_TRUE(marked());
    TerminalChannelView::refreshShown(gui);
    // Two hours ahead would be far past the interval, so it is the closed window that prevents the
    // refresh.
    EXPECT_FALSE(view->refreshIfDue(now() + 2h));
    EXPECT_EQ(view->statusBar().text(), "marker");
  }
}

TEST_F(ChannelViewTest, ARemovedBotLeavesTheViewOpenWithTheFailure) {
  auto bot = launch("orbit", R"({"nickname":"orbit","enabled":false})");
  auto view = TerminalChannelView::create(context, bot, "#lobby");
  gui.addWindow(view->window());
  app.app->removeBot(bot);
  // The test gives up its own reference too, so it does not keep the removed bot alive while the
  // view looks for it.
  bot.reset();
  ASSERT_TRUE(eventually([&] {
    view->refresh();
    // The text differs from the one for a bot that exists without a connection, so the user can
    // tell the two apart.
    return view->statusBar().text() == "Unable to refresh: The bot was removed.";
  }));
  EXPECT_TRUE(view->window()->isShown());
}

// open() returns only when the view is closed, so it runs on another thread while the test sends
// the keys. Both ways of closing must end that call and leave no window behind.
TEST_F(ChannelViewTest, EscapeAndBackCloseTheViewWhichHasNoThreadOfItsOwn) {
  auto bot = launch("orbit", R"({"nickname":"orbit","enabled":false})");
  for (bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "Back");
    auto done = std::async(std::launch::async, [&] {
      TerminalChannelView::open(context, bot, "#lobby", {.refreshInterval = 20ms});
    });
    ASSERT_TRUE(active("#lobby"));
    ASSERT_TRUE(shows("Unable to refresh: The bot is not connected."));
    EXPECT_EQ(refreshThreads(), 0);  // the terminal's loop refreshes it
    if (escape) {
      press(Key::of(KeyKind::Escape));
    } else {
      // From the scrollback the Tab order is Set Operator, Leave Channel, Back, so the third Tab
      // reaches Back.
      for (int i = 0; i < 3; ++i) press(Key::of(KeyKind::Tab));  // past the two other buttons
      press(Key::of(KeyKind::Enter));
    }
    ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
    // get() passes on an exception thrown by open(), which waiting alone would hide.
    done.get();
    EXPECT_EQ(refreshThreads(), 0);
    EXPECT_EQ(gui.activeWindow(), nullptr);
  }
}

// The focused component shows it: the scrollback with the text cursor at the start of its
// lowest row, a button in black on red with the cursor on it; a click on the scrollback
// gives it the focus back.
TEST_F(ChannelViewTest, TheFocusShowsAndAClickOnTheScrollbackTakesIt) {
  auto bot = launch("orbit", R"({"nickname":"orbit","enabled":false})");
  auto done = std::async(std::launch::async, [&] {
    TerminalChannelView::open(context, bot, "#lobby", {.refreshInterval = 20ms});
  });
  ASSERT_TRUE(active("#lobby"));
  ASSERT_TRUE(shows("Set Operator"));
  const Point scrollbackCursor{0, 1};  // under the topic bar, no rows yet
  EXPECT_EQ(terminal_->cursor(), scrollbackCursor);

  press(Key::of(KeyKind::Tab));
  // The cursor and the colours change with the next drawing, not with the key itself.
  screenText();
  const std::optional<Point> onButton = terminal_->cursor();
  ASSERT_TRUE(onButton);
  // The terminal has 30 rows, counted from 0, so 29 is the last one.
  EXPECT_EQ(onButton->y, 29);  // the button row at the bottom
  EXPECT_EQ(terminal_->cell(onButton->x, onButton->y).style,
            (Style{Color::Black, Color::Red, true}));

  Key click = Key::of(KeyKind::Click);
  // Column 30 and row 10 lie within the scrollback, away from the topic bar, the roster and the
  // button row.
  click.position = {30, 10};
  press(click);
  screenText();
  EXPECT_EQ(terminal_->cursor(), scrollbackCursor);
  // The button must lose its red background when the focus leaves it, or two components would seem
  // to be focused.
  EXPECT_EQ(terminal_->cell(onButton->x, onButton->y).style.background, Color::Black);
  press(Key::of(KeyKind::Escape));
  ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
}

// Adds an ngIRCd server, a second user and a connected bot. The test waits at each stage of the
// setup, so a test body starts with the channel fully known to the bot.
class LiveChannelTest : public ChannelViewTest {
 protected:
  // alice joins first, which creates the channel and makes her its operator. The topic is set
  // before the bot is launched, so the bot learns it on joining.
  LiveChannelTest() : server(IrcTestServer::Kind::Ngircd), alice(server.port(), "alice") {
    alice.registerAs();
    alice.send("JOIN #chan");
    // 366 ends the list of names, which means the join is complete and the topic can be set.
    alice.expect([](const irc::Message& m) { return m.command == "366"; });
    alice.send("TOPIC #chan :Welcome to the channel");
    alice.expect([](const irc::Message& m) { return m.command == "TOPIC"; });
    bot = launch(
        "qbot", R"({"server":"127.0.0.1","port":)" + std::to_string(server.port()) +
                    R"(,"nickname":"qbot","gptEnabled":false,"channels":{"#chan":{"join":true}}})");
    alice.expect([](const irc::Message& m) { return m.command == "JOIN"; });
    // alice seeing the join is not enough: the bot still has to receive the names. Until its
    // client and the channel exist, the lookup gives null and counts as not ready.
    EXPECT_TRUE(eventually([&] {
      auto c = bot->client();
      auto channel = c ? c->channel("#chan") : nullptr;
      return channel && channel->complete;
    }));
  }
  // Closing the window lets open() return, and the wait then keeps the bot and the server alive
  // until its thread is done. A test that never opened a view has an invalid future, which must
  // not be waited on.
  ~LiveChannelTest() override {
    if (auto w = gui.activeWindow()) w->close();
    if (view.valid()) view.wait();
  }
  void openView() {
    view = std::async(std::launch::async, [&] {
      TerminalChannelView::open(context, bot, "#chan", {.refreshInterval = 50ms});
    });
    ASSERT_TRUE(active("#chan"));
  }
  /// From the scrollback to the n-th button.
  void pressButton(int n) {
    // The steps are relative to the component that has the focus. With the focus already on a
    // button, n counts from there.
    for (int i = 0; i < n; ++i) press(Key::of(KeyKind::Tab));
    press(Key::of(KeyKind::Enter));
  }

  IrcTestServer server;
  RawIrcPeer alice;
  std::shared_ptr<Quorvel> bot;
  // Declared last and so destroyed first, before the bot that the running open() call refers to.
  std::future<void> view;
};

// Follows text from the server to the screen. In the roster the operator sign has a column of its
// own, which stays blank for qbot, so the names line up.
TEST_F(LiveChannelTest, ShowsTopicRosterAndNewLines) {
  openView();
  EXPECT_TRUE(shows(" Welcome to the channel"));
  EXPECT_TRUE(shows("│ @alice"));
  EXPECT_TRUE(shows("│  qbot"));
  EXPECT_TRUE(shows("[qbot] [#chan] [2 nicks]"));
  // The literal is split after \x03 so that 04 is sent as the colour digits. On the screen the
  // code is gone and only the words remain.
  alice.send(
      "PRIVMSG #chan :hello from \x03"
      "04alice\x03");
  EXPECT_TRUE(shows("<alice> hello from alice"));

  // 40 lines are more than the 30 rows of the terminal, so there is something to page back to.
  for (int i = 0; i < 40; ++i) alice.send("PRIVMSG #chan :line " + std::to_string(i));
  EXPECT_TRUE(shows("<alice> line 39", 3s));
  press(Key::of(KeyKind::PageUp));
  EXPECT_TRUE(shows("[-- more --]"));
  // Paging up moves the newest line off the screen, and the refresh made by screenText() must not
  // jump back to it.
  EXPECT_EQ(screenText().find("line 39"), std::string::npos);
  press(Key::of(KeyKind::Escape));
  ASSERT_EQ(view.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(refreshThreads(), 0);
}

// One pass through both buttons. The focus returns to the button that opened a dialog, so the next
// Enter or Tab starts from there.
TEST_F(LiveChannelTest, SetOperatorAndLeaveChannelAsk) {
  openView();
  ASSERT_TRUE(shows("[2 nicks]"));

  pressButton(1);  // Set Operator while the bot is no operator
  ASSERT_TRUE(active("Set Operator"));
  EXPECT_TRUE(shows("qbot is not an operator in #chan, so it can't give operator status."));
  press(Key::of(KeyKind::Enter));
  ASSERT_TRUE(active("#chan"));

  alice.send("MODE #chan +o qbot");
  // The dialog depends on what the bot knows about itself, so its own state has to show the mode
  // before the button is pressed again.
  ASSERT_TRUE(eventually([&] { return bot->botIsOp("#chan"); }));
  press(Key::of(KeyKind::Enter));  // the focus stayed on Set Operator
  ASSERT_TRUE(active("Enter Nickname"));
  type("nobody");
  press(Key::of(KeyKind::Enter));
  ASSERT_TRUE(active("Set Operator"));
  EXPECT_TRUE(shows("nobody is not in #chan"));
  press(Key::of(KeyKind::Enter));
  ASSERT_TRUE(active("#chan"));

  // alice gives up her operator status, so that granting it to her is a real change the server
  // announces. Waiting for -o first keeps it from being mixed up with the later +o.
  alice.send("MODE #chan -o alice");
  alice.expect([](const irc::Message& m) { return m.command == "MODE" && m.param(1) == "-o"; });
  ASSERT_TRUE(shows("│  alice"));
  press(Key::of(KeyKind::Enter));
  ASSERT_TRUE(active("Enter Nickname"));
  type("alice");
  press(Key::of(KeyKind::Enter));
  // Seen from alice's connection, so the mode change really went through the server and was not
  // just applied in the view.
  alice.expect([](const irc::Message& m) {
    return m.command == "MODE" && m.param(1) == "+o" && m.param(2) == "alice";
  });
  ASSERT_TRUE(active("#chan"));

  // One Tab leads from Set Operator to Leave Channel.
  pressButton(1);  // Leave Channel, then No
  ASSERT_TRUE(active("Leave Channel"));
  EXPECT_TRUE(shows("Leave #chan?"));
  // The question opens with Yes in focus, and Tab moves to No.
  press(Key::of(KeyKind::Tab));
  press(Key::of(KeyKind::Enter));
  ASSERT_TRUE(active("#chan"));
  EXPECT_NE(bot->client()->channel("#chan"), nullptr);

  press(Key::of(KeyKind::Enter));  // Leave Channel again, Yes
  ASSERT_TRUE(active("Leave Channel"));
  press(Key::of(KeyKind::Enter));
  // Leaving also closes the view: open() returns without a further key.
  ASSERT_EQ(view.wait_for(2s), std::future_status::ready);
  alice.expect([](const irc::Message& m) { return m.command == "PART"; });
  // Not joined on the next connect.
  const json::Value* entry = bot->settings()->snapshot().at("channels").asObject().find("#chan");
  // Either the channel's entry is gone or its join is false. The default of true makes an entry
  // without the key fail the check.
  EXPECT_TRUE(!entry || !entry->asObject().getBool("join", true));
  // The leave action's worker, whose name starts alike, ends on its own; no refresh thread.
  EXPECT_TRUE(eventually([] { return refreshThreads() == 0; }, 3s));
}

}  // namespace
}  // namespace quorvel
