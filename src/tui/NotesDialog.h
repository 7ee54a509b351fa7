#pragma once
// The notes list of a bot: "(New Note)" and one line per note file with its size. Choosing
// one opens the note editor; when the editor closes the list is read again and shown, until
// the operator cancels it. Listing or reading failures go to the bot's "exceptions.log" and
// end the dialog. Runs on a worker thread of its own (one per press of "Notes").

#include <cstdint>
#include <memory>
#include <string>

#include "tui/LiveBot.h"
#include "tui/TerminalContext.h"

namespace quorvel {

class NotesDialog {
 public:
  static constexpr const char* newNoteItem = "(New Note)";

  /// Starts the dialog on a terminal worker thread and returns at once.
  static void open(TerminalContext& context, const std::shared_ptr<Quorvel>& bot);
  /// The dialog on the calling thread, which waits for the operator.
  static void run(TerminalContext& context, const LiveBot& bot);

  /// The name padded to 40 characters, a blank and the size.
  static std::string itemLabel(const std::string& name, std::uint64_t size);
  /// "1023 B" below 1024 bytes, else kilobytes with one decimal ("1.5 KB"), halves rounded up.
  static std::string sizeText(std::uint64_t size);
};

}  // namespace quorvel
