// The bot editor's form: the components built from an option object and the editor state
// read back from them, with the unchanged test. No window is needed for these.

#include <gtest/gtest.h>

#include "core/BotEditorOptions.h"
#include "core/BuiltinTools.h"
#include "json/Parser.h"
#include "tui/TerminalBotEditor.h"
#include "tui/toolkit/Toolkit.h"
#include "util/Errors.h"

namespace quorvel {
namespace {

// Expected values are written as JSON text, so each one also fixes the type: 15 is a number, while
// a quoted "12a" is a string.
json::Value parse(const char* text) { return json::Parser::parse(text); }

// Builds a separate editor on each call, from the default options with an empty model and
// preamble. Tests compare against this starting state, in which the port is 6667, the name lists
// are empty and the built-in tools are ticked.
std::shared_ptr<TerminalBotEditor> fresh(const char* id = "relay-1") {
  return std::make_shared<TerminalBotEditor>(BotEditorOptions::defaults(id, true), "", "", true);
}

// The settings mix good and awkward input on purpose: a number given as the string "7", a tool
// name in the wrong case, an unknown tool "x", and no nickname or acceptInvites at all. Keys are
// collected in the container's own order, so moving a field in the form fails the comparison even
// when nothing is missing.
TEST(TerminalBotEditorForm, ComponentsInSchemaOrderFromTheOptions) {
  json::Object settings = json::Parser::parseObject(R"({
    "server": "irc.example", "port": 6697, "password": "pw", "secure": true,
    "ignore": ["alice", "bob"], "aliases": ["Dr Who"], "gptTools": ["get_names", "Send_notice", "x"],
    "contextDepth": "7", "greet": true})");
  TerminalBotEditor editor(BotEditorOptions::view(settings, "relay-1"), "gpt-x", "Be kind.", false);

  std::vector<std::string> keys;
  for (const auto& [key, field] : editor.textBoxes()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"server",
                                            "nickname",
                                            "user",
                                            "realName",
                                            "operatorName",
                                            "definitionServer",
                                            "modelsApiUrl",
                                            "responsesApiUrl",
                                            "port",
                                            "contextDepth",
                                            "followUpSeconds",
                                            "replyCooldownSeconds",
                                            "openQuestionSeconds",
                                            "maxToolRounds",
                                            "password",
                                            "operatorPassword",
                                            "model",
                                            "preamble",
                                            "ignore",
                                            "aliases",
                                            "botOps"}));
  // The vector is reused; without the clear, the text box keys would still stand in front of the
  // check box keys.
  keys.clear();
  for (const auto& [key, box] : editor.checkBoxes()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"acceptInvites", "greet", "privateMessages", "greetPublic",
                                      "secure", "gptEnabled", "enabled", "clearPassword",
                                      "clearOperatorPassword", "reconnect"}));
  // An ASSERT, because the loop below indexes up to kCount and would read past the end of a
  // shorter list.
  ASSERT_EQ(editor.toolBoxes().size(), BuiltinTools::kCount);
  for (std::size_t i = 0; i < BuiltinTools::kCount; ++i)
    EXPECT_EQ(editor.toolBoxes()[i].first, BuiltinTools::names()[i]);

  EXPECT_EQ(editor.textBox("server").text(), "irc.example");
  // The settings have no nickname, so the box shows the identifier given to view().
  EXPECT_EQ(editor.textBox("nickname").text(), "relay-1");
  EXPECT_EQ(editor.textBox("port").text(), "6697");
  EXPECT_EQ(editor.textBox("contextDepth").text(), "7");  // any value, in its text form
  EXPECT_EQ(editor.textBox("password").text(), "");       // a saved secret is never loaded
  EXPECT_EQ(editor.textBox("model").text(), "gpt-x");
  EXPECT_EQ(editor.textBox("preamble").text(), "Be kind.");
  // A list is shown one name per line, a form that state() can split again.
  EXPECT_EQ(editor.textBox("ignore").text(), "alice\nbob");
  EXPECT_EQ(editor.textBox("aliases").text(), "Dr Who");
  EXPECT_TRUE(editor.checkBox("secure")->checked());
  EXPECT_TRUE(editor.checkBox("greet")->checked());
  EXPECT_FALSE(editor.checkBox("acceptInvites")->checked());
  EXPECT_FALSE(editor.checkBox("reconnect")->checked());
  EXPECT_EQ(editor.checkBox("clearPassword")->label(), "Clear saved password");
  EXPECT_EQ(editor.checkBox("reconnect")->label(), "Reconnect after saving");
  // Ticked only for an exact name.
  EXPECT_TRUE(editor.toolBox("get_names")->checked());
  // The settings spell it "Send_notice", so this box stays off; send_private_message is off
  // because the list does not name it.
  EXPECT_FALSE(editor.toolBox("send_notice")->checked());
  EXPECT_FALSE(editor.toolBox("send_private_message")->checked());
}

