// The terminal shell on the in-memory screen: the application object with a terminal GUI,
// its UI thread running as in the program, keys pushed into the screen's queue. Also the
// pure helpers: the cost title and the sized strings.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <future>

#include "LoopbackHttpServer.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "app/ConfigDirectory.h"
#include "app/QuorvelMain.h"
#include "bot/Quorvel.h"
#include "core/JsonFiles.h"
#include "core/MasterSettings.h"
#include "irc/TestTuning.h"
#include "json/Parser.h"
#include "model/ChatGPT.h"
#include "tui/ModelLoader.h"
#include "tui/TerminalShell.h"
#include "tui/toolkit/Toolkit.h"
#include "util/Errors.h"

using namespace quorvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tui::Key;
using tui::KeyKind;

namespace {

json::Object obj(const std::string& text) { return json::Parser::parseObject(text); }

// Each call builds a new settings object, so two bots in one test never share settings through
// this helper.
std::shared_ptr<json::SharedObject> disabledBot() {
  return std::make_shared<json::SharedObject>(obj(R"({"enabled":false})"));
}

/// An application object with a terminal GUI on an in-memory screen; the process exit is
/// recorded. start() runs the UI thread as the program does.
class Shell {
 public:
  // The loaded configuration comes first and the test's settings are set over it key by key, so a
  // test names only what it cares about. The default has an OpenAI key because start() without one
  // opens the key dialog over the main window.
  explicit Shell(const std::string& initial = R"({"openAiKey":"k"})", tui::Size size = {80, 24}) {
    config = std::make_shared<ConfigDirectory>(dir.path() / "conf");
    json::Object loaded = config->load(std::nullopt);
    for (const auto& m : obj(initial)) loaded.set(m.key, m.value);
    settings = std::make_shared<MasterSettings>(std::move(loaded));
    model = std::make_shared<ChatGPT>(*settings);
    // The exit callback records the status in place of ending the process, so a test can go on to
    // inspect the screen and the saved files after a shutdown.
    QuorvelMain::Setup setup{settings,
                             config,
                             model,
                             false,
                             [this](int status) { exitStatus = status; },
                             {},
                             irc::test::fastTuning()};
    // The application owns the screen; the fixture keeps only a raw pointer for pushing keys and
    // reading text. The pointer is set while the application is constructed, since tests read the
    // screen before start().
    setup.terminal = [this, size] {
      auto memory = std::make_unique<tui::MemoryTerminal>(size);
      screen = memory.get();
      return memory;
    };
    app = std::make_unique<QuorvelMain>(std::move(setup));
  }

  TerminalShell& shell() { return app->terminal(); }
  TerminalContext& context() { return *shell().context(); }
  tui::WindowSystem& gui() { return *shell().gui(); }
  std::string text() { return screen->text(); }
  bool shows(const std::string& s) { return text().find(s) != std::string::npos; }
  // The UI thread draws on its own schedule, so a test polls for text here and uses shows() only
  // once something it waited for proves the drawing is done.
  bool showsSoon(const std::string& s) {
    return eventually([&] { return shows(s); }, 3s);
  }
  bool goneSoon(const std::string& s) {
    return eventually([&] { return !shows(s); }, 3s);
  }
  // Keys are only queued here and the UI thread handles them later, so a test must wait for a
  // key's effect before it checks the result.
  void press(const Key& key) { screen->pushKey(key); }
  void type(const std::string& s) { screen->pushText(s); }
  // The main window counts too: 1 means every dialog is closed, 2 means one is open over it.
  std::size_t windowCount() { return gui().windows().size(); }
  /// Waits until the top window has this title.
  bool activeSoon(const std::string& title) {
    // Compares the whole title, so waiting for "OpenAI Key" is not satisfied by "Edit OpenAI Key".
    // No active window counts as not yet.
    return eventually(
        [&] {
          auto w = gui().activeWindow();
          return w && w->title() == title;
        },
        3s);
  }
  std::string exceptions() { return slurp(app->logsFolder() / "exceptions.log"); }

