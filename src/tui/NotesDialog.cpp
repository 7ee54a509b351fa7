/*
 * Alternates between a list dialog and the note editor on one worker thread. Each pass of run()
 * lists the notes afresh, waits for a choice, reads the chosen note and hands it to NoteEditor.
 * Rows are pairs of label and name, and a pair without a name stands for a new note.
 */
#include "tui/NotesDialog.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "tui/NoteEditor.h"
#include "tui/TerminalWorkers.h"
#include "tui/toolkit/ListSelectDialog.h"
#include "util/Text.h"

namespace quorvel {

std::string NotesDialog::sizeText(std::uint64_t size) {
  if (size < 1024) return std::to_string(size) + " B";
  // Tenths of a kilobyte, a half rounded up.
  std::uint64_t tenths = size / 1024 * 10 + ((size % 1024) * 10 + 512) / 1024;
  // Rounding can carry into the next whole kilobyte: 2047 bytes give 10 + 10 = 20 tenths, shown as
  // "2.0 KB".
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " KB";
}

std::string NotesDialog::itemLabel(const std::string& name, std::uint64_t size) {
  // Counted in UTF-16 units, not bytes; a name of 40 or more is neither padded nor cut.
  std::size_t length = Text::utf16Length(name);
  std::string padded = name;
  if (length < 40) padded.append(40 - length, ' ');
  return padded + " " + sizeText(size);
}

void NotesDialog::open(TerminalContext& context, const std::shared_ptr<Quorvel>& bot) {
  LiveBot live(context.app, bot);
  context.workers.start(
      {}, [&context, live] { run(context, live); }, [live](std::exception_ptr e) { live.log(e); });
}

void NotesDialog::run(TerminalContext& context, const LiveBot& bot) {
  while (true) {
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    std::string description;
    std::optional<std::string> name;
    std::string content;
    try {
      {
        // b ends with this block, so waiting for the operator does not keep the bot alive.
        auto b = bot.get();
        if (!b) return;
        json::Array notes = b->notes().list();
        items.emplace_back(newNoteItem, std::nullopt);
        for (const auto& note : notes) {
          const json::Object& o = note.asObject();
          std::string noteName = o.at("name").asString();
          // A negative size would turn into a huge number in the unsigned cast, so it is raised to
          // 0 first.
          auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, o.getInt("size", 0)));
          items.emplace_back(itemLabel(noteName, size), noteName);
        }
        description = notes.empty() ? "No notes yet"
                                    : std::to_string(notes.size()) + " note(s) in " +
                                          b->notes().folder().string();
      }
      std::vector<std::string> labels;
      for (const auto& item : items) labels.push_back(item.first);
      auto choice =
          tui::ListSelectDialog::show(context.gui, "Notes", description, labels, {56, 12});
      if (!choice) return;
      name = items[*choice].second;
      if (name) content = bot.require()->notes().read(*name);
    } catch (...) {
      bot.log(std::current_exception());
      return;
    }
    NoteEditor::edit(context, bot, name, content);
  }
}

}  // namespace quorvel
