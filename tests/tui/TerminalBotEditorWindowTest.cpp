// The bot editor's windows on an in-memory screen with a real application object: the editor
// window, the sections sharing the form's components, the Save, Launch and Cancel actions and
// the model loader against the fake models endpoint.

#include <gtest/gtest.h>

#include <future>

#include "EditorScreen.h"
#include "TestFiles.h"
#include "app/AppFixture.h"
#include "bot/Quorvel.h"
#include "core/BotEditorOptions.h"
#include "core/JsonFiles.h"
#include "irc/IrcTestServer.h"
#include "json/Parser.h"
#include "model/FakeResponsesApi.h"
#include "tui/EditorSectionWindow.h"
#include "tui/TerminalBotEditor.h"
#include "tui/TerminalContext.h"
#include "tui/TestWorkers.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {
namespace {

using tui::testing::EditorScreen;

// The fixture below writes the same text as openAiKey into the application's settings, and
// ModelLoaderTest builds its fake endpoint with this constant. The two have to change together, or
// the key the application holds no longer matches the one given to the fake.
constexpr const char* kKey = "sk-test";

class EditorWindowTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so workers does not exist yet when context
  // receives it. Nothing may use it until the constructor has finished.
  EditorWindowTest() : context{*fixture.app, ui.gui, workers} {}

  // Reads the settings back from disk rather than from the running bot, so a check on the result
  // covers what was really stored. The live side is checked through bot->settings().
  json::Object botFile(const std::string& id) {
    return JsonFiles::read(fixture.root() / (id + ".json"));
  }

  // Launches through the application, so the bot is registered and gets its settings file. The
  // callers pass "enabled": false, and settings they leave out show up in the form with their
  // defaults.
  std::shared_ptr<Quorvel> runningBot(const std::string& id, const char* settings) {
    return fixture.app->launchBot(
        id, std::make_shared<json::SharedObject>(json::Parser::parseObject(settings)));
  }

  /// Opens the editor window of a new bot with a recording accept operation.
  std::shared_ptr<tui::Window> openRecorded(std::shared_ptr<TerminalBotEditor> editor,
                                            TerminalBotEditor::SaveHandler onSave) {
    // buildWindow alone shows nothing; the window becomes part of the screen with addWindow. The
    // handler stands in for the real launch or save, so a test can count calls, record the state
    // or throw.
    auto window = editor->buildWindow(context, "relay-1", std::move(onSave));
    ui.gui.addWindow(window);
    return window;
  }

  /// Presses the editor's Save or Launch and returns the text of the failure dialog, or
  /// "<closed>" when the editor window closed.
  std::string save(const std::shared_ptr<tui::Window>& editorWindow, const std::string& label) {
    // The outcome is polled, because the press may return before the window closes or the dialog
    // appears. If neither happens in time, the expectation fails and the returned text is empty.
    ui.press(editorWindow, label);
    std::string result;
    EXPECT_TRUE(eventually([&] {
      // A closed editor window means success and is looked for first; a dialog matters only while
      // the window is still open.
      if (!editorWindow->isShown()) {
        result = "<closed>";
        return true;
      }
      auto dialog = ui.window("Bot settings");
      if (!dialog) return false;
      // The dialog's other labels are skipped: only a text that begins with the prefix is taken.
      // Without one the result stays empty and the poll goes on.
      for (const auto& text : EditorScreen::labels(dialog))
        if (text.rfind("Unable to save: ", 0) == 0) result = text;
      return !result.empty();
    }));
    // The failure dialog has to go before returning. Left open, it would still be found by the
    // next call, which would then report the old failure.
    if (result != "<closed>") ui.answer("Bot settings");
    return result;
  }

  AppFixture fixture{json::Parser::parseObject(R"({"openAiKey": "sk-test"})")};
  EditorScreen ui;
  TerminalContext context;
  testing::TestWorkers workers{ui.gui};  // after what its threads reach
};

// Both modes offer the same sections in the same order and differ in the title and the closing
// row. The windows are built but never added to the screen, since the labels are read from the
// component tree.
TEST_F(EditorWindowTest, EditorWindowOfEachMode) {
  auto launching = std::make_shared<TerminalBotEditor>(BotEditorOptions::defaults("relay-1", true),
                                                       "", "", true);
  // An empty handler is enough here because no button is pressed.
  auto window = launching->buildWindow(context, "relay-1", {});
  EXPECT_EQ(window->title(), "Launch relay-1");
  auto editing = std::make_shared<TerminalBotEditor>(BotEditorOptions::defaults("relay-1", false),
                                                     "m", "", false);
  auto editWindow = editing->buildWindow(context, "relay-1", {});
  EXPECT_EQ(editWindow->title(), "Edit relay-1");
  // The notation comes from EditorScreen::labels: buttons stand in angle brackets, check boxes in
  // square brackets and plain labels as they are. Text boxes give no entry, so a missing box would
  // not be noticed by this comparison.
  const std::vector<std::string> sections{"Edit sections, then Save. Cancel discards all changes.",
                                          "<Model / Prompt>",
                                          "<IRC Connection>",
                                          "<Behavior / Enable>",
                                          "<Built-in GPT Tools>",
                                          "<Edit ignore>",
                                          "<Edit aliases>",
                                          "<Edit botOps>",
                                          "<Timing / Context>",
                                          "<AI Endpoints>"};
  // The ten shared entries are copied and then extended, which makes 12 labels for launching and
  // 13 for editing. The reconnect box belongs to editing alone.
  auto launchLabels = sections;
  launchLabels.insert(launchLabels.end(), {"<Launch>", "<Cancel>"});
  EXPECT_EQ(EditorScreen::labels(window), launchLabels);
  auto editLabels = sections;
  editLabels.insert(editLabels.end(), {"[Reconnect after saving]", "<Save>", "<Cancel>"});
  EXPECT_EQ(EditorScreen::labels(editWindow), editLabels);
}