  // Members are destroyed in reverse order, so the folder is declared first and outlives
  // everything that may write into it.
  TempDir dir;
  std::shared_ptr<ConfigDirectory> config;
  std::shared_ptr<MasterSettings> settings;
  std::shared_ptr<ChatGPT> model;
  // Stays -1 until the exit callback runs. Atomic because the test's thread polls it while another
  // thread may store it.
  std::atomic<int> exitStatus{-1};
  tui::MemoryTerminal* screen = nullptr;
  // Declared last so that it is destroyed first, while the exit status its callback writes to is
  // still alive.
  std::unique_ptr<QuorvelMain> app;
};

// Binding to port 0 lets the system pick an unused port. The acceptor closes on return, which
// releases the port for the web server to bind.
int freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::tcp::v4(), 0});
  return a.local_endpoint().port();
}

}  // namespace

TEST(TerminalShell, CostTitle) {
  struct Case {
    const char* totals;
    const char* title;
  } cases[] = {
      {R"({"costEstimate":0,"unpricedTokensSpent":0,"untrackedRequests":0})",
       "QUORVEL | Total Cost Estimate: $0 USD"},
      {R"({"costEstimate":0.00000015})", "QUORVEL | Total Cost Estimate: $1.5E-7 USD"},
      {R"({"costEstimate":0.00018510})", "QUORVEL | Total Cost Estimate: $0.00018510 USD"},
      {R"({"costEstimate":0E-8})", "QUORVEL | Total Cost Estimate: $0E-8 USD"},
      {R"({"costEstimate":12.50,"unpricedTokensSpent":1})",
       "QUORVEL | Total Cost Estimate: $12.50 USD (incomplete)"},
      {R"({"costEstimate":1,"untrackedRequests":3})",
       "QUORVEL | Total Cost Estimate: $1 USD (incomplete)"},
      {R"({"costEstimate":0,"unpricedTokensSpent":0,"untrackedRequests":0,"trackingError":null})",
       "QUORVEL | Total Cost Estimate: $0 USD (incomplete)"},
      {"{}", "QUORVEL | Total Cost Estimate: $0 USD"},
  };
  // The cost keeps the number's own precision: 0.00018510 keeps its last zero, while 0.00000015
  // turns into 1.5E-7. A count above zero for unpriced tokens or untracked requests adds
  // "(incomplete)", and so does a trackingError key even when its value is null. Absent fields
  // read as zero.
  for (const auto& c : cases)
    EXPECT_EQ(TerminalShell::costTitle(obj(c.totals)), c.title) << c.totals;
}

TEST(TerminalShell, CreateSizedString) {
  struct Case {
    std::optional<std::string> text;
    int size;
    std::string sized;
  } cases[] = {
      {std::nullopt, 15, std::string(15, ' ')},
      {"helpbot", 15, "helpbot        "},
      {"exactlyfifteen_", 15, "exactlyfifteen_"},
      {"abcdefghijklmnopqrst", 15, "abcdefghijklmno"},
      {"abc", 0, ""},
      {std::nullopt, 0, ""},
      {"", 3, "   "},
  };
  // The result has exactly the asked size: "helpbot" has 7 characters and gains 8 spaces to make
  // 15, while the 20-letter name loses its last 5. No text gives the same blanks as empty text.
  for (const auto& c : cases)
    EXPECT_EQ(MainWindow::createSizedString(c.text, c.size), c.sized)
        << c.text.value_or("<none>") << " " << c.size;
  // A negative width yields an empty string, so a caller may pass size minus length without
  // checking the sign.
  EXPECT_EQ(MainWindow::getPaddingSpace(-2), "");
}

