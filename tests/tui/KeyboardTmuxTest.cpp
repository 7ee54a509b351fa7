// The terminal interface at 80 by 24 from the keyboard alone: build/quorvel in a tmux pane of
// that size on a temporary configuration folder. Escape closes the window in front wherever
// it is, the discard question starts on the answer that keeps the work, a section's Escape
// gives the focus back to its button, a button that disables itself gets the focus back,
// the arrows stay in the bot list, and every window fits between the two bars.

#include <gtest/gtest.h>

#include <fstream>

#include "irc/IrcTestServer.h"
#include "json/Value.h"
#include "model/FakeResponsesApi.h"
#include "tui/ProgramTmuxTest.h"

using namespace quorvel;
using test::TmuxSession;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "sk-test";
constexpr const char* kTopBar = "QUORVEL | Total Cost Estimate: $0 USD";
constexpr const char* kBottomBar =
    "F2: Launch Bot | F4: Destroy Bot | F10: Master Config | F12: Shutdown";

class KeyboardTmux : public test::ProgramTmuxTest {
 protected:
  void start() override { ProgramTmuxTest::start(80, 24); }
  void start(int columns, int rows) { ProgramTmuxTest::start(columns, rows); }
  /// Both bars are on screen, each on its own row.
  void expectBars(int rows = 24) {
    EXPECT_EQ(tmux->row(0).rfind(kTopBar, 0), 0u) << tmux->screen();
    EXPECT_EQ(tmux->row(rows - 1).rfind(kBottomBar, 0), 0u) << tmux->screen();
  }
};

// Escape in the master configuration, one of its windows, the bot editor and its sections;
// the editor holding changes asks first, with the focus on No; a section's Escape returns
// the focus to the button that opened it, so Enter opens it again.
TEST_F(KeyboardTmux, EscapeClosesTheWindowInFrontInTmux) {
  write("quorvel.json", R"({"openAiKey":"k"})");
  start();
  step({}, "Loaded Bots");

  step({"F10"}, "Usage Totals");
  step({"Tab", "Enter"}, "Enable API server and web interface");  // Web Interface Settings
  expectBars();
  until({"Escape"}, "Enable API server and web interface");
  EXPECT_TRUE(tmux->shows("Usage Totals"));
  until({"Escape"}, "Usage Totals");
  EXPECT_TRUE(tmux->shows("Loaded Bots"));

  step({"F2"}, "Bot identifier (also used for its configuration filename)");
  tmux->type("newbot");
  step({"Enter"}, "Launch newbot");
  // Unchanged, the editor closes at once.
  until({"Escape"}, "Launch newbot");

  step({"F2"}, "Bot identifier (also used for its configuration filename)");
  tmux->type("newbot");
  step({"Enter"}, "Launch newbot");
  step({"Tab", "Enter"}, "Connection changes need a reconnect.");  // IRC Connection
  expectBars();
  tmux->type("irc.example");
  until({"Escape"}, "Connection changes need a reconnect.");
  step({"Enter"}, "Connection changes need a reconnect.");  // the same button again
  EXPECT_TRUE(tmux->shows("irc.example"));
  until({"Escape"}, "Connection changes need a reconnect.");

  step({"Escape"}, "Discard unsaved bot settings?");
  until({"Enter"}, "Discard unsaved bot settings?");  // No: the work stays
  EXPECT_TRUE(tmux->shows("Launch newbot"));
  step({"Escape"}, "Discard unsaved bot settings?");
  until({"Left", "Enter"}, "Launch newbot");  // Yes
  EXPECT_FALSE(fs::exists(conf() / "newbot.json"));
  EXPECT_TRUE(tmux->shows("Loaded Bots"));
  quit();
}