// The bot is launched with a password but no operatorPassword, so one form covers both the
// "(saved)" and the "(none)" wording. Secrets appear only as this state, not as text.
TEST_F(EditorWindowTest, SectionsShowTheirComponentsAndLabels) {
  auto bot = runningBot("relay-1", R"({"enabled": false, "password": "pw"})");
  auto editor =
      std::make_shared<TerminalBotEditor>(bot->facade().getEditorOptions(), "m", "", false);
  // A section is opened by its button's text, which can differ from the title of the window it
  // opens: "Behavior / Enable" opens "Behavior", and "Edit ignore" opens "ignore".
  struct Case {
    std::string button, title;
    std::vector<std::string> labels;
  };
  // Labels are compared in window order. The empty entry in "Model / Prompt" is the status line
  // the loader fills later; ModelLoaderTest::status() reads it by its index 2, so a label added
  // before it shifts that lookup.
  const std::vector<Case> cases{
      {"Model / Prompt",
       "Model / Prompt",
       {"Model ID (select below or enter explicitly)", "<Load available models>", "",
        "System prompt", "<Done>"}},
      {"IRC Connection",
       "IRC Connection",
       {"server", "port", "nickname", "user", "realName", "operatorName", "TLS", "[secure]",
        "password (saved)", "Blank keeps saved password", "[Clear saved password]",
        "operatorPassword (none)", "Blank keeps saved password", "[Clear saved operatorPassword]",
        "Blank USER / real name uses nickname", "Connection changes need a reconnect.", "<Done>"}},
      {"Behavior / Enable",
       "Behavior",
       {"[acceptInvites]", "[greet]", "[privateMessages]", "[greetPublic]", "[gptEnabled]",
        "[enabled]", "<Done>"}},
      {"Edit ignore",
       "ignore",
       {"One nickname per line, or separate with spaces / commas.", "<Done>"}},
      {"Edit aliases",
       "aliases",
       {"Separate with new lines / commas. Spaces stay in the alias.", "<Done>"}},
      {"Edit botOps",
       "botOps",
       {"One nickname per line, or separate with spaces / commas.", "<Done>"}},
      {"Timing / Context",
       "Timing / Context",
       {"contextDepth", "followUpSeconds", "replyCooldownSeconds", "openQuestionSeconds",
        "maxToolRounds", "<Done>"}},
      {"AI Endpoints",
       "AI Endpoints",
       {"definitionServer", "modelsApiUrl", "responsesApiUrl",
        "Blank values inherit the master configuration.", "", "<Done>"}},
  };
  // The sections are opened straight from the editor, without the editor window on the screen.
  // They depend on the editor and the context, not on the window holding their buttons.
  for (const auto& c : cases) {
    editor->openSection(context, c.button);
    auto window = ui.waitForWindow(c.title);
    ASSERT_TRUE(window) << c.button;
    EXPECT_EQ(EditorScreen::labels(window), c.labels) << c.button;
    ui.press(window, "Done");
    // The next section opens only after this one is gone, so the window found by title is the new
    // one.
    EXPECT_TRUE(eventually([&] { return !window->isShown(); })) << c.button;
  }
  // The tools section: the two buttons, then the sixteen boxes two a row.
  editor->openSection(context, "Built-in GPT Tools");
  auto tools = ui.waitForWindow("Built-in GPT Tools");
  auto labels = EditorScreen::labels(tools);
  // Two buttons, sixteen boxes and Done make 19, so the boxes take the indices 2 to 17. The
  // assertion stops the test before a shorter list is indexed past its end.
  ASSERT_EQ(labels.size(), 19u);
  EXPECT_EQ(labels[0], "<Enable all>");
  EXPECT_EQ(labels[1], "<Disable all>");
  EXPECT_EQ(labels[2], "[send_private_message]");
  EXPECT_EQ(labels[17], "[read_log_file]");
  EXPECT_EQ(labels[18], "<Done>");
  // The launched settings do not mention gptTools, yet the box is ticked: a bot without that
  // setting starts with the tool on. This reads the drawn screen, because labels() gives no tick
  // state.
  EXPECT_TRUE(ui.shows("[x] send_private_message"));
  // Both masked boxes are empty for a saved and for a missing secret; a new bot has neither.
  auto launching =
      std::make_shared<TerminalBotEditor>(BotEditorOptions::defaults("n", true), "", "", true);
  ui.press(tools, "Done");
  launching->openSection(context, "IRC Connection");
  auto section = ui.waitForWindow("IRC Connection");
  ASSERT_TRUE(section);
  // Index 8 follows from the list above: six text labels, "TLS" and "[secure]" come before the
  // password label. Its hint and its clear box follow, which puts operatorPassword at 11.
  auto sectionLabels = EditorScreen::labels(section);
  EXPECT_EQ(sectionLabels[8], "password (none)");
  EXPECT_EQ(sectionLabels[11], "operatorPassword (none)");
  EXPECT_TRUE(ui.shows("Connection changes need a reconnect."));
}

