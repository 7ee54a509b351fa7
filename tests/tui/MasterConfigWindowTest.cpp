// The master configuration window on the in-memory screen with a real application object:
// the web interface settings, the URL overrides, the pricing status, the price update with
// its preview and the usage totals. The price documents come from loopback only.

#include <gtest/gtest.h>

#include <future>

#include "LoopbackHttpServer.h"
#include "TestFiles.h"
#include "app/AppFixture.h"
#include "irc/IrcTestServer.h"
#include "model/UsageTracker.h"
#include "tui/MasterConfigWindow.h"
#include "tui/TerminalContext.h"
#include "tui/TestWorkers.h"
#include "tui/toolkit/Toolkit.h"
#include "util/Text.h"

namespace quorvel {
namespace {

using namespace tui;
using namespace std::chrono_literals;

// The batch table is there to be ignored: the update must report one model price, the row of
// gpt-test-model, and not two.
const std::string pricingDocument =
    "# Pricing\n### Standard pricing data\n\n"
    "| Model | Input | Output | Cached input |\n| --- | --- | --- | --- |\n"
    "| gpt-test-model | $1.00 | $2.00 | $0.50 |\n"
    "\n### Batch pricing data\n| gpt-batch | $9 | $9 | $9 |\n";

/// An application whose price updater reads from `docsHost`, on an in-memory screen.
struct Harness {
  // gui takes ownership of the terminal, while the raw pointer stays for reading the screen.
  // Members are initialised in the order of their declaration, so terminal must stay declared
  // before gui, and app before context.
  explicit Harness(const std::string& docsHost, json::Object initial = {})
      : app(std::move(initial),
            [docsHost](QuorvelMain::Setup& s) { s.documentationHost = docsHost; }),
        terminal(new MemoryTerminal({100, 40})),
        gui(std::unique_ptr<Terminal>(terminal)),
        context{*app.app, gui, workers} {}
  ~Harness() {
    // Close whatever is still open so that the waiting threads end before the application.
    for (int i = 0; i < 10 && gui.activeWindow(); ++i) {
      // Asks for the active window afresh on each pass, since closing one brings another to the
      // front. The pause lets threads that waited for the closed window go on; ten passes bound
      // the loop.
      gui.activeWindow()->close();
      std::this_thread::sleep_for(10ms);
    }
  }

  std::string screenText() {
    // The harness has no thread that redraws, so without this the text would be that of the last
    // drawing.
    gui.update();
    return terminal->text();
  }
  bool shows(const std::string& text) {
    return eventually([&] { return screenText().find(text) != std::string::npos; }, 2s);
  }
  bool active(const std::string& title) {
    // Polled because a window may be opened or closed from a worker thread some time after the key
    // that caused it.
    return eventually(
        [&] {
          auto w = gui.activeWindow();
          return w && w->title() == title;
        },
        2s);
  }
  void press(const Key& key, int times = 1) {
    // Keys are handled on the calling thread, one after the other, without passing through the
    // terminal's key queue.
    for (int i = 0; i < times; ++i) gui.handleKey(key);
  }
  void press(KeyKind kind, int times = 1) { press(Key::of(kind), times); }
  void type(const std::string& text) {
    // Decoding first gives one key for each character, where a loop over the bytes would split
    // those outside ASCII.
    for (char32_t c : Text::decode(text)) press(Key::ofChar(c));
  }
  /// Shows the master configuration window and presses its n-th button (1: the first).
  void openMaster() {
    gui.addWindow(MasterConfigWindow::build(context));
    ASSERT_TRUE(active("Master Configuration"));
  }
  // Counts from the first button, so it needs the focus there, as it is right after openMaster: n
  // = 4 sends three Tabs and then Enter.
  void pressMasterButton(int n) {
    ASSERT_TRUE(active("Master Configuration"));
    press(KeyKind::Tab, n - 1);
    press(KeyKind::Enter);
  }
  /// Dismisses the message dialog of that title after checking its text.
  void expectDialog(const std::string& title, const std::string& text) {
    // Checked before Enter is sent, so that the key does not reach another window. A failed
    // assertion leaves just this helper; the test body goes on.
    ASSERT_TRUE(active(title));
    EXPECT_TRUE(shows(text)) << screenText();
    press(KeyKind::Enter);
  }
  std::string exceptions() { return slurp(app.app->logsFolder() / "exceptions.log"); }