// The notes list and the note editor close on Escape; the note editor fits between the bars.
TEST_F(KeyboardTmux, NoteEditorFitsBetweenTheBarsAndClosesOnEscapeInTmux) {
  write("quorvel.json", R"({"openAiKey":"k"})");
  write("qbot.json", R"({"enabled":false,"server":"127.0.0.1","model":"m"})");
  start();
  step({}, "qbot            [DISCONNECTED");
  step({"Enter"}, "< Shutdown Bot >");
  step({"Down", "Down", "Enter"}, "(New Note)");  // "Channels", "Edit Bot", "Notes"
  step({"Enter"}, "File name (after prefix), e.g. charlie.txt or flumbar.txt");
  expectBars();
  EXPECT_TRUE(tmux->shows("< Save > < Cancel >")) << tmux->screen();
  tmux->type("kept-out.txt");
  until({"Escape"}, "File name (after prefix)");
  step({}, "(New Note)");  // the list again, read afresh
  until({"Escape"}, "(New Note)");
  until({"Escape"}, "< Shutdown Bot >");
  EXPECT_FALSE(
      fs::exists(dir.path() / "conf" / "quorvel-logs" / "qbot" / "notes" / "kept-out.txt"));
  quit();
}

// "Load available models" disables itself while it loads and gets the focus back afterwards:
// after Escape on the picker, Enter loads again. The endpoint boxes show all their columns.
TEST_F(KeyboardTmux, TheLoadButtonKeepsTheFocusAndTheEndpointBoxesFitInTmux) {
  FakeResponsesApi api(kKey);
  startWithSlowModelList(api, kKey);

  step({"Enter"}, "Model ID (select below or enter explicitly)");
  expectBars();
  step({"Tab", "Enter"}, "Select Model");
  ASSERT_TRUE(tmux->waitFor("Models loaded.")) << tmux->screen();
  until({"Escape"}, "Select Model");
  EXPECT_TRUE(tmux->shows("my-model"));
  ASSERT_TRUE(tmux->waitForCursorOn("< Load available models >")) << tmux->screen();
  step({"Enter"}, "Select Model");  // the button again, not the model box
  until({"Escape"}, "Select Model");
  EXPECT_TRUE(tmux->shows("my-model"));
  EXPECT_EQ(api.modelRequests(), 2u);
  until({"Escape"}, "Model ID (select below or enter explicitly)");

  // "AI Endpoints" (four buttons back from "Model / Prompt"): 37 characters typed show whole.
  const std::string url = "http://definitions.example/lookup/abc";
  step({"BTab", "BTab", "BTab", "BTab", "Enter"}, "Blank values inherit the");
  expectBars();
  tmux->type(url);
  EXPECT_TRUE(tmux->waitFor(url)) << tmux->screen();
  until({"Escape"}, "Blank values inherit the");
  EXPECT_TRUE(api.violations().empty());
  quit();
}

// Down at the last bot line stays on it: Enter then opens that bot, not the browser.
TEST_F(KeyboardTmux, ArrowsStayInTheBotListInTmux) {
  const int port = irc::test::freePort();
  write("quorvel.json", R"({"openAiKey":"k","apiServer":true,"apiPassword":"pw","apiPort":)" +
                            std::to_string(port) + "}");
  write("alpha.json", R"({"enabled":false,"server":"127.0.0.1","model":"m"})");
  write("beta.json", R"({"enabled":false,"server":"127.0.0.1","model":"m"})");
  start();
  step({}, "< Open Web Interface >");
  step({}, "beta            [DISCONNECTED");
  step({"Down", "Down", "Down", "Enter"}, "< Shutdown Bot >");
  EXPECT_TRUE(tmux->shows("┌─ beta ─")) << tmux->screen();  // the status window's border
  quit();
}

// At 60 by 14 with the web button shown the main window leaves both bars visible.
TEST_F(KeyboardTmux, TheMainWindowLeavesTheBarsAt60By14InTmux) {
  const int port = irc::test::freePort();
  write("quorvel.json", R"({"openAiKey":"k","apiServer":true,"apiPassword":"pw","apiPort":)" +
                            std::to_string(port) + "}");
  start(60, 14);
  step({}, "< Open Web Interface >");
  EXPECT_EQ(tmux->row(0).rfind("QUORVEL | Total Cost", 0), 0u) << tmux->screen();
  EXPECT_EQ(tmux->row(13).rfind("F2: Launch Bot", 0), 0u) << tmux->screen();
  EXPECT_NE(tmux->screen().find("Loaded Bots"), std::string::npos) << tmux->screen();
  quit();
}

}  // namespace