// The editor owns one component per setting, and a section window merely holds it for a while. A
// component has one parent at a time, so opening and closing sections must move it without losing
// its text or leaving it in two windows.
TEST_F(EditorWindowTest, SectionsBorrowTheComponentsAndGiveThemBack) {
  auto editor =
      std::make_shared<TerminalBotEditor>(BotEditorOptions::defaults("n", true), "", "", true);
  // The pointer is kept for the whole test, as the checks are about this very object and not about
  // a box with equal text.
  auto nickname = editor->textBox("nickname").component();
  // Counts instead of searching, so the expected 1 also rules out the component being listed twice
  // in a window.
  auto inWindow = [&](const std::shared_ptr<tui::Window>& w) {
    auto all = EditorScreen::components(w);
    return std::count(all.begin(), all.end(), nickname);
  };

  editor->openSection(context, "IRC Connection");
  auto first = ui.waitForWindow("IRC Connection");
  // The text goes in before the component changes windows; the last lines of the test look for it
  // again.
  editor->textBox("nickname").setText("typed-nick");
  // A second opening takes the component over; the first keeps only its own parts.
  editor->openSection(context, "IRC Connection");
  // Both windows have the same title, so a lookup by title could return the old one. The change of
  // the active window tells them apart.
  ASSERT_TRUE(eventually([&] { return ui.gui.activeWindow() != first; }));
  auto second = ui.gui.activeWindow();
  // The move has to show on both sides: gone from the old window and present once in the new one.
  // Otherwise two windows would draw and lay out the same box.
  EXPECT_EQ(inWindow(first), 0);
  EXPECT_EQ(inWindow(second), 1);
  EXPECT_EQ(EditorScreen::button(first, "Done") != nullptr, true);
  // The first window's Done only closes it.
  ui.gui.removeWindow(*second);  // let the keys reach the first window
  ui.gui.addWindow(first);
  ui.press(first, "Done");
  ASSERT_TRUE(eventually([&] { return !first->isShown(); }));
  // The first window no longer holds the box, so closing it must not detach the box from its new
  // parent. If Done released components without looking at who holds them, the second window would
  // lose its fields here.
  EXPECT_EQ(nickname->parent() != nullptr, true);
  EXPECT_EQ(inWindow(second), 1);

  // Done empties the window: the component has no parent, and opening again shows it with
  // the text typed before.
  ui.gui.addWindow(second);
  ui.press(second, "Done");
  ASSERT_TRUE(eventually([&] { return !second->isShown(); }));
  EXPECT_EQ(nickname->parent(), nullptr);
  // An empty panel shows that all borrowed parts were released, not just the nickname box. The
  // cast is unchecked and relies on openSection creating an EditorSectionWindow.
  EXPECT_TRUE(std::static_pointer_cast<EditorSectionWindow>(second)->panel()->children().empty());
  editor->openSection(context, "IRC Connection");
  auto third = ui.waitForWindow("IRC Connection");
  ASSERT_TRUE(third);
  EXPECT_EQ(inWindow(third), 1);
  EXPECT_TRUE(ui.shows("typed-nick"));
  // The state is collected from the components themselves, so text typed in one section window
  // counts no matter which window shows the box now.
  EXPECT_EQ(editor->state().at("nickname"), json::Value("typed-nick"));
}