TEST(TerminalBotEditorForm, StateOfANewBot) {
  auto editor = fresh();
  json::Object state = editor->state();
  // 21 text boxes, 10 check boxes and the single gptTools array make 32 members, so a new form
  // field changes this count too.
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(state.at("port"), parse("6667"));
  EXPECT_EQ(state.at("contextDepth"), parse("15"));
  EXPECT_EQ(state.at("nickname"), parse(R"("relay-1")"));
  EXPECT_EQ(state.at("model"), parse(R"("")"));
  EXPECT_EQ(state.at("ignore"), parse("[]"));
  // A new bot starts with the full tool list, which is why the tests below untick tools before
  // choosing some.
  EXPECT_EQ(state.at("gptTools"), json::Value(BuiltinTools::array()));
  EXPECT_EQ(state.at("enabled"), parse("true"));
  EXPECT_EQ(state.at("clearPassword"), parse("false"));
  EXPECT_EQ(state.at("reconnect"), parse("false"));
  EXPECT_TRUE(editor->unchanged());
}

// A number box gives an integer only if its whole text, without surrounding blanks, is a signed
// 64-bit decimal. Anything else comes back as a string instead of an error, so the typed text
// survives until saving, where 12a is refused with "must be a number".
TEST(TerminalBotEditorForm, NumberBoxesReadAsIntegersOrKeptAsTyped) {
  struct Case {
    const char* typed;
    const char* expected;  // JSON
  };
  // The last digits matter at both ends of the range: ...807 and -...808 are still integers, while
  // one step further stays text rather than wrapping or being clamped. An empty box gives "", not
  // 0.
  const Case cases[] = {
      {"12a", R"("12a")"},
      {"", R"("")"},
      {" 15 ", "15"},
      {"\t15\n", "15"},
      {"-3", "-3"},
      {"+7", "7"},
      {"007", "7"},
      {"1.5", R"("1.5")"},
      {"1e3", R"("1e3")"},
      {"-", R"("-")"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", R"("9223372036854775808")"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", R"("-9223372036854775809")"},
      {"1 2", R"("1 2")"},
  };
  auto editor = fresh();
  for (const auto& c : cases) {
    // One editor serves the whole table, since setText replaces the previous case's text.
    editor->textBox("port").setText(c.typed);
    EXPECT_EQ(editor->state().at("port"), parse(c.expected)) << "typed: [" << c.typed << "]";
  }
}

// ignore and botOps split at blanks, commas and line breaks, but aliases only at commas and line
// breaks, because an alias such as "Dr Who" may contain a space. Empty pieces are dropped and the
// first of several equal names keeps its place: "alice bob,alice\n carol" gives alice, bob, carol.
TEST(TerminalBotEditorForm, NameListsSplitTrimAndDropRepeats) {
  struct Case {
    const char* key;
    const char* typed;
    const char* expected;
  };
  const Case cases[] = {
      {"ignore", "alice bob,alice\n carol", R"(["alice","bob","carol"])"},
      {"botOps", " ,, \n\n", "[]"},
      {"botOps", "op1\r\nop2\top3", R"(["op1","op2","op3"])"},
      {"aliases", "Dr Who, Doc\nDoc", R"(["Dr Who","Doc"])"},
      {"aliases", "  spaced  alias  \r\n,\n", R"(["spaced  alias"])"},
      {"aliases", "", "[]"},
      {"ignore", "Alice alice", R"(["Alice","alice"])"},  // exact comparison
  };
  auto editor = fresh();
  for (const auto& c : cases) {
    editor->textBox(c.key).setText(c.typed);
    EXPECT_EQ(editor->state().at(c.key), parse(c.expected)) << c.key << ": [" << c.typed << "]";
  }
}