  AppFixture app;
  MemoryTerminal* terminal;
  WindowSystem gui;
  TerminalContext context;
  testing::TestWorkers workers{gui};  // after what its threads reach
};

// No server is started on this port, so a price fetch fails on the local machine without reaching
// the network.
std::string closedLoopbackHost() {
  return "http://127.0.0.1:" + std::to_string(irc::test::freePort());
}

TEST(MasterConfigWindow, WebInterfaceSettingsCheckThePortAndThePassword) {
  Harness h(closedLoopbackHost());
  h.openMaster();
  h.pressMasterButton(2);
  ASSERT_TRUE(h.active("Web Interface Settings"));
  EXPECT_TRUE(h.shows("[ ] Enable API server and web interface"));
  h.press(KeyKind::Tab);  // the port box
  // The box starts with 6553. Of the five characters the 7 is taken as the fifth digit, which
  // gives 65537, two above the highest port, and the 8 would be the sixth.
  h.type("x-7 8");        // letters, signs and blanks refused; a sixth digit refused
  EXPECT_TRUE(h.shows("65537 "));
  h.press(KeyKind::Tab, 2);  // past the password box to Save
  h.press(KeyKind::Enter);
  h.expectDialog("Web Interface Settings", "API port must be between 1 and 65535.");

  // Two steps back from Save, over the password box, to the port; five Backspaces then remove the
  // five digits of 65537.
  h.press(Key::shiftTab());
  h.press(Key::shiftTab());
  h.press(KeyKind::Backspace, 5);
  h.press(KeyKind::Tab, 2);
  h.press(KeyKind::Enter);
  h.expectDialog("Web Interface Settings", "Enter an API port.");
  // A refused entry is written to the exceptions log as well as shown.
  EXPECT_NE(h.exceptions().find("Enter an API port."), std::string::npos);

  const int port = irc::test::freePort();
  // From Save back over password and port to the check box.
  h.press(Key::shiftTab(), 3);
  h.press(Key::ofChar(U' '));  // tick the box
  h.press(KeyKind::Tab);
  h.type(std::to_string(port));
  h.press(KeyKind::Tab, 2);
  h.press(KeyKind::Enter);
  h.expectDialog("Web Interface Settings",
                 "Set an API password before enabling the web interface.");
  EXPECT_FALSE(h.app.app->isApiServerRunning());

  // The dialog gave the focus back to Save, so one step back is the password box, which must show
  // a star for each of the six letters.
  h.press(Key::shiftTab());
  h.type("secret");
  EXPECT_TRUE(h.shows("******"));
  h.press(KeyKind::Tab);
  h.press(KeyKind::Enter);
  // The settings window closes only when Save accepts the entries, so the master configuration in
  // front means that they were applied.
  ASSERT_TRUE(h.active("Master Configuration"));
  EXPECT_TRUE(h.app.app->isApiServerRunning());
  EXPECT_EQ(h.app.app->master().getInt("apiPort", 0), port);
  EXPECT_EQ(h.app.app->master().getText("apiPassword"), "secret");
  // Turns the server off again before the harness is torn down.
  h.app.app->updateApiSettings(false, port, "");
}

TEST(MasterConfigWindow, UrlOverridesRefuseBadUrlsAndTrimAndRemove) {
  json::Object initial;
  // Starts with one override in place, so that the test has something to keep on a refused save
  // and to remove on a good one.
  initial.set("responsesApiUrl", "http://127.0.0.1:9/v1/responses");
  Harness h(closedLoopbackHost(), initial);
  h.openMaster();
  h.pressMasterButton(3);
  ASSERT_TRUE(h.active("Shared API URL Overrides"));
  EXPECT_TRUE(h.shows("completionsApiUrl (legacy fallback)"));
  EXPECT_TRUE(h.shows("http://127.0.0.1:9/v1/responses"));
  // The focus starts in the models box. The bad address goes there while the responses box, which
  // is next, is emptied.
  h.type("ftp://example.invalid/models");
  h.press(KeyKind::Tab);
  // The address has 31 characters, so 40 presses are enough; those left over find an empty box.
  h.press(KeyKind::Backspace, 40);  // empty the responses box
  h.press(KeyKind::Tab, 2);
  h.press(KeyKind::Enter);
  h.expectDialog("API URL Overrides", "modelsApiUrl must be an HTTP or HTTPS URL.");
  EXPECT_NE(h.exceptions().find("modelsApiUrl must be an HTTP or HTTPS URL."), std::string::npos);
  // One bad address refuses the whole save: the emptied responses box would have been fine by
  // itself, yet its override stays.
  EXPECT_EQ(h.app.app->master().getText("responsesApiUrl"), "http://127.0.0.1:9/v1/responses");
  EXPECT_FALSE(h.app.app->master().has("modelsApiUrl"));

  h.press(Key::shiftTab(), 3);
  h.press(KeyKind::Backspace, 40);
  // The blanks at both ends must not reach the settings, while the boxes left empty must end up as
  // absent keys and not as empty texts.
  h.type("  http://127.0.0.1:9/v1/models  ");
  h.press(KeyKind::Tab, 3);
  h.press(KeyKind::Enter);
  ASSERT_TRUE(h.active("Master Configuration"));
  EXPECT_EQ(h.app.app->master().getText("modelsApiUrl"), "http://127.0.0.1:9/v1/models");
  EXPECT_FALSE(h.app.app->master().has("responsesApiUrl"));
  EXPECT_FALSE(h.app.app->master().has("completionsApiUrl"));
}

TEST(MasterConfigWindow, PricingStatusAndUsageTotalsArePrettyPrinted) {
  Harness h(closedLoopbackHost());
  h.openMaster();
  h.pressMasterButton(4);
  ASSERT_TRUE(h.active("Pricing Status"));
  EXPECT_TRUE(h.shows("  \"currency\": \"USD\","));
  EXPECT_TRUE(h.shows("  \"modelCount\": "));
  h.press(KeyKind::Enter);
  // Closing the dialog returns the focus to the fourth button, so two Tabs pass Fetch Pricing
  // Update and reach the sixth.
  h.press(KeyKind::Tab, 2);  // from Pricing Status to Usage Totals
  h.press(KeyKind::Enter);
  ASSERT_TRUE(h.active("Historical Usage"));
  EXPECT_TRUE(h.shows("  \"requests\": 0,"));
  EXPECT_TRUE(h.shows("  \"costEstimate\": 0"));
  h.press(KeyKind::Enter);
  ASSERT_TRUE(h.active("Master Configuration"));
  EXPECT_TRUE(h.shows("Pricing updates require a preview and confirmation."));
}

TEST(MasterConfigWindow, PriceUpdateWithoutNetworkFailsAndWritesNothing) {
  Harness h(closedLoopbackHost());
  const std::string before = slurp(h.app.app->usage().pricingFile());
  h.openMaster();
  auto master = h.gui.activeWindow();
  // Draws first so that the layout is current, then reads the area under the window system's lock,
  // because a worker thread may be changing the status.
  auto area = [&] {
    h.screenText();
    auto lock = h.gui.lock();
    return master->content()->screenArea();
  };
  const Rect first = area();
  h.pressMasterButton(5);
  ASSERT_TRUE(h.active("Pricing Update"));
  EXPECT_TRUE(h.shows("Pricing update failed."));
  h.press(KeyKind::Enter);
  ASSERT_TRUE(h.active("Master Configuration"));
  EXPECT_EQ(area(), first) << "the window keeps its size and place while its status changes";
  // A failed fetch must leave the pricing file exactly as it was.
  EXPECT_EQ(slurp(h.app.app->usage().pricingFile()), before);
  EXPECT_NE(h.exceptions().find("127.0.0.1"), std::string::npos) << h.exceptions();
}

TEST(MasterConfigWindow, PricePreviewCancelThenApply) {
  LoopbackHttpServer docs([](const LoopbackHttpServer::Request& r) {
    LoopbackHttpServer::Reply reply;
    // Serves the document at this one path, so a request for any other gets 404 and no preview
    // appears.
    if (r.target == "/api/docs/pricing.md")
      reply.body = pricingDocument;
    else
      reply.status = 404;
    return reply;
  });
  Harness h("http://127.0.0.1:" + std::to_string(docs.port()));
  const std::string before = slurp(h.app.app->usage().pricingFile());
  h.openMaster();
  h.pressMasterButton(5);
  ASSERT_TRUE(h.active("Pricing Preview (USD per million tokens)")) << h.screenText();
  EXPECT_TRUE(h.shows("Review before applying. Custom endpoint rates are preserved."));
  EXPECT_TRUE(h.shows("\"model\": \"gpt-test-model\"")) << h.screenText();
  // The first Tab reaches the button that applies the prices, the second Cancel.
  h.press(KeyKind::Tab, 2);  // from the preview text to Cancel
  h.press(KeyKind::Enter);
  ASSERT_TRUE(h.active("Master Configuration"));
  EXPECT_TRUE(h.shows("Pricing preview closed without applying."));
  // Fetching and previewing alone must not touch the file; the prices are written after the second
  // preview is accepted.
  EXPECT_EQ(slurp(h.app.app->usage().pricingFile()), before);

  h.press(KeyKind::Enter);  // the focus is still on Fetch Pricing Update
  ASSERT_TRUE(h.active("Pricing Preview (USD per million tokens)")) << h.screenText();
  h.press(KeyKind::Tab);
  h.press(KeyKind::Enter);
  ASSERT_TRUE(h.active("Master Configuration"));
  EXPECT_TRUE(h.shows("Updated 1 model prices."));
  EXPECT_NE(slurp(h.app.app->usage().pricingFile()).find("gpt-test-model"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