// Each case spoils one thing in a new form, and the refusal must leave the window open, the typed
// values as they were and the accept operation uncalled. The last case passes validation and fails
// in the accept operation instead.
TEST_F(EditorWindowTest, SaveRefusalsKeepTheWindowOpen) {
  // The name is more than a trace text: the count of accepted calls below depends on the one named
  // "accept operation fails", so renaming that case changes what is expected.
  struct Case {
    const char* name;
    std::function<void(TerminalBotEditor&)> fill;
    const char* shown;
  };
  // Fills the two settings that have no usable default. A missing model or server would be refused
  // first and hide the error a later case is about.
  auto valid = [](TerminalBotEditor& e) {
    e.textBox("model").setText("gpt-x");
    e.textBox("server").setText("127.0.0.1");
  };
  // The order of the checks is part of the expectation. In "model missing" the server is empty
  // too, yet the model is reported; with the model filled in, the server comes next.
  const std::vector<Case> cases{
      {"model missing", [](TerminalBotEditor&) {}, "Unable to save: Select a model."},
      {"blank model", [](TerminalBotEditor& e) { e.textBox("model").setText("  "); },
       "Unable to save: Select a model."},
      {"server missing", [](TerminalBotEditor& e) { e.textBox("model").setText("gpt-x"); },
       "Unable to save: Enter server."},
      {"12a",
       [&](TerminalBotEditor& e) {
         // The form is made valid first and then spoiled in one field, so the message can come
         // from that field alone.
         valid(e);
         e.textBox("port").setText("12a");
       },
       "Unable to save: port must be a number"},
      {"empty number",
       [&](TerminalBotEditor& e) {
         valid(e);
         // An emptied number box is refused like "12a"; it does not fall back to the default depth
         // the form started with.
         e.textBox("contextDepth").setText("");
       },
       "Unable to save: contextDepth must be a number"},
      {"negative",
       [&](TerminalBotEditor& e) {
         valid(e);
         e.textBox("followUpSeconds").setText("-1");
       },
       "Unable to save: Negative followUpSeconds"},
      {"port range",
       [&](TerminalBotEditor& e) {
         valid(e);
         // 70000 is a proper number, so it passes the check that stops "12a" and is refused by the
         // range, whose upper end is 65535.
         e.textBox("port").setText("70000");
       },
       "Unable to save: port must be between 1 and 65535."},
      {"replace and clear",
       [&](TerminalBotEditor& e) {
         valid(e);
         e.textBox("password").setText("pw");
         // A new password and the request to remove the saved one contradict each other. Neither
         // wins silently; the form asks for a choice.
         e.checkBox("clearPassword")->setChecked(true);
       },
       "Unable to save: Choose either replacing or clearing password."},
      {"space in a name",
       [&](TerminalBotEditor& e) {
         valid(e);
         e.textBox("nickname").setText("a b");
       },
       "Unable to save: nickname must not contain spaces or commas."},
      {"accept operation fails", valid, "Unable to save: refused by the test"},
  };
  for (const auto& c : cases) {
    auto editor = std::make_shared<TerminalBotEditor>(BotEditorOptions::defaults("relay-1", true),
                                                      "", "", true);
    // The form is filled before its window exists, which works because the boxes belong to the
    // editor.
    c.fill(*editor);
    // Taken before the press and compared afterwards, so a refusal that trims, converts or resets
    // what was typed would be noticed.
    json::Object typed = editor->state();
    int accepted = 0;
    // The handler counts its call before it throws, so the count shows whether validation let the
    // form through even when saving fails.
    auto window = openRecorded(editor, [&](const json::Object&) {
      ++accepted;
      // The exception's text reaches the dialog behind "Unable to save: ", which means a failing
      // accept operation is shown in the same way as a validation error.
      throw InvalidArgument("refused by the test");
    });
    EXPECT_EQ(save(window, "Launch"), c.shown) << c.name;
    EXPECT_TRUE(window->isShown()) << c.name;
    EXPECT_EQ(editor->state(), typed) << c.name;
    // Validation has to stop every other case before the handler runs, so the expected count is 0
    // for them and 1 for the accepting case.
    EXPECT_EQ(accepted, std::string(c.name) == "accept operation fails" ? 1 : 0) << c.name;
    // A refused save leaves the window up, and the next case opens one with the same title.
    window->close();
  }
  // Every shown failure is in the process log.
  EXPECT_NE(slurp(fixture.app->logsFolder() / "exceptions.log").find("Select a model."),
            std::string::npos);
}

// Shows which clean-up the collected state has and has not had. " 15 " arrives as the number 15,
// while " gpt-x" keeps its leading blank, because the handler receives the collected form values.
TEST_F(EditorWindowTest, SaveHandsTheCollectedStateOverAndCloses) {
  auto editor = std::make_shared<TerminalBotEditor>(BotEditorOptions::defaults("relay-1", true), "",
                                                    "", true);
  editor->textBox("model").setText(" gpt-x");
  editor->textBox("server").setText("irc.example");
  editor->textBox("port").setText(" 15 ");
  // An optional tells a handler that was never called from one that received an empty object.
  std::optional<json::Object> seen;
  auto window = openRecorded(editor, [&](const json::Object& state) { seen = state; });
  EXPECT_EQ(save(window, "Launch"), "<closed>");
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, editor->state());  // the collected state, not the validated copy
  EXPECT_EQ(seen->at("port"), json::Value(15));
  EXPECT_EQ(seen->at("model"), json::Value(" gpt-x"));
}

// Runs in editing mode, since the reconnect box used to make a change does not exist when
// launching.
TEST_F(EditorWindowTest, CancelAsksOnlyWhenSomethingChanged) {
  auto open = [&] {
    auto editor =
        std::make_shared<TerminalBotEditor>(BotEditorOptions::defaults("b", false), "m", "", false);
    return std::pair(editor, openRecorded(editor, [](const json::Object&) {}));
  };
  {
    auto [editor, window] = open();
    ui.press(window, "Cancel");
    EXPECT_TRUE(eventually([&] { return !window->isShown(); }));
    // Looked up after the window has closed, so an unchanged form went away without asking.
    EXPECT_FALSE(ui.window("Discard changes"));
  }
  {
    auto [editor, window] = open();
    // Reconnect is a choice of the form and not a stored setting, as the launch test below
    // confirms for the file. Ticking it still counts as an unsaved change.
    editor->checkBox("reconnect")->setChecked(true);
    ui.press(window, "Cancel");
    auto question = ui.waitForWindow("Discard changes");
    ASSERT_TRUE(question);
    EXPECT_TRUE(ui.shows("Discard unsaved bot settings?"));
    ui.press(question, "No");
    ASSERT_TRUE(eventually([&] { return !question->isShown(); }));
    EXPECT_TRUE(window->isShown());
    // Answering No must bring back the same form with its change intact. The second Cancel then
    // has to ask again, as the earlier answer is not remembered.
    EXPECT_TRUE(editor->checkBox("reconnect")->checked());
    ui.press(window, "Cancel");
    question = ui.waitForWindow("Discard changes");
    ASSERT_TRUE(question);
    ui.press(question, "Yes");
    EXPECT_TRUE(eventually([&] { return !window->isShown(); }));
  }
}

