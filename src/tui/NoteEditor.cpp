/*
 * Edits one note of a bot, or a new one when no name is given. A note's name is split into a
 * prefix, chosen from a list, and a remainder, typed in a box; saving joins the two again. Save
 * and Delete run on workers that keep the editor alive, since both wait for dialogs and touch
 * files. Each closes the window only after success, so a failure or a declined question leaves the
 * typed text in place.
 */
#include "tui/NoteEditor.h"

#include <filesystem>

#include "bot/Quorvel.h"
#include "tui/TerminalWorkers.h"
#include "tui/toolkit/Button.h"
#include "tui/toolkit/Label.h"
#include "tui/toolkit/MessageDialog.h"
#include "tui/toolkit/Panel.h"
#include "tui/toolkit/WindowSystem.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {
namespace {

const std::string noPrefix = "(none)";
const std::string nicknamePrefix = "nickname.";
const std::string tokenPrefix = "token.";

bool startsIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Text::equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

std::string inQuotes(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

std::string NoteEditor::prefixOf(std::string_view name) {
  if (startsIgnoringCase(name, nicknamePrefix))
    return std::string(name.substr(0, nicknamePrefix.size()));
  if (startsIgnoringCase(name, tokenPrefix)) return std::string(name.substr(0, tokenPrefix.size()));
  return {};
}

// The base window is initialised first, so the title reads the name before it is moved away. The
// prefix is taken from name_, which therefore has to be declared before prefix_.
NoteEditor::NoteEditor(TerminalContext& context, const LiveBot& bot,
                       std::optional<std::string> name, const std::string& content)
    : tui::Window(name ? "Note - " + *name : "New Note"),
      context_(context),
      bot_(bot),
      name_(std::move(name)),
      prefix_(name_ ? prefixOf(*name_) : std::string()) {
  build(content);
}

void NoteEditor::edit(TerminalContext& context, const LiveBot& bot,
                      const std::optional<std::string>& name, const std::string& content) {
  auto editor = std::make_shared<NoteEditor>(context, bot, name, content);
  context.gui.addWindowAndWait(editor);
}

void NoteEditor::build(const std::string& content) {
  auto panel = tui::Panel::vertical();
  panel->add(std::make_shared<tui::Label>(
      "Prefix: nickname. matches a speaker; token. matches a message word"));
  prefixChoice_ = panel->add(std::make_shared<tui::ComboBox>(
      std::vector<std::string>{noPrefix, nicknamePrefix, tokenPrefix}));
  // The list holds lower-case spellings only, so a note that begins with "Token." selects
  // "token."; its own spelling stays in prefix_ for save().
  if (Text::equalsIgnoreCase(prefix_, nicknamePrefix))
    prefixChoice_->select(nicknamePrefix);
  else if (!prefix_.empty())
    prefixChoice_->select(tokenPrefix);
  else
    prefixChoice_->select(noPrefix);
  panel->add(
      std::make_shared<tui::Label>("File name (after prefix), e.g. charlie.txt or flumbar.txt"));
  // Dropping the prefix by its length splits "nickname.charlie.txt" after 9 characters and leaves
  // "charlie.txt".
  fileName_ = panel->add(
      std::make_shared<tui::TextBox>(40, name_ ? name_->substr(prefix_.size()) : std::string()));
  panel->add(std::make_shared<tui::Label>("Contents"));
  // The contents give up rows first where the screen is short (24 rows with the two bars).
  contents_ =
      panel->add(std::make_shared<tui::TextArea>(tui::Size{72, 16}, content), {.grow = true});

  auto buttons = panel->add(tui::Panel::horizontal(1));
  buttons->add(std::make_shared<tui::Button>("Save", [this] { startWorker(&NoteEditor::save); }));
  if (name_)
    buttons->add(
        std::make_shared<tui::Button>("Delete", [this] { startWorker(&NoteEditor::remove); }));
  buttons->add(std::make_shared<tui::Button>("Cancel", [this] { close(); }));
  onEscape([this] { close(); });

  setContent(panel);
  setFocus(fileName_);
}

void NoteEditor::startWorker(void (NoteEditor::*step)()) {
  // The buttons live in this window, so `this` is valid while a press is handled.
  auto self = std::static_pointer_cast<NoteEditor>(shared_from_this());
  // The failure handler gets its own copy of the bot reference, so it does not depend on the
  // editor.
  const LiveBot bot = bot_;
  context_.workers.start(
      {}, [self, step] { (self.get()->*step)(); }, [bot](std::exception_ptr e) { bot.log(e); });
}

void NoteEditor::fail(const std::string& title, const std::string& prefix) {
  auto failure = std::current_exception();
  bot_.log(failure);
  tui::MessageDialog::show(context_.gui, title, prefix + ErrorText::message(failure));
}

void NoteEditor::save() {
  std::string newName;
  try {
    std::string prefix;
    if (auto item = prefixChoice_->selectedItem(); item && *item != noPrefix) prefix = *item;
    // Restores the note's own spelling when the choice differs only in case. A note
    // "Nickname.bob.txt" then keeps its name instead of being saved as "nickname.bob.txt".
    if (Text::equalsIgnoreCase(prefix, prefix_)) prefix = prefix_;
    std::string fileName = Text::trim(fileName_->text());
    if (fileName.empty()) throw InvalidArgument("Enter a file name after the prefix");
    newName = prefix + fileName;

    bool exists = false;
    {
      // The inner block lets go of the bot before the question below, which may stay open for
      // long. With the error code passed, a failed file check counts as "does not exist" instead
      // of throwing.
      auto bot = bot_.require();
      std::error_code ec;
      exists = std::filesystem::is_regular_file(bot->notes().file(newName, true), ec);
    }
    // A new note has no name_, which compares unequal to each text, so an existing file always
    // brings up the question. Saving a note under its own name does not ask.
    if (exists && newName != name_) {
      auto answer = tui::MessageDialog::show(
          context_.gui, "Save Note",
          "A note named " + inQuotes(newName) + " already exists. Overwrite it?",
          {tui::DialogButton::Yes, tui::DialogButton::No});
      if (answer != tui::DialogButton::Yes) return;
    }

    std::string content = contents_->text();
    // "a" becomes "a" plus a line break, a text already ending in one is unchanged, and an empty
    // note stays empty.
    if (!content.empty() && content.back() != '\n') content += '\n';
    // Looked up again because the bot may have been removed while the question was open.
    auto bot = bot_.require();
    bot->notes().save(newName, content);
    bot->logAppend("tools.log", "(CONSOLE SAVE NOTE) " + newName);
  } catch (...) {
    fail("Save Note", "Unable to save: ");
    return;
  }
  close();
}

void NoteEditor::remove() {
  // A new note has no Delete button; this check also keeps the uses of *name_ below valid.
  if (!name_) return;
  auto answer = tui::MessageDialog::show(context_.gui, "Delete Note",
                                         "Permanently delete the note " + inQuotes(*name_) + "?",
                                         {tui::DialogButton::Yes, tui::DialogButton::No});
  if (answer != tui::DialogButton::Yes) return;
  try {
    // Looked up after the answer, so a bot removed in the meantime is reported as a failure.
    auto bot = bot_.require();
    bot->notes().remove(*name_);
    bot->logAppend("tools.log", "(CONSOLE DELETE NOTE) " + *name_);
  } catch (...) {
    fail("Delete Note", "Unable to delete: ");
    return;
  }
  close();
}

}  // namespace quorvel