TEST(TerminalShellScreen, BarsAndBotLinesAtEverySize) {
  Shell s;
  // Before the first pass the top bar names the product and its page.
  EXPECT_EQ(s.screen->row(0).rfind(TerminalShell::startTitle, 0), 0u) << s.text();
  s.app->start();
  s.app->launchBot("helpbot", disabledBot());
  s.app->launchBot("exactlyfifteen_", disabledBot());
  s.app->launchBot("abcdefghijklmnopqrst", disabledBot());
  ASSERT_TRUE(s.showsSoon("QUORVEL | Total Cost Estimate: $0 USD")) << s.text();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // two spaces after USD show that no rest of the longer start title follows directly.
  EXPECT_EQ(s.screen->row(0).rfind("QUORVEL | Total Cost Estimate: $0 USD  ", 0), 0u);
  EXPECT_EQ(s.screen->row(23).rfind(TerminalShell::hotKeyHint, 0), 0u) << s.text();
  // Cells count from 0, so column 79 and row 23 are the last of 80 by 24. The colour there shows
  // that the bars reach the right edge, past their text.
  EXPECT_EQ(s.screen->cell(79, 0).style.background, tui::Color::Red);
  EXPECT_EQ(s.screen->cell(79, 23).style.background, tui::Color::Red);
  EXPECT_EQ(s.screen->cell(0, 0).style.foreground, tui::Color::Black);
  EXPECT_EQ(s.screen->cell(0, 5).style.background, tui::Color::Black);
  // Waits for the bot launched last, so the unpolled checks below find the earlier lines drawn as
  // well.
  ASSERT_TRUE(s.showsSoon("abcdefghijklmno [DISCONNECTED 0/0/0]")) << s.text();
  EXPECT_TRUE(s.shows("Loaded Bots"));
  EXPECT_TRUE(s.shows("helpbot         [DISCONNECTED 0/0/0]"));
  EXPECT_TRUE(s.shows("exactlyfifteen_ [DISCONNECTED 0/0/0]"));
  EXPECT_TRUE(s.shows("abcdefghijklmno [DISCONNECTED 0/0/0]"));
  // The sixteenth letter must not appear: the list shows 15 characters of the identifier, though
  // look-ups use all of it.
  EXPECT_FALSE(s.shows("abcdefghijklmnop"));
  // The lines keep launch order and the whole identifier for the look-ups.
  EXPECT_EQ(s.app->botListLabels(),
            (std::vector<std::string>{"helpbot", "exactlyfifteen_", "abcdefghijklmnopqrst"}));
  EXPECT_EQ(s.app->getMainListIndex(*s.app->getBotbyIdentifier("abcdefghijklmnopqrst")), 2);

  // Smaller than 80 by 24, tiny, and back: each draws at its size, the bars at the edges.
  for (tui::Size size :
       {tui::Size{40, 12}, tui::Size{1, 1}, tui::Size{20, 3}, tui::Size{100, 30}}) {
    s.screen->resize(size);
    // Measures display columns and not bytes, as the row's text may hold characters of several
    // bytes. A full-width row shows that the UI thread has redrawn at the new size.
    ASSERT_TRUE(
        eventually([&] { return tui::TextWidth::columns(s.screen->row(0)) == size.columns; }, 3s))
        << size.columns << "x" << size.rows;
  }
  // The loop ends at 100 by 30, so the bottom bar is now on row 29.
  ASSERT_TRUE(s.showsSoon("helpbot         [DISCONNECTED 0/0/0]"));
  EXPECT_EQ(s.screen->row(29).rfind(TerminalShell::hotKeyHint, 0), 0u) << s.text();
  EXPECT_EQ(s.exitStatus.load(), -1);
}

TEST(TerminalShellScreen, WebButtonFollowsTheWebServer) {
  const int port = freePort();
  // The port is appended as a bare number and the last piece closes the object, giving
  // "apiPort":N}.
  Shell s(R"({"openAiKey":"k","apiServer":true,"apiPassword":"pw","apiPort":)" +
          std::to_string(port) + "}");
  s.app->start();
  ASSERT_TRUE(s.showsSoon("Open Web Interface")) << s.text();
  // Switches the server off while the UI runs; the button has to go without a restart.
  s.app->updateApiSettings(false, port, std::nullopt);
  EXPECT_TRUE(s.goneSoon("Open Web Interface")) << s.text();
}