// The state lists the ticked tools under gptTools, so the size of the array tells how many boxes
// are on: 0 after "Disable all" and 16 after "Enable all".
TEST_F(EditorWindowTest, ToolButtonsChangeOnlyTheToolBoxes) {
  auto editor =
      std::make_shared<TerminalBotEditor>(BotEditorOptions::defaults("b", false), "m", "", false);
  editor->openSection(context, "Built-in GPT Tools");
  auto window = ui.waitForWindow("Built-in GPT Tools");
  ui.press(window, "Disable all");
  ASSERT_TRUE(eventually([&] { return editor->state().at("gptTools").asArray().empty(); }));
  // The "enabled" box belongs to another section and is ticked by default. It would be cleared
  // here if the button went through all check boxes of the form.
  EXPECT_TRUE(editor->checkBox("enabled")->checked());
  ui.press(window, "Enable all");
  ASSERT_TRUE(eventually([&] { return editor->state().at("gptTools").asArray().size() == 16u; }));
  ui.press(window, "Disable all");
  ui.press(window, "Done");
  ASSERT_TRUE(eventually([&] { return !window->isShown(); }));
  // Closing the section keeps the selection, as the boxes live on in the editor.
  EXPECT_TRUE(editor->state().at("gptTools").asArray().empty());
}

// ---- The two flows with the application.

TEST_F(EditorWindowTest, LaunchRefusesBadIdentifiersBeforeTheForm) {
  // "pricing" is made of ordinary letters and is refused as a reserved name; the other three are
  // empty, contain a blank or start with a dot.
  for (const std::string id : {"pricing", "", "a b", ".hidden"}) {
    TerminalBotEditor::launch(context, id);
    // "Launch Bot" is the title of the error dialog, while an editor would be titled "Launch "
    // plus the identifier. The two lookups in this loop therefore separate a refusal from an
    // opened form.
    auto dialog = ui.waitForWindow("Launch Bot");
    ASSERT_TRUE(dialog) << id;
    auto labels = EditorScreen::labels(dialog);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Invalid or reserved bot identifier: " + id),
              labels.end())
        << id;
    // Answered in each round, because the next refusal uses the same title and would be confused
    // with a dialog still open.
    ui.answer("Launch Bot");
    EXPECT_FALSE(ui.window("Launch " + id));
  }
}

// launch() creates the editor itself, so the test has no pointer to it and must work like a user:
// open a section, change its boxes, press Done. Each error is met in turn before the bot is
// finally launched.
TEST_F(EditorWindowTest, LaunchShowsEachErrorThenLaunchesTheBot) {
  runningBot("Taken", R"({"enabled": false})");
  TerminalBotEditor::launch(context, "newbot");
  auto window = ui.waitForWindow("Launch newbot");
  ASSERT_TRUE(window);
  // The editor's components, reached through its sections.
  auto field = [&](const std::string& button, const std::string& title) {
    ui.press(window, button);
    return ui.waitForWindow(title);
  };
  EXPECT_EQ(save(window, "Launch"), "Unable to save: Select a model.");
  auto model = field("Model / Prompt", "Model / Prompt");
  ASSERT_TRUE(model);
  // This sets every TextBox in the section, not just the model's. It is enough here, since only
  // the model is checked later.
  for (const auto& c : EditorScreen::components(model))
    if (auto box = std::dynamic_pointer_cast<tui::TextBox>(c)) box->setText("gpt-x");
  ui.press(model, "Done");
  // Done may take effect a little later. The editor window has to be active again before its
  // Launch button is pressed.
  ASSERT_TRUE(eventually([&] { return ui.gui.activeWindow() == window; }));
  EXPECT_EQ(save(window, "Launch"), "Unable to save: Enter server.");
  auto connection = field("IRC Connection", "IRC Connection");
  ASSERT_TRUE(connection);
  auto boxes = EditorScreen::components(connection);
  std::vector<std::shared_ptr<tui::TextBox>> texts;
  for (const auto& c : boxes)
    if (auto box = std::dynamic_pointer_cast<tui::TextBox>(c)) texts.push_back(box);
  // The boxes come in the order of their labels, so index 0 is the server. A setting placed before
  // it would receive the address instead.
  texts[0]->setText("127.0.0.1");  // server
  ui.press(connection, "Done");
  auto behavior = field("Behavior / Enable", "Behavior");
  // The box is picked by its label, which does not depend on its place in the section. Clearing it
  // launches the bot as disabled.
  for (const auto& c : EditorScreen::components(behavior))
    if (auto box = std::dynamic_pointer_cast<tui::CheckBox>(c); box && box->label() == "enabled")
      box->setChecked(false);
  ui.press(behavior, "Done");
  ASSERT_TRUE(eventually([&] { return ui.gui.activeWindow() == window; }));
  EXPECT_EQ(save(window, "Launch"), "<closed>");

  auto bot = fixture.app->getBotbyIdentifier("newbot");
  ASSERT_TRUE(bot);
  json::Object file = botFile("newbot");
  EXPECT_EQ(file.at("server"), json::Value("127.0.0.1"));
  EXPECT_EQ(file.at("model"), json::Value("gpt-x"));
  // Neither value was typed: the nickname defaults to the identifier and contextDepth to 15.
  // Defaults shown in the form are thus written out to the file.
  EXPECT_EQ(file.at("nickname"), json::Value("newbot"));
  EXPECT_EQ(file.at("contextDepth"), json::Value(15));
  EXPECT_FALSE(file.contains("user"));  // empty texts are left out, not stored as null
  EXPECT_FALSE(file.contains("password"));
  EXPECT_FALSE(file.contains("reconnect"));
  // The live settings must agree with the file: an empty text is absent from both.
  EXPECT_FALSE(bot->settings()->snapshot().contains("user"));
}

