#include "tui/TerminalWindows.h"

#include "tui/TerminalBotEditor.h"
#include "tui/TerminalContext.h"

namespace quorvel {

void wireTerminalWindows(TerminalContext& context) {
  // One line per window: each sets the openers its window serves.
  //   context.openBotWindow, context.isBotWindow: the bot status window
  //   context.openNotes: the notes dialog
  //   context.editBot, context.launchBot: the bot editor
  //   context.openChannel: the channel view
  //   context.openMasterConfig, context.openWebInterface: the master configuration
  context.editBot = [&context](const std::shared_ptr<Quorvel>& bot) {
    TerminalBotEditor::edit(context, bot);
  };
  context.launchBot = [&context](const std::string& id) { TerminalBotEditor::launch(context, id); };
  (void)context;
}

}  // namespace quorvel