TEST(TerminalShellKeys, HotKeysAndTheLaunchDialog) {
  Shell s;
  s.app->start();
  ASSERT_TRUE(s.showsSoon("Total Cost Estimate"));
  // Shift+F2, Ctrl+F12 and F4 over an empty list open nothing and end nothing; F2 does.
  s.press(Key::functionKey(2, {.shift = true}));
  s.press(Key::functionKey(12, {.ctrl = true}));
  s.press(Key::functionKey(4));
  s.press(Key::functionKey(2));
  ASSERT_TRUE(s.activeSoon("Launch Bot"));
  // Keys are handled in the order pushed, so with the F2 dialog on top the three before it are
  // done. Two windows, the main one and this dialog, prove that they opened nothing.
  EXPECT_EQ(s.windowCount(), 2u);
  EXPECT_TRUE(s.showsSoon("Bot identifier (also used for its configuration filename)"));

  s.type("bad id");
  s.press(Key::of(KeyKind::Enter));
  // The error message has the same title as the dialog that asked, so only its text tells the two
  // apart. It is waited for before the title is checked.
  ASSERT_TRUE(s.showsSoon("Invalid or reserved bot identifier: bad id")) << s.text();
  EXPECT_EQ(s.gui().activeWindow()->title(), "Launch Bot");
  s.press(Key::of(KeyKind::Enter));
  ASSERT_TRUE(eventually([&] { return s.windowCount() == 1; }, 3s));
  EXPECT_NE(s.exceptions().find("Invalid or reserved bot identifier: bad id"), std::string::npos);

  // An accepted identifier goes to the editor's opener, on the dialog's thread.
  std::promise<std::string> opened;
  // Replaces the opener with one that only hands over the identifier. A promise takes a value
  // once, so a second call would throw.
  s.context().launchBot = [&](const std::string& id) { opened.set_value(id); };
  s.press(Key::functionKey(2));
  ASSERT_TRUE(s.activeSoon("Launch Bot"));
  s.type("newbot");
  s.press(Key::of(KeyKind::Enter));
  auto id = opened.get_future();
  // The bounded wait makes a call that never comes fail the test, where get() alone would block
  // forever.
  ASSERT_EQ(id.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(id.get(), "newbot");
  EXPECT_EQ(s.exitStatus.load(), -1);
}

TEST(TerminalShellKeys, DestroyNeedsTheExactIdentifier) {
  Shell s;
  s.app->start();
  s.app->launchBot("alpha", disabledBot());
  s.app->launchBot("beta", disabledBot());
  ASSERT_TRUE(s.showsSoon("alpha           ["));
  // Nothing typed, the wrong case and a trailing space: the comparison neither trims nor folds
  // case. Each wrong entry still closes the dialog, and the bot stays.
  for (std::string typed : {"", "ALPHA", "alpha "}) {
    s.press(Key::functionKey(4));
    ASSERT_TRUE(s.activeSoon("Enter Bot Identifier to Delete: alpha"));
    s.type(typed);
    s.press(Key::of(KeyKind::Enter));
    // The next round's F4 must reach the main window, so the dialog has to be gone first.
    ASSERT_TRUE(eventually([&] { return s.windowCount() == 1; }, 3s)) << typed;
    EXPECT_NE(s.app->getBotbyIdentifier("alpha"), nullptr) << typed;
  }
  s.press(Key::functionKey(4));
  ASSERT_TRUE(s.activeSoon("Enter Bot Identifier to Delete: alpha"));
  s.type("alpha");
  s.press(Key::of(KeyKind::Enter));
  // The padding and bracket match only the list line; the bare name also stands in the dialog's
  // title.
  ASSERT_TRUE(s.goneSoon("alpha           [")) << s.text();
  EXPECT_EQ(s.app->getBotbyIdentifier("alpha"), nullptr);
  EXPECT_EQ(s.app->botListLabels(), std::vector<std::string>{"beta"});
  // Deleting a bot removes its saved configuration too, not just its line.
  EXPECT_FALSE(fs::exists(s.config->root() / "alpha.json"));
  EXPECT_TRUE(s.shows("beta            [DISCONNECTED 0/0/0]"));
  // The selection moved to the remaining line, which F4 now offers.
  s.press(Key::functionKey(4));
  ASSERT_TRUE(s.activeSoon("Enter Bot Identifier to Delete: beta"));
  s.press(Key::of(KeyKind::Escape));
  ASSERT_TRUE(eventually([&] { return s.windowCount() == 1; }, 3s));
  EXPECT_EQ(s.exitStatus.load(), -1);
}

TEST(TerminalShellKeys, EscapeClosesOnlyABotWindow) {
  Shell s;
  auto botWindow = std::make_shared<tui::Window>("alpha status");
  botWindow->setContent(std::make_shared<tui::Label>("status of alpha"));
  std::shared_ptr<Quorvel> shownBot;
  s.context().openBotWindow = [&](const std::shared_ptr<Quorvel>& bot) {
    shownBot = bot;
    s.gui().addWindow(botWindow);
  };
  // Compares addresses, so Escape closes this one window and no other counts as a bot window.
  s.context().isBotWindow = [&](const tui::Window& w) { return &w == botWindow.get(); };
  s.app->start();
  s.app->launchBot("alpha", disabledBot());
  ASSERT_TRUE(s.showsSoon("alpha           ["));

  s.press(Key::of(KeyKind::Escape));  // to the main window, which ignores it
  // Both keys are queued without a wait between them. Had Escape closed the main window, Enter
  // would have no list line to act on.
  s.press(Key::of(KeyKind::Enter));   // the selected line's action
  ASSERT_TRUE(s.activeSoon("alpha status"));
  EXPECT_EQ(shownBot, s.app->getBotbyIdentifier("alpha"));
  s.press(Key::of(KeyKind::Escape));
  ASSERT_TRUE(eventually([&] { return !botWindow->isShown(); }, 3s));
  EXPECT_EQ(s.gui().activeWindow(), s.gui().windows().front());
  EXPECT_EQ(s.windowCount(), 1u);

  // Over any other window Escape reaches that window: the launch dialog closes itself.
  s.press(Key::functionKey(2));
  ASSERT_TRUE(s.activeSoon("Launch Bot"));
  s.press(Key::of(KeyKind::Escape));
  ASSERT_TRUE(eventually([&] { return s.windowCount() == 1; }, 3s));
}

TEST(TerminalShellKeys, OpenAiKeyDialog) {
  Shell s("{}");
  // Stored before start(), so that start() itself has to launch the bot even though no key is set.
  s.settings->putBot("alpha", disabledBot());
  s.app->start();  // no key: the dialog opens over the main window, the bots run
  ASSERT_TRUE(s.activeSoon("Edit OpenAI Key"));
  ASSERT_TRUE(s.showsSoon("Enter a replacement key. Cancel keeps the saved key."));
  EXPECT_NE(s.app->getBotbyIdentifier("alpha"), nullptr);
  EXPECT_EQ(s.exitStatus.load(), -1);

  // A blank key is refused with the reason, and nothing is saved.
  s.type("   ");
  s.press(Key::of(KeyKind::Enter));
  ASSERT_TRUE(s.activeSoon("OpenAI Key"));
  ASSERT_TRUE(s.showsSoon("Unable to save: Enter a non-empty OpenAI key without line breaks."))
      << s.text();
  s.press(Key::of(KeyKind::Enter));
  ASSERT_TRUE(eventually([&] { return s.windowCount() == 1; }, 3s));
  EXPECT_FALSE(s.settings->has("openAiKey"));
  EXPECT_NE(s.exceptions().find("Enter a non-empty OpenAI key"), std::string::npos);

  // Cancel keeps what is saved.
  s.app->editOpenAiKey();
  ASSERT_TRUE(s.activeSoon("Edit OpenAI Key"));
  s.type("dropped");
  s.press(Key::of(KeyKind::Escape));
  ASSERT_TRUE(eventually([&] { return s.windowCount() == 1; }, 3s));
  EXPECT_FALSE(s.settings->has("openAiKey"));

  // The key is masked while typed and saved trimmed, readable only by the owner.
  s.app->editOpenAiKey();
  ASSERT_TRUE(s.activeSoon("Edit OpenAI Key"));
  s.type(" sk-secret ");
  // The typed text is 11 characters with its two spaces, hence 11 asterisks. Waiting for all of
  // them means the whole key has been handled before the next check looks for it in clear.
  ASSERT_TRUE(s.showsSoon("***********")) << s.text();
  EXPECT_FALSE(s.shows("sk-secret"));
  s.press(Key::of(KeyKind::Enter));
  ASSERT_TRUE(eventually([&] { return s.settings->has("openAiKey"); }, 3s)) << s.exceptions();
  // Read without polling: the dialog must already be closed by the time the key is stored.
  EXPECT_EQ(s.windowCount(), 1u);
  EXPECT_EQ(s.settings->getText("openAiKey", ""), "sk-secret");
  const fs::path master = s.config->root() / "quorvel.json";
  // Reads the file back, since the check above sees only the settings in memory.
  EXPECT_EQ(JsonFiles::read(master).getText("openAiKey"), "sk-secret");
  struct stat st {};
  ASSERT_EQ(::stat(master.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TerminalShellKeys, F12ShutsDownAndRestoresTheTerminal) {
  Shell s;
  s.app->start();
  auto bot = s.app->launchBot("alpha", disabledBot());
  ASSERT_TRUE(s.showsSoon("alpha           ["));
  // Changed only on the running bot's settings; the last check finds it in the bot's file once the
  // exit is recorded.
  bot->settings()->set("model", "gpt-4o");
  s.press(Key::functionKey(12));
  ASSERT_TRUE(eventually([&] { return s.exitStatus.load() == 0; }, 3s));
  // Not polled, so the terminal has to be restored before the exit callback runs.
  EXPECT_TRUE(s.screen->restored());
  EXPECT_FALSE(bot->keepRunning());
  EXPECT_EQ(JsonFiles::read(s.config->root() / "alpha.json").getText("model"), "gpt-4o");
}

TEST(TerminalShellKeys, AFailingPassRestoresTheTerminalAndEnds) {
  Shell s;
  // Set before start(), so the UI thread finds it when F10 asks for the window. The exception
  // leaves the key's handling and ends the loop, and the recorded status is still 0.
  s.context().openMasterConfig = [] { throw IoError("master window failed"); };
  s.app->start();
  ASSERT_TRUE(s.showsSoon("Total Cost Estimate"));
  s.press(Key::functionKey(10));
  ASSERT_TRUE(eventually([&] { return s.exitStatus.load() == 0; }, 3s));
  EXPECT_TRUE(s.screen->restored());
}

// A model load still waiting for its endpoint when the application goes: the shell refuses
// new work from then on, takes the load's section off the screen, and joins the load before
// the window system goes; the load, answered late, finds its section gone and leaves the
// screen alone.
TEST(TerminalShellWorkers, ShutdownJoinsAModelLoadAnsweredLate) {
  // One promise reports that the request has arrived, the other holds back the reply. Together
  // they keep the load in flight for as long as the test needs. Both are declared before the
  // server, whose handler uses them.
  std::promise<void> asked;
  std::promise<void> answer;
  // A shared future can be copied, which lets the handler's lambda hold its own.
  std::shared_future<void> answered = answer.get_future().share();
  LoopbackHttpServer endpoint([&asked, answered](const LoopbackHttpServer::Request&) {
    asked.set_value();
    answered.wait();
    LoopbackHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = R"({"data": [{"id": "gpt-late"}]})";
    return reply;
  });
  Shell s;
  s.app->start();

  auto modelBox = std::make_shared<tui::TextBox>(20);
  auto urlBox = std::make_shared<tui::TextBox>(40, endpoint.url("/v1/models"));
  auto loader = std::make_shared<ModelLoader>(s.context(), modelBox, urlBox);
  auto section = std::make_shared<tui::Window>("Model / Prompt");
  auto panel = tui::Panel::vertical();
  auto button = panel->add(std::make_shared<tui::Button>("Load available models"));
  auto status = panel->add(std::make_shared<tui::Label>());
  loader->attach(panel, button, status);
  section->setContent(panel);
  s.gui().addWindow(section);
  loader->start();
  // The shutdown must not begin until the request has reached the server, or there would be no
  // waiting load to join.
  ASSERT_EQ(asked.get_future().wait_for(5s), std::future_status::ready);

  // Taken before the reset, because reset() empties the pointer before it destroys the application
  // and s.shell() could not be called after that. The reference stays usable while the held load
  // keeps the shutdown waiting.
  TerminalWorkers& workers = s.shell().workers();
  // Runs on another thread because the destruction blocks until the load ends, and the load waits
  // for the answer this thread gives below.
  auto gone = std::async(std::launch::async, [&s] { s.app.reset(); });
  ASSERT_TRUE(eventually([&] { return workers.shuttingDown(); }, 3s));
  // The load holds the shutdown; nothing new starts meanwhile.
  std::atomic<bool> lateRan{false};
  EXPECT_FALSE(workers.start("late", [&lateRan] { lateRan = true; }, {}));
  // The one still running is the load; the refused work was not counted.
  EXPECT_EQ(workers.running(), 1);
  EXPECT_TRUE(eventually([&] { return !section->isShown(); }, 3s));
  // A zero wait only asks for the state: the shutdown must still be blocked, although the section
  // has already left the screen.
  EXPECT_NE(gone.wait_for(0s), std::future_status::ready);

  answer.set_value();
  ASSERT_EQ(gone.wait_for(10s), std::future_status::ready);
  // Rethrows here anything the destruction threw on the other thread.
  gone.get();
  // The load ended before the shell did: its last step ran, and it showed nothing.
  EXPECT_TRUE(button->enabled());
  // The test's own pointers keep the button and label alive after the application is gone. The
  // label still has the text from the start of the load, so the late answer did not touch it.
  EXPECT_EQ(status->text(), "Loading models... You can keep editing or close this section.");
  EXPECT_FALSE(lateRan);
}