// A taken identifier is well formed, so the form opens and the clash is reported only on Launch.
// One case repeats the name exactly, the other differs in upper and lower case and names the
// existing bot in its message.
TEST_F(EditorWindowTest, LaunchReportsTakenIdentifiersFromTheRegistry) {
  runningBot("Taken", R"({"enabled": false})");
  for (const auto& [id, message] : std::vector<std::pair<std::string, std::string>>{
           {"Taken", "Unable to save: Bot already exists: Taken"},
           {"taken", "Unable to save: Bot identifier collides with Taken"}}) {
    TerminalBotEditor::launch(context, id);
    auto window = ui.waitForWindow("Launch " + id);
    ASSERT_TRUE(window) << id;
    // Model and server must be filled in first, or their own errors would be reported before the
    // registry is asked.
    ui.press(window, "Model / Prompt");
    auto model = ui.waitForWindow("Model / Prompt");
    for (const auto& c : EditorScreen::components(model))
      if (auto box = std::dynamic_pointer_cast<tui::TextBox>(c)) box->setText("gpt-x");
    ui.press(model, "Done");
    ui.press(window, "IRC Connection");
    auto connection = ui.waitForWindow("IRC Connection");
    for (const auto& c : EditorScreen::components(connection))
      if (auto box = std::dynamic_pointer_cast<tui::TextBox>(c)) {
        // Only the first text box, the server, is set. Without the break the address would also
        // land in the port and the other fields.
        box->setText("127.0.0.1");
        break;
      }
    ui.press(connection, "Done");
    ASSERT_TRUE(eventually([&] { return ui.gui.activeWindow() == window; }));
    EXPECT_EQ(save(window, "Launch"), message) << id;
    EXPECT_TRUE(window->isShown());
    window->close();
  }
  // The refused launch left no file behind. The check needs a file system that distinguishes case,
  // because otherwise the file of Taken would be found under this name.
  EXPECT_FALSE(std::filesystem::exists(fixture.root() / "taken.json"));
}

// Goes through a refusal and a successful save in the same window. The first must leave both the
// file and the live settings alone, the second must change both.
TEST_F(EditorWindowTest, EditSavesThroughTheBotAndARefusalChangesNothing) {
  auto bot = runningBot("relay-1", R"({"enabled": false, "server": "irc.example",
      "password": "pw", "model": "gpt-old", "gptTools": ["get_names"]})");
  TerminalBotEditor::edit(context, bot);
  auto window = ui.waitForWindow("Edit relay-1");
  ASSERT_TRUE(window);
  // The raw text is kept rather than the parsed object, so even a rewrite with the same values but
  // another layout would be noticed.
  const std::string fileBefore = slurp(fixture.root() / "relay-1.json");
  const json::Object liveBefore = bot->settings()->snapshot();

  ui.press(window, "Timing / Context");
  auto timing = ui.waitForWindow("Timing / Context");
  ASSERT_TRUE(timing);
  std::shared_ptr<tui::TextBox> contextDepth;
  for (const auto& c : EditorScreen::components(timing))
    if (auto box = std::dynamic_pointer_cast<tui::TextBox>(c); box && !contextDepth)
      contextDepth = box;
  contextDepth->setText("12a");
  ui.press(timing, "Done");
  ASSERT_TRUE(eventually([&] { return ui.gui.activeWindow() == window; }));
  EXPECT_EQ(save(window, "Save"), "Unable to save: contextDepth must be a number");
  EXPECT_EQ(slurp(fixture.root() / "relay-1.json"), fileBefore);
  EXPECT_EQ(bot->settings()->snapshot(), liveBefore);
  EXPECT_TRUE(window->isShown());
  EXPECT_EQ(contextDepth->text(), "12a");

  // The section is closed by now, but the box is the editor's own component, so the text set
  // through the kept pointer is what the next save collects.
  contextDepth->setText("9");
  ui.press(window, "Built-in GPT Tools");
  auto tools = ui.waitForWindow("Built-in GPT Tools");
  ui.press(tools, "Disable all");
  ui.press(tools, "Done");
  ASSERT_TRUE(eventually([&] { return ui.gui.activeWindow() == window; }));
  EXPECT_EQ(save(window, "Save"), "<closed>");
  json::Object file = botFile("relay-1");
  EXPECT_EQ(file.at("contextDepth"), json::Value(9));
  // No tools is stored as an empty array. Leaving the key out would mean something else, as a bot
  // without gptTools gets tools ticked by default.
  EXPECT_EQ(file.at("gptTools"), json::Parser::parse("[]"));
  EXPECT_EQ(file.at("password"), json::Value("pw"));  // an empty secret box keeps it
  EXPECT_EQ(file.at("model"), json::Value("gpt-old"));
  // Read from the running bot: the save reached its live settings without a restart in this test.
  EXPECT_EQ(bot->settings()->getInt("contextDepth", 0), 9);
}

