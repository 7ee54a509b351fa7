// A bot's status window on the in-memory screen with real bots: the state label and its
// colours, the refreshed labels, Escape, the buttons, a removed bot, and the channel list
// joining channels on a real ngIRCd.

#include <gtest/gtest.h>

#include <filesystem>

#include "irc/IrcTestServer.h"
#include "json/Parser.h"
#include "model/UsageTracker.h"
#include "tui/ChannelListDialog.h"
#include "tui/TerminalFixture.h"
#include "util/Text.h"

namespace quorvel::testing {
namespace {

using tui::Color;
using tui::Key;
using tui::KeyKind;

// Drives real bots through the window's own entry points: tests open a window with `open`, press
// its buttons or keys, then read the screen, the fixture's counters or the bot's log file.
class BotStatusWindowTest : public TerminalFixture {
 protected:
  // The window is looked up by its bot after opening, so a second call for the same bot yields the
  // window it already has, brought to the front.
  std::shared_ptr<BotStatusWindow> open(const std::shared_ptr<Quorvel>& bot) {
    context.openBotWindow(bot);
    auto window = BotStatusWindow::of(context, bot);
    EXPECT_EQ(gui.activeWindow(), window);
    return window;
  }
  std::string exceptions(const std::string& id) { return slurp(botFolder(id) / "exceptions.log"); }
};

// The bot is never started. The label still reads LAUNCHING while the bot's own status text says
// DISCONNECTED, because the label changes only when a state is set on the window.
TEST_F(BotStatusWindowTest, StateLabelFollowsTheConnectionInItsColours) {
  auto bot = makeBot("alpha");
  auto window = open(bot);
  EXPECT_TRUE(showing("alpha"));  // the border's title
  auto launching = cellOf(" LAUNCHING ");
  ASSERT_TRUE(launching);
  EXPECT_EQ(launching->style.foreground, Color::BrightRed);
  EXPECT_EQ(launching->style.background, Color::Black);
  EXPECT_EQ(bot->statusText(), "DISCONNECTED");

  struct Case {
    BotWindow::State state;
    const char* text;
    Color colour;
  };
  // The blanks belong to the label's text. Two of them before CONNECTED also keep that search from
  // matching inside " DISCONNECTED ".
  for (const Case& c : {Case{BotWindow::State::Error, "  * ERROR *   ", Color::BrightYellow},
                        Case{BotWindow::State::Connected, "  CONNECTED   ", Color::BrightGreen},
                        Case{BotWindow::State::Disconnected, " DISCONNECTED ", Color::BrightRed}}) {
    // Setting the state on the window's data covers all three labels without a connection.
    window->parts().setState(c.state);
    auto cell = cellOf(c.text);
    ASSERT_TRUE(cell) << c.text;
    EXPECT_EQ(cell->style.foreground, c.colour) << c.text;
    EXPECT_EQ(cell->style.background, Color::Black) << c.text;
    EXPECT_FALSE(showing(" LAUNCHING ")) << c.text;
  }
}

TEST_F(BotStatusWindowTest, RefreshFillsTheLabelsUntilTheBotIsShutDown) {
  UsageTracker usage(dir.path() / "config", dir.path() / "logs");
  // The host takes the address of a local tracker, so the pointer is cleared at the end of the
  // test, before the tracker goes away.
  host.usage = &usage;
  auto bot = makeBot("alpha");
  open(bot);
  bot->start();
  // The labels appear only once a refresh has run for the started bot, so the first one is waited
  // for; the others come from the same refresh and can be checked at once.
  EXPECT_TRUE(waitFor("Joined Channels: 0"));
  EXPECT_TRUE(showing("Messages Handled: 0 / 0"));
  EXPECT_TRUE(showing("Errors: 0"));
  EXPECT_TRUE(showing("AI Tokens: 0 | Est. USD: $0 | Unpriced: 0 | Untracked: 0"));

  bot->countSeen();
  bot->countSeen();
  bot->countHandled();
  // Handled comes first and seen second: one handled of two seen gives "1 / 2".
  EXPECT_TRUE(waitFor("Messages Handled: 1 / 2"));

  // "Shutdown Bot" stops the refresh; the bot stays registered and its window stays open.
  BotStatusWindow::of(context, bot)->button("Shutdown Bot")->press();
  EXPECT_FALSE(bot->keepRunning());
  // With a refresh still running this third message would turn the line into "1 / 3"; the check
  // below expects the old text.
  bot->countSeen();
  bot->detach();
  EXPECT_TRUE(showing("Messages Handled: 1 / 2"));
  EXPECT_EQ(app.getBotbyIdentifier("alpha"), bot);
  EXPECT_TRUE(BotStatusWindow::of(context, bot)->isShown());
  host.usage = nullptr;
}

// At 80 columns the whole usage line shows, " | USAGE SAVE ERROR" included, and the window
// keeps its size and place while the line grows and shrinks.
TEST_F(BotStatusWindowTest, TheUsageLineWrapsAndTheWindowKeepsItsSizeAt80By24) {
  // The screen is shrunk before the window opens, so the window is laid out for 80 columns from
  // the start.
  terminal_->resize({80, 24});
  auto bot = makeBot("alpha");
  auto window = open(bot);
  // Turns tracker JSON into the usage line, shows it, and returns the area the window takes
  // afterwards. The other labels are left empty.
  auto setUsage = [&](const std::string& usage) {
    BotWindow::Info info;
    info.usage = BotWindow::usageLine(json::Parser::parseObject(usage));
    window->parts().setInfo(info);
    // The layout has to take in the new text before the area is read, or the area would still be
    // that of the previous line.
    gui.update();
    auto lock = gui.lock();
    return window->content()->screenArea();
  };
  // This line has 56 characters and fits one row, while the busy one below has 102 and needs two.
  // Equal areas therefore mean that the second row is reserved even when it is empty.
  const tui::Rect quiet = setUsage(
      R"({"tokensSpent":0,"costEstimate":0,"unpricedTokensSpent":0,"untrackedRequests":0})");
  const tui::Rect busy = setUsage(
      R"({"tokensSpent":123456789,"costEstimate":1234.56789012,"unpricedTokensSpent":98765,)"
      R"("untrackedRequests":4321,"trackingError":"disk full"})");
  EXPECT_EQ(busy, quiet);
  // `right()` is the first column past the window, so 80 is still on the screen.
  EXPECT_LE(busy.right(), 80);
  // The two rows of the usage line, read back inside the border, make the whole line.
  std::string shown;
  // The area includes the border: the usage line takes the rows 6 and 7 below its top, and the
  // columns leave out one border cell on each side.
  for (int y = busy.y + 6; y < busy.y + 8; ++y) {
    std::u32string row;
    for (int x = busy.x + 1; x < busy.right() - 1; ++x)
      if (auto c = terminal_->cell(x, y); c.width != 0) row += c.character;
    // The wrap uses up the blank between two words, so each row is trimmed and the rows are joined
    // again with a single blank.
    std::string text = Text::trim(Text::encode(row));
    shown += (shown.empty() ? "" : " ") + text;
  }
  EXPECT_EQ(shown,
            "AI Tokens: 123456789 | Est. USD: $1234.56789012 | Unpriced: 98765 | Untracked: "
            "4321 | USAGE SAVE ERROR");
}

TEST_F(BotStatusWindowTest, EscapeClosesAndTheSameWindowComesBackWithItsFocus) {
  auto bot = makeBot("alpha");
  auto window = open(bot);
  EXPECT_EQ(std::dynamic_pointer_cast<tui::Button>(window->focused())->label(), "Channels");
  // Moving off the default button matters: the later check for "Server" could not tell a kept
  // focus from a new window's if it stayed on "Channels".
  press(KeyKind::Up);  // focus on "Server"
  press(KeyKind::Escape);
  EXPECT_FALSE(window->isShown());
  EXPECT_FALSE(showing(" LAUNCHING "));
  EXPECT_EQ(bot->keepRunning(), true);  // closing the window does not stop the bot

  auto other = makeBot("beta");
  open(other);
  EXPECT_EQ(open(bot), window);  // shown again, in front of the other bot's window
  EXPECT_EQ(std::dynamic_pointer_cast<tui::Button>(window->focused())->label(), "Server");
  // Closing the front window hands the focus back to the window below it, here the other bot's.
  press(KeyKind::Escape);
  EXPECT_EQ(gui.activeWindow(), BotStatusWindow::of(context, other));
}

TEST_F(BotStatusWindowTest, ButtonsOpenTheEditorAndNotesAndReconnect) {
  auto bot = makeBot("alpha");
  auto window = open(bot);
  window->button("Server")->press();
  window->button("Edit Bot")->press();
  // These two buttons count in the fixture's `editorsOpened`; the editor that a failed reconnect
  // asks for counts in the host's `editorOpened`.
  EXPECT_EQ(editorsOpened, 2);

  // Without a server, connecting opens the bot editor instead (through the bot's host).
  window->button("Reconnect")->press();
  EXPECT_EQ(host.editorOpened, 1);

  window->button("Notes")->press();
  EXPECT_TRUE(waitForWindow("Notes"));
  EXPECT_TRUE(waitFor("No notes yet"));
  press(KeyKind::Escape);
  // The work behind the button has to end once the notes are closed; a worker still waiting on
  // them would run into the three seconds.
  EXPECT_TRUE(workers.waitUntilIdle(std::chrono::seconds(3)));
  EXPECT_EQ(gui.activeWindow(), window);
}

TEST_F(BotStatusWindowTest, ARemovedBotIsNeitherKeptAliveNorActedOn) {
  auto bot = makeBot("alpha");
  bot->start();
  auto window = open(bot);
  // The weak pointer can expire only after every owner has let go: the application's list, this
  // test's `bot` and the fixture's entry, released in that order below.
  std::weak_ptr<Quorvel> weak = bot;
  app.remove(bot);
  bot.reset();
  releaseBot(bots.back());
  EXPECT_TRUE(weak.expired());  // the open window held it weakly

  // The window stays with its last texts; its buttons do nothing.
  EXPECT_TRUE(window->isShown());
  EXPECT_TRUE(showing(" LAUNCHING "));
  for (const char* label : {"Server", "Channels", "Edit Bot", "Notes", "Reconnect", "Shutdown Bot"})
    window->button(label)->press();
  // A press may hand its work to a worker, so the counters are read only when none is busy;
  // otherwise a late editor could be missed.
  EXPECT_TRUE(workers.waitUntilIdle(std::chrono::seconds(3)));
  EXPECT_EQ(editorsOpened, 0);
  EXPECT_EQ(host.editorOpened, 0);
  EXPECT_EQ(gui.activeWindow(), window);
  press(KeyKind::Escape);
  EXPECT_FALSE(window->isShown());
}

// The bot is never started and so has no client. The failure goes to the bot's own exceptions.log,
// and no window opens over the status window.
TEST_F(BotStatusWindowTest, ChannelsWithoutAnIrcClientShowNothingAndAreLogged) {
  auto bot = makeBot("alpha");
  auto window = open(bot);
  press(KeyKind::Enter);  // "Channels" has the focus
  EXPECT_TRUE(workers.waitUntilIdle(std::chrono::seconds(3)));
  EXPECT_EQ(gui.activeWindow(), window);
  EXPECT_NE(exceptions("alpha").find("bot is not connected"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The channel list against a real server.

class ChannelListTest : public BotStatusWindowTest {
 protected:
  // The member initialisers run before this body, so `lines` already exists when the trace copies
  // it. The trace must be in place before a test makes its bot.
  ChannelListTest() : server(irc::test::IrcTestServer::Kind::Ngircd) {
    // The trace holds its own share of `lines`, so a call that comes late still finds a live list
    // and mutex.
    host.tuning.trace = [lines = lines](bool outgoing, const std::string& line) {
      if (!outgoing) return;
      std::lock_guard lock(lines->m);
      lines->sent.push_back(line);
    };
  }
  // Returns a copy made under the lock. `rfind` at position 0 tests for a prefix, so a JOIN in the
  // middle of another line does not count.
  std::vector<std::string> sentJoins() {
    std::lock_guard lock(lines->m);
    std::vector<std::string> out;
    for (const auto& l : lines->sent)
      if (l.rfind("JOIN", 0) == 0) out.push_back(l);
    return out;
  }
  std::shared_ptr<Quorvel> connectedBot() {
    auto bot = makeBot("qbot", R"({"server":"127.0.0.1","nickname":"qbot","port":)" +
                                   std::to_string(server.port()) + "}");
    bot->start();
    // A fatal assertion needs a void function, so this one only records the failure and the bot is
    // returned even when it did not connect.
    EXPECT_TRUE(eventually([&] { return bot->status() == Quorvel::Status::Connected; }));
    return bot;
  }
  /// Opens the channel list from the focused "Channels" button and picks the item.
  void choose(int down) {
    press(KeyKind::Enter);
    // A failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(waitForWindow("Channels"));
    press(KeyKind::Down, down);
    press(KeyKind::Enter);
  }
  bool inChannel(const std::shared_ptr<Quorvel>& bot, const std::string& name) {
    // The client may be null before a connection. The local copy keeps the checked client and the
    // one asked for the channel the same.
    auto c = bot->client();
    return c && c->channel(name);
  }

  struct Lines {
    std::mutex m;
    std::vector<std::string> sent;
  };
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  irc::test::IrcTestServer server;
};

TEST_F(ChannelListTest, JoinsWithAndWithoutAKeyAndStoresTheChannels) {
  auto bot = connectedBot();
  open(bot);
  press(KeyKind::Enter);
  ASSERT_TRUE(waitForWindow("Channels"));
  EXPECT_TRUE(showing(ChannelListDialog::joinItem));
  EXPECT_TRUE(showing(ChannelListDialog::joinWithKeyItem));
  press(KeyKind::Enter);  // "(Join A Channel)": the bot is in no channel yet
  ASSERT_TRUE(waitForWindow("Enter Channel Name"));
  type("#plain");
  press(KeyKind::Enter);
  ASSERT_TRUE(eventually([&] { return inChannel(bot, "#plain"); }));
  ASSERT_TRUE(workers.waitUntilIdle(std::chrono::seconds(3)));  // the join stores it after
  // The whole map is compared, so a channel joined without a key must not get a "key" entry.
  EXPECT_EQ(bot->settings()->snapshot().at("channels"),
            json::Parser::parse(R"({"#plain":{"join":true}})"));

  // The joined channel now comes first and moves the item with a key from row 1 to row 2.
  choose(2);  // #plain, (Join A Channel), (Join A Channel with Key)
  ASSERT_TRUE(waitForWindow("Enter Channel Name"));
  type("#keyed");
  press(KeyKind::Enter);
  ASSERT_TRUE(waitForWindow("Enter Channel Key"));
  type("sekrit");
  press(KeyKind::Enter);
  ASSERT_TRUE(eventually([&] { return inChannel(bot, "#keyed"); }));
  // The key travels as the second parameter of JOIN.
  EXPECT_EQ(sentJoins(), (std::vector<std::string>{"JOIN #plain", "JOIN #keyed sekrit"}));
  EXPECT_EQ(bot->settings()->snapshot().at("channels").asObject().at("#keyed"),
            json::Parser::parse(R"({"join":true,"key":"sekrit"})"));
  // One save for each of the two joins.
  EXPECT_EQ(host.saves, 2);
}

TEST_F(ChannelListTest, CancelledOrEmptyAnswersJoinNothing) {
  auto bot = connectedBot();
  open(bot);
  struct Case {
    const char* name;
    int down;
    std::vector<std::string> answers;  // "" presses Enter on an empty box, "<esc>" cancels
  };
  // No channel is joined, so row 0 is the plain join and row 1 the join with a key; -1 leaves the
  // list with Escape. An empty key counts as a refusal: "#k" is not joined without one.
  for (const Case& c : {Case{"list cancelled", -1, {}}, Case{"name cancelled", 0, {"<esc>"}},
                        Case{"empty name", 0, {""}}, Case{"keyed, name cancelled", 1, {"<esc>"}},
                        Case{"keyed, empty key", 1, {"#k", ""}},
                        Case{"keyed, key cancelled", 1, {"#k", "<esc>"}}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from the focused "Channels" button, so the one before must have closed all
    // its dialogs. The fatal assertions stop the test rather than send keys to a wrong window.
    press(KeyKind::Enter);
    ASSERT_TRUE(waitForWindow("Channels"));
    if (c.down < 0) {
      press(KeyKind::Escape);
    } else {
      press(KeyKind::Down, c.down);
      press(KeyKind::Enter);
      for (std::size_t i = 0; i < c.answers.size(); ++i) {
        ASSERT_TRUE(waitForWindow(i == 0 ? "Enter Channel Name" : "Enter Channel Key"));
        if (c.answers[i] == "<esc>") {
          press(KeyKind::Escape);
        } else {
          type(c.answers[i]);
          press(KeyKind::Enter);
        }
      }
    }
    ASSERT_TRUE(workers.waitUntilIdle(std::chrono::seconds(3)));
  }
  EXPECT_TRUE(sentJoins().empty());
  EXPECT_EQ(bot->settings()->snapshot().at("channels"), json::Parser::parse("{}"));
  EXPECT_EQ(host.saves, 0);
}

TEST_F(ChannelListTest, AChannelOpensItsView) {
  auto bot = connectedBot();
  // Joining through the bot leaves the channel list with a single use here: picking the channel at
  // row 0.
  bot->joinChannel("#view");
  ASSERT_TRUE(eventually([&] { return inChannel(bot, "#view"); }));
  open(bot);
  choose(0);
  ASSERT_TRUE(workers.waitUntilIdle(std::chrono::seconds(3)));
  // `channelsOpened` is shared with the workers, so it is read under the fixture's mutex.
  std::lock_guard lock(mutex);
  EXPECT_EQ(channelsOpened, std::vector<std::string>{"#view"});
}

}  // namespace
}  // namespace quorvel::testing
