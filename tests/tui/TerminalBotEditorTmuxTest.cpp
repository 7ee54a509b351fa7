// The bot editor end to end: build/quorvel in a tmux pane on a temporary configuration folder,
// launching a bot onto an ngIRCd started on loopback, editing a bot whose file has no server,
// and the model loader against the fake models endpoint. Keys go in with tmux; each step waits
// for the screen to show what the last one opened.

#include <gtest/gtest.h>

#include <fstream>

#include "core/JsonFiles.h"
#include "irc/IrcTestServer.h"
#include "json/Parser.h"
#include "model/FakeResponsesApi.h"
#include "tui/ProgramTmuxTest.h"

using namespace quorvel;
using irc::test::IrcTestServer;
using test::TmuxSession;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "sk-test";

class BotEditorTmux : public test::ProgramTmuxTest {
 protected:
  json::Object file(const std::string& id) { return JsonFiles::read(conf() / (id + ".json")); }
  static std::vector<std::string> repeat(const std::string& key, int n) {
    return std::vector<std::string>(n, key);
  }
  /// Answers a message dialog with its first button (OK).
  void dismiss(const std::string& text) { until({"Enter"}, text); }
};

// The editor window's focus order: the nine section buttons (0 to 8), when editing the
// reconnect box (9), then Save or Launch, then Cancel; a closed section leaves the focus on
// its button. In a section the first box has the focus and Shift+Tab from it reaches "Done".
constexpr int kLaunchButton = 9;
constexpr const char* kSectionHint = "Edit sections, then Save. Cancel discards all changes.";

TEST_F(BotEditorTmux, LaunchShowsEachErrorThenStartsTheBotInTmux) {
  IrcTestServer server(IrcTestServer::Kind::Ngircd);
  write("quorvel.json", R"({"openAiKey":"k"})");
  start();
  ASSERT_TRUE(tmux->waitFor("Loaded Bots")) << tmux->screen();

  // A reserved identifier is refused before the form.
  step({"F2"}, "Bot identifier (also used for its configuration filename)");
  tmux->type("pricing");
  step({"Enter"}, "Invalid or reserved bot identifier: pricing");
  dismiss("Invalid or reserved bot identifier: pricing");
  EXPECT_FALSE(tmux->shows("Launch pricing"));

  step({"F2"}, "Bot identifier (also used for its configuration filename)");
  tmux->type("newbot");
  step({"Enter"}, "Launch newbot");
  EXPECT_TRUE(tmux->shows(kSectionHint));
  EXPECT_FALSE(tmux->shows("Reconnect after saving"));

  // Launch without a model, then without a server.
  step({"BTab", "BTab", "Enter"}, "Unable to save: Select a model.");
  dismiss("Unable to save: Select a model.");
  step({"Tab", "Tab", "Enter"}, "Model ID (select below or enter explicitly)");
  tmux->type("gpt-x");
  until({"BTab", "Enter"}, "Model ID (select below or enter explicitly)");
  step({"BTab", "BTab", "Enter"}, "Unable to save: Enter server.");
  dismiss("Unable to save: Enter server.");
  EXPECT_FALSE(fs::exists(conf() / "newbot.json"));

  // The server and its port, then Launch.
  step({"Tab", "Tab", "Tab", "Enter"}, "Connection changes need a reconnect.");
  tmux->type("127.0.0.1");
  auto port = repeat("BSpace", 4);
  port.insert(port.begin(), "Tab");
  tmux->keys(port);
  tmux->type(std::to_string(server.port()));
  until({"BTab", "BTab", "Enter"}, "Connection changes need a reconnect.");
  tmux->keys(repeat("Tab", kLaunchButton - 1));
  until({"Enter"}, "Launch newbot");

  ASSERT_TRUE(tmux->waitFor("newbot          [CONNECTED")) << tmux->screen();
  json::Object saved = file("newbot");
  EXPECT_EQ(saved.at("server"), json::Value("127.0.0.1"));
  EXPECT_EQ(saved.at("port"), json::Value(server.port()));
  EXPECT_EQ(saved.at("model"), json::Value("gpt-x"));
  EXPECT_EQ(saved.at("nickname"), json::Value("newbot"));
  EXPECT_FALSE(saved.contains("user"));
  quit();
}

TEST_F(BotEditorTmux, LaunchWithATakenIdentifierIsRefusedOnLaunchInTmux) {
  write("quorvel.json", R"({"openAiKey":"k"})");
  write("Taken.json", R"({"enabled":false,"server":"127.0.0.1"})");
  start();
  ASSERT_TRUE(tmux->waitFor("Taken           [DISCONNECTED")) << tmux->screen();
  for (const auto& [id, refusal] : std::vector<std::pair<std::string, std::string>>{
           {"Taken", "Unable to save: Bot already exists: Taken"},
           {"taken", "Unable to save: Bot identifier collides with Taken"}}) {
    step({"F2"}, "Bot identifier (also used for its configuration filename)");
    tmux->type(id);
    step({"Enter"}, "Launch " + id);
    step({"Enter"}, "Model ID (select below or enter explicitly)");
    tmux->type("gpt-x");
    until({"BTab", "Enter"}, "Model ID (select below or enter explicitly)");
    step({"Tab", "Enter"}, "Connection changes need a reconnect.");
    tmux->type("127.0.0.1");
    until({"BTab", "Enter"}, "Connection changes need a reconnect.");
    step(repeat("Tab", kLaunchButton - 1), "Launch " + id);
    step({"Enter"}, refusal);
    dismiss(refusal);
    EXPECT_TRUE(tmux->shows("Launch " + id));                 // the form stays open
    step({"Tab", "Enter"}, "Discard unsaved bot settings?");  // Cancel, then Yes (left of No)
    until({"Left", "Enter"}, "Launch " + id);
  }
  EXPECT_FALSE(fs::exists(conf() / "taken.json"));
  quit();
}