// The editor stays open while its bot is removed. Saving must not bring the bot back, neither as a
// settings file nor as an entry in the application's settings.
TEST_F(EditorWindowTest, SavingABotThatWasDestroyedMeanwhileIsRefused) {
  auto bot = runningBot("relay-1", R"({"enabled": false, "server": "irc.example"})");
  TerminalBotEditor::edit(context, bot);
  auto window = ui.waitForWindow("Edit relay-1");
  ASSERT_TRUE(window);
  fixture.app->removeBot(bot);
  // Removal has to have deleted the file already, or the same check after the save would say
  // nothing about the save.
  ASSERT_FALSE(std::filesystem::exists(fixture.root() / "relay-1.json"));
  EXPECT_EQ(save(window, "Save"), "Unable to save: Bot no longer exists: relay-1");
  EXPECT_FALSE(std::filesystem::exists(fixture.root() / "relay-1.json"));
  EXPECT_FALSE(fixture.settings->snapshot().at("bots").asObject().contains("relay-1"));
}

// ---- The model loader.

class ModelLoaderTest : public EditorWindowTest {
 protected:
  /// Opens "Model / Prompt" of an editor whose models URL and model are given.
  std::shared_ptr<tui::Window> openModelSection(const std::string& url, const std::string& model) {
    // The values are set before the section opens, so the load sees them however quickly the
    // button is pressed. The URL lives in another section, "AI Endpoints", but the loader takes it
    // from the same editor.
    editor->textBox("modelsApiUrl").setText(url);
    editor->textBox("model").setText(model);
    editor->openSection(context, "Model / Prompt");
    return ui.waitForWindow("Model / Prompt");
  }
  std::string status(const std::shared_ptr<tui::Window>& section) {
    // Index 2 is the status line, after the model label and the load button. at() throws when the
    // section has fewer labels.
    return EditorScreen::labels(section).at(2);
  }

  FakeResponsesApi api{kKey};
  std::shared_ptr<TerminalBotEditor> editor =
      std::make_shared<TerminalBotEditor>(BotEditorOptions::defaults("b", false), "", "", false);
};

// The reply holds a duplicate, an object without an id and a bare number. What remains is unique
// and sorted: gpt-b, gpt-a, gpt-b becomes gpt-a, gpt-b.
TEST_F(ModelLoaderTest, ListsTheModelsWithTheCurrentOneSelected) {
  api.setModels(200,
                R"({"data": [{"id": "gpt-b"}, {"id": "gpt-a"}, {"x": 1}, 5, {"id": "gpt-b"}]})");
  struct Case {
    std::string model;
    std::vector<std::string> items;
    std::string selected;
  };
  // A current model the endpoint does not list is added and selected, so loading does not lose it.
  // With no current model the first item is selected.
  for (const Case& c : std::vector<Case>{{"my-model", {"gpt-a", "gpt-b", "my-model"}, "my-model"},
                                         {"", {"gpt-a", "gpt-b"}, "gpt-a"},
                                         {"gpt-b", {"gpt-a", "gpt-b"}, "gpt-b"}}) {
    // The blanks around the URL must be removed before the request, or the list would not load.
    auto section = openModelSection("  " + api.modelsUrl() + " ", c.model);
    ASSERT_TRUE(section);
    ui.press(section, "Load available models");
    auto picker = ui.waitForWindow("Select Model");
    ASSERT_TRUE(picker) << c.model;
    std::shared_ptr<tui::ComboBox> combo;
    for (const auto& comp : EditorScreen::components(picker))
      if (auto box = std::dynamic_pointer_cast<tui::ComboBox>(comp)) combo = box;
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->items(), c.items) << c.model;
    EXPECT_EQ(combo->selectedItem(), c.selected) << c.model;
    EXPECT_EQ(status(section), "Models loaded.");
    EXPECT_TRUE(EditorScreen::button(section, "Load available models")->enabled());
    ui.press(picker, "Cancel");
    ASSERT_TRUE(eventually([&] { return !picker->isShown(); }));
    // Cancel leaves the box as it was, even for the empty model, where the picker had already
    // selected gpt-a.
    EXPECT_EQ(editor->textBox("model").text(), c.model);
    ui.press(section, "Done");
  }
  // "Use selected model" fills the model box.
  auto section = openModelSection(api.modelsUrl(), "my-model");
  ui.press(section, "Load available models");
  auto picker = ui.waitForWindow("Select Model");
  ASSERT_TRUE(picker);
  for (const auto& comp : EditorScreen::components(picker))
    if (auto box = std::dynamic_pointer_cast<tui::ComboBox>(comp)) box->setSelectedIndex(1);
  ui.press(picker, "Use selected model");
  EXPECT_TRUE(eventually([&] { return editor->textBox("model").text() == "gpt-b"; }));
  EXPECT_TRUE(ui.shows("gpt-b"));
  // The fake endpoint found nothing wrong with the requests it received in the whole test.
  EXPECT_TRUE(api.violations().empty());
}