// Unlike number and list boxes, plain text boxes are not trimmed: blanks around a password may
// belong to it.
TEST(TerminalBotEditorForm, TextsAreKeptAsTypedAndToolsInToolOrder) {
  auto editor = fresh();
  editor->textBox("server").setText("  irc.example ");
  editor->textBox("password").setText(" secret ");
  editor->textBox("preamble").setText("line one\nline two");
  for (const auto& [name, box] : editor->toolBoxes()) box->setChecked(false);
  // Ticked in the reverse of the tool order, so the expected array shows that state() follows the
  // order of the boxes and not that of the ticking.
  editor->toolBox("read_log_file")->setChecked(true);
  editor->toolBox("send_notice")->setChecked(true);
  json::Object state = editor->state();
  EXPECT_EQ(state.at("server"), parse(R"("  irc.example ")"));
  EXPECT_EQ(state.at("password"), parse(R"(" secret ")"));
  EXPECT_EQ(state.at("preamble"), parse(R"("line one\nline two")"));
  EXPECT_EQ(state.at("gptTools"), parse(R"(["send_notice","read_log_file"])"));
  for (const auto& [name, box] : editor->toolBoxes()) box->setChecked(false);
  // With no tool ticked the key is still present and holds an empty array, so "no tools" differs
  // from an absent setting.
  EXPECT_EQ(editor->state().at("gptTools"), parse("[]"));
}

// unchanged() goes by the values read from the form, not by whether a box was touched: " 6667 "
// reads as 6667 and "\n\n" as an empty list, both equal to the start. The reconnect and clear
// boxes count as changes although they are requests rather than stored options.
TEST(TerminalBotEditorForm, UnchangedTest) {
  struct Case {
    const char* name;
    std::function<void(TerminalBotEditor&)> change;
    bool unchanged;
  };
  const std::vector<Case> cases{
      {"nothing", [](TerminalBotEditor&) {}, true},
      {"ticked and unticked",
       [](TerminalBotEditor& e) {
         e.checkBox("greet")->setChecked(false);
         e.checkBox("greet")->setChecked(true);
       },
       true},
      {"typed and restored",
       [](TerminalBotEditor& e) {
         e.textBox("server").setText("x");
         e.textBox("server").setText("");
       },
       true},
      {"same number with blanks", [](TerminalBotEditor& e) { e.textBox("port").setText(" 6667 "); },
       true},
      {"names reordered by blank lines only",
       [](TerminalBotEditor& e) { e.textBox("ignore").setText("\n\n"); }, true},
      {"reconnect ticked", [](TerminalBotEditor& e) { e.checkBox("reconnect")->setChecked(true); },
       false},
      {"clear box ticked",
       [](TerminalBotEditor& e) { e.checkBox("clearOperatorPassword")->setChecked(true); }, false},
      {"number as text", [](TerminalBotEditor& e) { e.textBox("port").setText("6667x"); }, false},
      {"tool off", [](TerminalBotEditor& e) { e.toolBox("kick_user")->setChecked(false); }, false},
      {"model typed", [](TerminalBotEditor& e) { e.textBox("model").setText("m"); }, false},
  };
  for (const auto& c : cases) {
    // Each case needs its own editor, as a change left over from an earlier one would make the
    // later ones report false.
    auto editor = fresh();
    c.change(*editor);
    EXPECT_EQ(editor->unchanged(), c.unchanged) << c.name;
  }
}

// One wrong type for each kind of component: text box, check box, name list and tools. A null tool
// list is refused too, not taken as an empty one.
TEST(TerminalBotEditorForm, OptionsOfTheWrongTypeCannotBuildTheForm) {
  for (const char* change : {R"({"server": 5})", R"({"greet": "yes"})", R"({"ignore": "alice"})",
                             R"({"gptTools": null})"}) {
    // Defaults are rebuilt for each round, so exactly one option is wrong when the constructor
    // throws.
    json::Object options = BotEditorOptions::defaults("b", false);
    for (const auto& m : json::Parser::parseObject(change)) options.set(m.key, m.value);
    EXPECT_THROW(TerminalBotEditor(options, "m", "", false), JsonError) << change;
  }
}

// Three panels deep, with a text box at the bottom and a label beside a nested panel. The local
// pointers keep the panels alive after detach(), so each level can be inspected.
TEST(TerminalBotEditorForm, DetachEmptiesNestedPanelsFirst) {
  auto outer = tui::Panel::vertical();
  auto inner = outer->add(tui::Panel::grid(2));
  auto deepest = inner->add(tui::Panel::horizontal());
  auto shared = deepest->add(std::make_shared<tui::TextBox>(10, "kept"));
  auto label = inner->add(std::make_shared<tui::Label>("x"));
  TerminalBotEditor::detach(outer);
  EXPECT_TRUE(outer->children().empty());
  EXPECT_TRUE(inner->children().empty());
  EXPECT_TRUE(deepest->children().empty());
  // Emptying only the outer panel would leave this box attached to the deepest one. With no parent
  // left it can be placed in another panel, and its text is kept.
  EXPECT_EQ(shared->parent(), nullptr);
  EXPECT_EQ(label->parent(), nullptr);
  EXPECT_EQ(shared->text(), "kept");
}

}  // namespace
}  // namespace quorvel