// A bot file without a server opens the editor at start-up; editing keeps typed text across
// sections, Cancel asks before discarding, a number box holding 12a is refused and nothing is
// written, and switching every tool off saves an empty list.
TEST_F(BotEditorTmux, EditKeepsTypedTextAndSavesInTmux) {
  write("quorvel.json", R"({"openAiKey":"k"})");
  write("relay.json", R"({"enabled":true,"nickname":"relay","model":"gpt-x"})");
  start();
  step({}, "Edit relay");
  const std::string before = slurp(conf() / "relay.json");  // as start-up rewrote it
  EXPECT_TRUE(tmux->shows("Reconnect after saving"));

  // IRC Connection: the server, and the nickname changed.
  step({"Tab", "Enter"}, "Connection changes need a reconnect.");
  EXPECT_TRUE(tmux->shows("password (none)"));
  tmux->type("irc.example");
  tmux->keys({"Tab", "Tab", "End"});
  tmux->type("x");
  step({}, "relayx");
  until({"BTab", "BTab", "BTab", "Enter"}, "Connection changes need a reconnect.");
  EXPECT_FALSE(tmux->shows("relayx"));
  // Opened again, the section shows what was typed.
  step({"Enter"}, "Connection changes need a reconnect.");
  EXPECT_TRUE(tmux->shows("relayx"));
  EXPECT_TRUE(tmux->shows("irc.example"));
  until({"BTab", "Enter"}, "Connection changes need a reconnect.");

  // Cancel asks, with the focus on No: Enter keeps the editor.
  step({"BTab", "BTab", "Enter"}, "Discard unsaved bot settings?");
  until({"Enter"}, "Discard unsaved bot settings?");
  EXPECT_TRUE(tmux->shows("Edit relay"));

  // Timing / Context: 12a in a number box is refused and nothing is written.
  step(repeat("Tab", 8), "Edit relay");
  step({"Enter"}, "maxToolRounds");
  tmux->keys({"BSpace"});
  tmux->type("12a");
  until({"BTab", "Enter"}, "maxToolRounds");
  step({"Tab", "Tab", "Tab", "Enter"}, "Unable to save: contextDepth must be a number");
  dismiss("Unable to save: contextDepth must be a number");
  EXPECT_EQ(slurp(conf() / "relay.json"), before);
  EXPECT_TRUE(tmux->shows("Edit relay"));

  // Corrected, every tool switched off, then saved.
  step(repeat("Tab", 9), "Edit relay");
  step({"Enter"}, "maxToolRounds");
  tmux->keys(repeat("BSpace", 3));
  tmux->type("9");
  until({"BTab", "Enter"}, "maxToolRounds");
  step({"BTab", "BTab", "BTab", "BTab", "Enter"}, "send_private_message");
  step({"Tab", "Enter"}, "[ ] read_log_file");
  until({"BTab", "BTab", "Enter"}, "read_log_file");
  tmux->keys(repeat("Tab", 7));
  until({"Enter"}, "Edit relay");

  json::Object saved = file("relay");
  EXPECT_EQ(saved.at("gptTools"), json::Parser::parse("[]"));
  EXPECT_EQ(saved.at("contextDepth"), json::Value(9));
  EXPECT_EQ(saved.at("nickname"), json::Value("relayx"));
  EXPECT_EQ(saved.at("server"), json::Value("irc.example"));
  quit();
}

TEST_F(BotEditorTmux, ModelLoaderListsFailsAndFindsNothingInTmux) {
  FakeResponsesApi api(kKey);
  // The disabled load button gets the focus back when enabled, where the later steps start.
  startWithSlowModelList(api, kKey);

  // The list, with the current model appended and selected; the popup picks gpt-b.
  step({"Enter"}, "Model ID (select below or enter explicitly)");
  step({"Tab", "Enter"}, "Select Model");
  EXPECT_TRUE(tmux->waitFor("Models loaded.")) << tmux->screen();
  step({"Enter"}, "gpt-a");
  EXPECT_TRUE(tmux->shows("gpt-b"));
  step({"Up", "Enter"}, "Use selected model");
  until({"Tab", "Enter"}, "Select Model");
  EXPECT_TRUE(tmux->waitFor("gpt-b")) << tmux->screen();
  EXPECT_FALSE(tmux->shows("my-model"));

  // An empty list.
  api.setModels(200, R"({"data":[]})");
  step({"Enter"}, "No models returned. Check the key / endpoint or enter a model ID.");
  EXPECT_FALSE(tmux->shows("Select Model"));
  ASSERT_TRUE(tmux->waitForCursorOn("< Load available models >")) << tmux->screen();

  // The endpoint down: the section's models URL names a port nobody listens on.
  until({"BTab", "BTab", "Enter"}, "Model ID (select below or enter explicitly)");
  step({"BTab", "BTab", "BTab", "BTab", "Enter"}, "Blank values inherit the");
  tmux->keys({"Tab"});
  tmux->type("http://127.0.0.1:" + std::to_string(irc::test::freePort()) + "/v1/models");
  until({"BTab", "BTab", "Enter"}, "Blank values inherit the");
  step(repeat("Tab", 4), "Edit relay");
  step({"Enter"}, "Model ID (select below or enter explicitly)");
  step({"Tab", "Enter"}, "Unable to load models: ");
  EXPECT_FALSE(tmux->shows("Select Model"));
  EXPECT_EQ(api.modelRequests(), 2u);
  EXPECT_TRUE(api.violations().empty());
  quit();
}

}  // namespace