/// What the window shows inside its frame, rows trimmed and joined by blanks.
std::string shownInside(EditorScreen& ui, const std::shared_ptr<tui::Window>& window) {
  // The redraw comes first, so the cells and the area reflect the current components. The lock
  // then keeps both unchanged while they are read.
  ui.gui.update();
  auto lock = ui.gui.lock();
  const tui::Rect area = window->content()->screenArea();
  std::string out;
  for (int y = area.y; y < area.bottom(); ++y) {
    std::u32string row;
    for (int x = area.x; x < area.right(); ++x)
      if (auto c = ui.screen().cell(x, y); c.width != 0) row += c.character;
    std::string text = Text::trim(Text::encode(row));
    // Trimmed rows joined by one blank turn a wrapped label back into its original sentence, so a
    // caller can search for the full text.
    if (!text.empty()) out += (out.empty() ? "" : " ") + text;
  }
  return out;
}

tui::Rect areaOf(EditorScreen& ui, const std::shared_ptr<tui::Window>& window) {
  ui.gui.update();
  auto lock = ui.gui.lock();
  return window->content()->screenArea();
}

// Whatever goes wrong, the reason appears in the section's status line, the button works again and
// the model stays as typed. The screen is set to 80 columns so that long messages have to wrap.
TEST_F(ModelLoaderTest, EmptyListsAndFailuresShowInTheStatus) {
  ui.screen().resize({80, 24});
  // The port was free when asked for, so nothing is expected to listen there and the connection
  // fails.
  const std::string downUrl =
      "http://127.0.0.1:" + std::to_string(irc::test::freePort()) + "/v1/models";
  // The prefix is the fixed part of the message. Failure texts go on with a reason that varies,
  // while for an empty list it is the whole message.
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool down;
    const char* prefix;
  };
  const Case cases[] = {
      {"empty list", 200, R"({"data": []})", false,
       "No models returned. Check the key / endpoint or enter a model ID."},
      {"no data", 200, R"({"object": "list"})", false,
       "No models returned. Check the key / endpoint or enter a model ID."},
      {"http error", 500, R"({"error": {}})", false, "Unable to load models: "},
      {"not json", 200, "<html>", false, "Unable to load models: "},
      {"endpoint down", 200, "", true, "Unable to load models: "},
  };
  for (const auto& c : cases) {
    api.setModels(c.status, c.body);
    auto section = openModelSection(c.down ? downUrl : api.modelsUrl(), "m");
    ASSERT_TRUE(section) << c.name;
    // Taken with an empty status line. A long message must not make the window grow or move, which
    // is compared below.
    const tui::Rect before = areaOf(ui, section);
    ui.press(section, "Load available models");
    ASSERT_TRUE(eventually([&] {
      // Both conditions are needed: the status alone could already be set while the button is
      // still disabled.
      return status(section).rfind(c.prefix, 0) == 0 &&
             EditorScreen::button(section, "Load available models")->enabled();
    })) << c.name
        << ": " << status(section);
    if (std::string(c.prefix) == "Unable to load models: ") {
      // Something has to follow the prefix, so that the user learns a reason.
      EXPECT_GT(status(section).size(), std::string(c.prefix).size()) << c.name;
    }
    EXPECT_FALSE(ui.window("Select Model")) << c.name;
    // Wrapped at the window's edge, never cut; the section keeps its size and place.
    EXPECT_NE(shownInside(ui, section).find(status(section)), std::string::npos)
        << c.name << ": " << shownInside(ui, section);
    EXPECT_EQ(areaOf(ui, section), before) << c.name;
    EXPECT_LE(before.right(), 80) << c.name;
    EXPECT_EQ(editor->textBox("model").text(), "m");
    ui.press(section, "Done");
    ASSERT_TRUE(eventually([&] { return !section->isShown(); }));
  }
}

// The endpoint holds its reply until the section is closed, which fixes the order: load, close,
// reply. The late result must not open a picker or write to the status of a section that is gone.
TEST_F(ModelLoaderTest, ASectionClosedDuringTheLoadIsLeftAlone) {
  api.setModels(200, R"({"data": [{"id": "gpt-a"}]})");
  api.holdModels();
  auto section = openModelSection(api.modelsUrl(), "");
  ui.press(section, "Load available models");
  ASSERT_TRUE(eventually([&] {
    return status(section) == "Loading models... You can keep editing or close this section.";
  }));
  EXPECT_FALSE(EditorScreen::button(section, "Load available models")->enabled());
  // Kept before Done, because closing empties the section and neither part could be found through
  // it afterwards.
  auto button = EditorScreen::button(section, "Load available models");
  // Components are counted differently from labels: parts without a label text take an index too,
  // so the status is 4 here and 2 in status().
  auto statusLabel = std::dynamic_pointer_cast<tui::Label>(EditorScreen::components(section)[4]);
  ui.press(section, "Done");
  api.releaseModels();
  // The button being enabled again shows that the result has been handled. Without waiting for it,
  // the two checks below could pass simply because the reply had not been processed yet.
  ASSERT_TRUE(eventually([&] { return api.modelRequests() == 1u && button->enabled(); }));
  EXPECT_FALSE(ui.window("Select Model"));
  EXPECT_EQ(statusLabel->text(), "Loading models... You can keep editing or close this section.");
}

}  // namespace
}  // namespace quorvel
