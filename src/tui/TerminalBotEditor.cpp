/*
 * Keeps one set of toolkit components as the working copy of a bot's options: the constructor
 * fills them, the sections show them, and state() turns them back into JSON. edit() and launch()
 * build the form on a worker thread and differ mainly in the save handler they give to show().
 * Saving runs state(), EditorUpdate::validate and that handler in this order, and closes the
 * window only if none of them throws. Sections need no copying back, since they show the very
 * components that state() reads. A snapshot taken at the end of construction lets Cancel tell
 * whether anything changed.
 */
#include "tui/TerminalBotEditor.h"

#include <algorithm>

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "core/BotEditorOptions.h"
#include "core/BotIdentifier.h"
#include "core/BuiltinTools.h"
#include "core/EditorUpdate.h"
#include "json/Parser.h"
#include "json/SharedObject.h"
#include "tui/EditorSectionWindow.h"
#include "tui/ModelLoader.h"
#include "tui/TerminalContext.h"
#include "tui/TerminalWorkers.h"
#include "tui/toolkit/Toolkit.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {
namespace {

using tui::Button;
using tui::CheckBox;
using tui::Label;
using tui::Panel;

// Widths count columns; sizes are columns by rows.
constexpr int kTextColumns = 38;
constexpr int kNumberColumns = 12;
constexpr tui::Size kPreambleSize{60, 12};
constexpr tui::Size kListSize{48, 8};
constexpr int kHintColumns = 24;
constexpr int kStatusColumns = 76;  // the inner width of a window on 80 columns
constexpr const char* kNameListHint = "One nickname per line, or separate with spaces / commas.";

// The result refers into options, so it must not outlive that object.
const json::Value& required(const json::Object& options, std::string_view key) {
  const json::Value* v = options.find(key);
  if (!v) throw JsonError(std::string(key) + " is missing");
  return *v;
}

std::string textOption(const json::Object& options, std::string_view key) {
  const json::Value& v = required(options, key);
  if (!v.isString()) throw JsonError(std::string(key) + " is not a text");
  return v.asString();
}

bool booleanOption(const json::Object& options, std::string_view key) {
  const json::Value& v = required(options, key);
  if (!v.isBool()) throw JsonError(std::string(key) + " is not a boolean");
  return v.asBool();
}

const json::Array& arrayOption(const json::Object& options, std::string_view key) {
  const json::Value& v = required(options, key);
  if (!v.isArray()) throw JsonError(std::string(key) + " is not an array");
  return v.asArray();
}

// A linear search, as the maps are vectors that keep the form's order. The pointer leads into the
// vector and stays valid because only the constructor adds entries.
template <typename T>
const T* lookup(const TerminalBotEditor::OrderedMap<T>& map, std::string_view key) {
  for (const auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

// Call it only from inside a catch block: elsewhere std::current_exception() is null and there is
// no failure to report. The failure is logged before the dialog appears.
void logAndShow(TerminalContext& context, const std::string& title, const std::string& prefix) {
  std::exception_ptr failure = std::current_exception();
  context.app.logFailure(failure);
  tui::MessageDialog::show(context.gui, title, prefix + ErrorText::message(failure));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text fields

std::shared_ptr<tui::Component> TerminalBotEditor::TextField::component() const {
  // The constructor sets exactly one of line and area, so a missing line means that area is there.
  if (line) return line;
  return area;
}

std::string TerminalBotEditor::TextField::text() const {
  return line ? line->text() : area->text();
}

void TerminalBotEditor::TextField::setText(const std::string& text) const {
  if (line)
    line->setText(text);
  else
    area->setText(text);
}

// ---------------------------------------------------------------------------------------
// Flows

void TerminalBotEditor::edit(TerminalContext& context, const std::shared_ptr<Quorvel>& bot) {
  // From here on the lambdas' copies of bot keep the object alive as long as the editor is open,
  // even if the application drops the bot meanwhile.
  if (!bot) return;
  context.workers.start(
      "Terminal bot editor",
      [&context, bot] {
        // Declared outside the try so that only failures to build the form are reported as "Unable
        // to open". What show() throws is not caught here and is left to the worker's failure
        // handler, which logs without a dialog.
        std::shared_ptr<TerminalBotEditor> editor;
        try {
          editor = std::make_shared<TerminalBotEditor>(bot->facade().getEditorOptions(),
                                                       bot->facade().getModel(),
                                                       bot->facade().getPreamble(), false);
        } catch (const Error&) {
          logAndShow(context, "Edit " + bot->id(), "Unable to open the bot editor: ");
          return;
        }
        // The handler compares the bot itself and not just its identifier: if another bot has been
        // started under the same identifier, the lookup succeeds but the pointers differ, and the
        // save is refused.
        editor->show(context, bot->id(), [&context, bot](const json::Object& state) {
          // Saving a bot that was destroyed meanwhile would write it back into the
          // configuration.
          if (context.app.getBotbyIdentifier(bot->id()) != bot)
            throw IllegalState("Bot no longer exists: " + bot->id());
          try {
            bot->facade().updateEditorOptions(state);
          } catch (const IoError& e) {
            // The kind is put in front because the dialog shows only the message text; the caught
            // exception is passed along with the new one.
            throw IoError(std::string(e.kind()) + ": " + e.what(), std::current_exception());
          }
        });
      },
      [&context](std::exception_ptr failure) { context.app.logFailure(failure); });
}

void TerminalBotEditor::launch(TerminalContext& context, const std::string& id) {
  context.workers.start(
      "Terminal launch editor",
      [&context, id] {
        std::shared_ptr<TerminalBotEditor> editor;
        // The identifier is checked first, so a bad one is reported before a single component is
        // built.
        try {
          BotIdentifier::validate(id);
          editor = std::make_shared<TerminalBotEditor>(BotEditorOptions::defaults(id, true), "", "",
                                                       true);
        } catch (const Error&) {
          logAndShow(context, "Launch Bot", "");
          return;
        }
        editor->show(context, id, [&context, id](const json::Object& state) {
          // saveAction() has already validated this state but dropped the result; the validated
          // object is needed here as the source of the settings.
          json::Object validated = EditorUpdate::validate(state);
          // Null members are left out, so the new bot's settings hold only the options that have a
          // value.
          json::Object settings;
          for (const auto& m : validated)
            if (!m.value.isNull()) settings.set(m.key, m.value);
          context.app.launchBot(id, std::make_shared<json::SharedObject>(std::move(settings)));
        });
      },
      [&context](std::exception_ptr failure) { context.app.logFailure(failure); });
}

// ---------------------------------------------------------------------------------------
// Form and state

TerminalBotEditor::TerminalBotEditor(const json::Object& options, const std::string& model,
                                     const std::string& preamble, bool launchMode)
    : options_(options), launchMode_(launchMode) {
  // The map a key is put into decides how state() collects it, and a key that gets no component
  // here is missing from the collected state.
  for (std::string_view key : BotEditorOptions::textKeys())
    textBoxes_.emplace_back(
        key, TextField{std::make_shared<tui::TextBox>(kTextColumns, textOption(options, key)), {}});
  // Numbers are edited as text, so state() has to parse them back.
  for (std::string_view key : BotEditorOptions::numberKeys())
    textBoxes_.emplace_back(key, TextField{std::make_shared<tui::TextBox>(
                                               kNumberColumns, required(options, key).textOr()),
                                           {}});
  for (std::string_view key : BotEditorOptions::booleanKeys())
    checkBoxes_.emplace_back(
        key, std::make_shared<CheckBox>(std::string(key), booleanOption(options, key)));
  // A secret's box starts without the saved value, and a blank box means that the saved one is
  // kept. Removing a secret therefore needs a check box of its own.
  for (std::string_view key : BotEditorOptions::secretKeys()) {
    auto box = std::make_shared<tui::TextBox>(kTextColumns);
    box->setMask(U'*');
    textBoxes_.emplace_back(key, TextField{box, {}});
    checkBoxes_.emplace_back(BotEditorOptions::clearFlag(key),
                             std::make_shared<CheckBox>("Clear saved " + std::string(key)));
  }
  textBoxes_.emplace_back("model",
                          TextField{std::make_shared<tui::TextBox>(kTextColumns, model), {}});
  textBoxes_.emplace_back("preamble",
                          TextField{{}, std::make_shared<tui::TextArea>(kPreambleSize, preamble)});
  // Arrays are edited one element to a line: ["red", "blue"] becomes "red", a line break and
  // "blue". state() splits the text again.
  for (const char* key : {"ignore", "aliases", "botOps"}) {
    std::string text;
    for (const auto& element : arrayOption(options, key)) {
      if (!text.empty()) text += "\n";
      text += element.textOr();
    }
    textBoxes_.emplace_back(key, TextField{{}, std::make_shared<tui::TextArea>(kListSize, text)});
  }
  // Only the names in BuiltinTools::names() get a box, so no other tool can appear in the
  // collected "gptTools".
  const json::Array& tools = arrayOption(options, "gptTools");
  for (std::string_view name : BuiltinTools::names()) {
    bool on = std::find(tools.begin(), tools.end(), json::Value(name)) != tools.end();
    toolBoxes_.emplace_back(name, std::make_shared<CheckBox>(std::string(name), on));
  }
  checkBoxes_.emplace_back("reconnect", std::make_shared<CheckBox>("Reconnect after saving"));
  // Has to stay last: state() reads the components, and one added after this would make
  // unchanged() false before the operator has typed anything.
  snapshot_ = json::Value(state()).dump();
}

// Reads the components of every section, whether or not that section was ever opened, so untouched
// options go into the state with their initial values.
json::Object TerminalBotEditor::state() const {
  json::Object out;
  const auto numbers = BotEditorOptions::numberKeys();
  for (const auto& [key, field] : textBoxes_) {
    std::string text = field.text();
    if (std::find(numbers.begin(), numbers.end(), key) != numbers.end()) {
      // " 6667 " is collected as the number 6667. Text that is not an integer stays as typed
      // instead of being dropped, so that validation gets to see it.
      if (auto n = BotEditorOptions::parseInteger(Text::trim(text)))
        out.set(key, json::Value(static_cast<long long>(*n)));
      else
        out.set(key, text);
    } else if (key == "ignore" || key == "botOps" || key == "aliases") {
      // The flag is true for aliases alone, where a space belongs to the name: "red fox, owl"
      // means two aliases, but three nicknames in the other two lists.
      out.set(key, BotEditorOptions::splitNames(text, key == "aliases"));
    } else {
      out.set(key, text);
    }
  }
  // Takes in the clear flags and "reconnect" too, the latter even in launch mode, where its box is
  // not on the window.
  for (const auto& [key, box] : checkBoxes_) out.set(key, box->checked());
  json::Array tools;
  for (const auto& [name, box] : toolBoxes_)
    if (box->checked()) tools.emplace_back(name);
  out.set("gptTools", std::move(tools));
  return out;
}

bool TerminalBotEditor::unchanged() const {
  // Compares values rather than text, so an edit that was typed and then undone counts as
  // unchanged.
  return json::Parser::parseObject(snapshot_) == state();
}

const TerminalBotEditor::TextField& TerminalBotEditor::textBox(std::string_view key) const {
  if (const auto* field = lookup(textBoxes_, key)) return *field;
  throw InvalidArgument("No text option " + std::string(key));
}

const std::shared_ptr<CheckBox>& TerminalBotEditor::checkBox(std::string_view key) const {
  if (const auto* box = lookup(checkBoxes_, key)) return *box;
  throw InvalidArgument("No check box " + std::string(key));
}

const std::shared_ptr<CheckBox>& TerminalBotEditor::toolBox(std::string_view name) const {
  if (const auto* box = lookup(toolBoxes_, name)) return *box;
  throw InvalidArgument("No tool " + std::string(name));
}

// ---------------------------------------------------------------------------------------
// Editor window and its actions

void TerminalBotEditor::show(TerminalContext& context, const std::string& id, SaveHandler onSave) {
  context.gui.addWindowAndWait(buildWindow(context, id, std::move(onSave)));
}

std::shared_ptr<tui::Window> TerminalBotEditor::buildWindow(TerminalContext& context,
                                                            const std::string& id,
                                                            SaveHandler onSave) {
  auto window = std::make_shared<tui::Window>((launchMode_ ? "Launch " : "Edit ") + id);
  window->setPlacement(tui::Placement::Centered);
  // The actions below hold the window weakly because a strong pointer would close a cycle: the
  // window owns its panel, the panel the button, and the button its action. The same goes for
  // weakButton.
  std::weak_ptr<tui::Window> weakWindow = window;
  // The buttons keep the editor alive; the editor holds no window.
  auto self = shared_from_this();

  auto panel = Panel::vertical();
  panel->add(std::make_shared<Label>("Edit sections, then Save. Cancel discards all changes."));
  std::shared_ptr<Button> first;
  for (const std::string& label : sectionButtons()) {
    auto button = panel->add(std::make_shared<Button>(label));
    std::weak_ptr<Button> weakButton = button;
    button->setAction([self, &context, label, weakWindow, weakButton] {
      // openSection() returns the base type, while setOpener() belongs to EditorSectionWindow. The
      // section is told which window and which button opened it.
      auto opened =
          std::dynamic_pointer_cast<EditorSectionWindow>(self->openSection(context, label));
      if (opened) opened->setOpener(weakWindow.lock(), weakButton.lock());
    });
    // Remembers the button of the first label, which receives the focus once the content is set.
    if (!first) first = button;
  }
  // Reconnecting makes sense only for a bot that is already running, so a launch does not offer
  // it.
  if (!launchMode_) panel->add(checkBox("reconnect"));
  auto row = panel->add(Panel::horizontal(1));
  row->add(std::make_shared<Button>(launchMode_ ? "Launch" : "Save",
                                    [self, &context, onSave, weakWindow] {
                                      if (auto w = weakWindow.lock())
                                        self->saveAction(context, onSave, w);
                                    }));
  // One action for the Cancel button and the Escape key, so that both ask before unsaved changes
  // are lost.
  auto cancel = [self, &context, weakWindow] {
    if (auto w = weakWindow.lock()) self->cancelAction(context, w);
  };
  row->add(std::make_shared<Button>("Cancel", cancel));
  // The listener must not keep the window alive: it holds the window weakly, like the button.
  window->onEscape(cancel);
  window->setContent(panel);
  window->setFocus(first);
  return window;
}

void TerminalBotEditor::saveAction(TerminalContext& context, const SaveHandler& onSave,
                                   const std::shared_ptr<tui::Window>& window) {
  // All three steps share one try, so a failure in any of them leaves the window open with its
  // fields untouched. Validation precedes the handler, which therefore only receives a state that
  // has passed it.
  try {
    json::Object collected = state();
    EditorUpdate::validate(collected);
    onSave(collected);
  } catch (...) {
    logAndShow(context, "Bot settings", "Unable to save: ");
    return;
  }
  window->close();
}

void TerminalBotEditor::cancelAction(TerminalContext& context,
                                     const std::shared_ptr<tui::Window>& window) {
  // With nothing changed the question is skipped by the short-circuit. Any answer other than Yes
  // leaves the window open.
  if (unchanged() ||
      tui::MessageDialog::show(context.gui, "Discard changes", "Discard unsaved bot settings?",
                               {tui::DialogButton::Yes, tui::DialogButton::No},
                               tui::DialogButton::No) == tui::DialogButton::Yes)
    window->close();
}

// ---------------------------------------------------------------------------------------
// Sections

const std::vector<std::string>& TerminalBotEditor::sectionButtons() {
  // openSection() compares against these same strings. A label changed here has to be changed
  // there as well, or pressing its button throws InvalidArgument.
  static const std::vector<std::string> buttons{
      "Model / Prompt", "IRC Connection", "Behavior / Enable", "Built-in GPT Tools", "Edit ignore",
      "Edit aliases",   "Edit botOps",    "Timing / Context",  "AI Endpoints"};
  return buttons;
}

// Each call makes a new panel and window around the existing components, so a section opened again
// shows what was typed in it earlier. The list sections and "Behavior" take a title that differs
// from the button's label.
std::shared_ptr<tui::Window> TerminalBotEditor::openSection(TerminalContext& context,
                                                            const std::string& button) {
  if (button == "Model / Prompt") {
    return section(context.gui, button, modelSection(context));
  } else if (button == "IRC Connection") {
    return section(context.gui, button, connectionSection());
  } else if (button == "Behavior / Enable") {
    return section(context.gui, "Behavior", behaviorSection());
  } else if (button == "Built-in GPT Tools") {
    return section(context.gui, button, toolsSection());
  } else if (button == "Edit ignore") {
    return section(context.gui, "ignore", listSection("ignore", kNameListHint));
  } else if (button == "Edit aliases") {
    return section(
        context.gui, "aliases",
        listSection("aliases", "Separate with new lines / commas. Spaces stay in the alias."));
  } else if (button == "Edit botOps") {
    return section(context.gui, "botOps", listSection("botOps", kNameListHint));
  } else if (button == "Timing / Context") {
    return section(context.gui, button,
                   fields({"contextDepth", "followUpSeconds", "replyCooldownSeconds",
                           "openQuestionSeconds", "maxToolRounds"}));
  } else if (button == "AI Endpoints") {
    return section(context.gui, button, endpointsSection());
  } else {
    throw InvalidArgument("No editor section " + button);
  }
}

// Every key adds two cells, which keeps labels in the left column and components in the right.
// Callers that append to this grid must add cells in pairs to preserve that.
std::shared_ptr<Panel> TerminalBotEditor::fields(const std::vector<std::string_view>& keys) const {
  auto grid = Panel::grid(2);
  for (std::string_view key : keys) {
    grid->add(std::make_shared<Label>(std::string(key)));
    grid->addChild(textBox(key).component());
  }
  return grid;
}

std::shared_ptr<tui::Window> TerminalBotEditor::section(tui::WindowSystem& gui,
                                                        const std::string& title,
                                                        const std::shared_ptr<Panel>& panel) {
  auto window = std::make_shared<EditorSectionWindow>(title, panel);
  std::weak_ptr<EditorSectionWindow> weak = window;
  // Done is appended to the caller's panel. In a two-column grid it begins a row of its own only
  // if the number of cells before it is even. Its action holds the window weakly, as the window
  // owns the button.
  panel->add(std::make_shared<Button>("Done", [weak] {
    if (auto w = weak.lock()) w->done();
  }));
  window->setPlacement(tui::Placement::Centered);
  window->setContent(panel);
  gui.addWindow(window);
  return window;
}

void TerminalBotEditor::detach(const std::shared_ptr<Panel>& panel) {
  if (!panel) return;
  // Nested panels go first: emptying just the outer one would leave an inner grid, such as that of
  // the tools section, still holding the shared check boxes. The loop changes only the inner
  // panels, so the list it walks stays intact until removeAll().
  for (const auto& child : panel->children())
    if (auto nested = std::dynamic_pointer_cast<Panel>(child)) detach(nested);
  panel->removeAll();
}

std::shared_ptr<Panel> TerminalBotEditor::modelSection(TerminalContext& context) const {
  auto panel = Panel::vertical();
  panel->add(std::make_shared<Label>("Model ID (select below or enter explicitly)"));
  panel->addChild(textBox("model").component());
  // The loader works on the same "modelsApiUrl" box that the AI Endpoints section shows. Both
  // fields must be single-line ones, because line is null for a text area.
  auto loader =
      std::make_shared<ModelLoader>(context, textBox("model").line, textBox("modelsApiUrl").line);
  // The action holds the loader, which thus lives at least as long as the button has this action.
  auto button =
      panel->add(std::make_shared<Button>("Load available models", [loader] { loader->start(); }));
  // As wide as the screen allows and room for a failure's message of three rows, so the
  // section keeps its size whatever the status says.
  auto status = panel->add(std::make_shared<Label>());
  status->setWrapColumns(kStatusColumns);
  status->setPreferredSize(tui::Size{kStatusColumns, 3});
  loader->attach(panel, button, status);
  panel->add(std::make_shared<Label>("System prompt"));
  panel->addChild(textBox("preamble").component());
  return panel;
}

std::shared_ptr<Panel> TerminalBotEditor::connectionSection() const {
  auto grid = fields({"server", "port", "nickname", "user", "realName", "operatorName"});
  grid->add(std::make_shared<Label>("TLS"));
  grid->addChild(checkBox("secure"));
  for (std::string_view key : BotEditorOptions::secretKeys()) {
    // A flag that is absent or not a boolean counts as no saved secret. It is read from options_,
    // which never changes after construction, so the label keeps telling what was saved when the
    // editor was opened, whatever has been typed since.
    const json::Value* saved = options_.find(BotEditorOptions::hasFlag(key));
    const bool has = saved && saved->isBool() && saved->asBool();
    grid->add(std::make_shared<Label>(std::string(key) + (has ? " (saved)" : " (none)")));
    grid->addChild(textBox(key).component());
    grid->add(std::make_shared<Label>("Blank keeps saved password"));
    grid->addChild(checkBox(BotEditorOptions::clearFlag(key)));
  }
  // The two remarks share one row, which keeps the cell count even for the Done button.
  grid->add(std::make_shared<Label>("Blank USER / real name uses nickname"));
  grid->add(std::make_shared<Label>("Connection changes need a reconnect."));
  return grid;
}

std::shared_ptr<Panel> TerminalBotEditor::behaviorSection() const {
  auto panel = Panel::vertical();
  // "secure" is skipped because connectionSection() shows that check box, next to its "TLS" label.
  for (std::string_view key : BotEditorOptions::booleanKeys())
    if (key != "secure") panel->addChild(checkBox(key));
  return panel;
}

std::shared_ptr<Panel> TerminalBotEditor::toolsSection() const {
  auto panel = Panel::vertical();
  auto row = panel->add(Panel::horizontal(1));
  // Copies the list but shares the check boxes, so the two actions work without a pointer to the
  // editor. They only tick or untick boxes; the bot is not touched until the state is saved.
  auto tools = toolBoxes_;
  row->add(std::make_shared<Button>("Enable all", [tools] {
    for (const auto& [name, box] : tools) box->setChecked(true);
  }));
  row->add(std::make_shared<Button>("Disable all", [tools] {
    for (const auto& [name, box] : tools) box->setChecked(false);
  }));
  auto grid = panel->add(Panel::grid(2));
  for (const auto& [name, box] : toolBoxes_) grid->addChild(box);
  return panel;
}

// The hint tells the operator how state() will split the text, so it has to agree with the flag
// passed to splitNames() for this key.
std::shared_ptr<Panel> TerminalBotEditor::listSection(const char* key, const char* hint) const {
  auto panel = Panel::vertical();
  panel->add(std::make_shared<Label>(hint));
  panel->addChild(textBox(key).component());
  return panel;
}

std::shared_ptr<Panel> TerminalBotEditor::endpointsSection() const {
  auto grid = fields({"definitionServer", "modelsApiUrl", "responsesApiUrl"});
  // Wrapped, so the hint does not widen the label column past the room the boxes need.
  auto hint = grid->add(std::make_shared<Label>("Blank values inherit the master configuration."));
  hint->setWrapColumns(kHintColumns);
  // Fills the cell beside the hint: three field rows give 6 cells, the hint and this label make 8,
  // and Done begins a new row.
  grid->add(std::make_shared<Label>(""));
  return grid;
}

}  // namespace quorvel
