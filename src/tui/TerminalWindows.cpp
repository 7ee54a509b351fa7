#include "tui/TerminalWindows.h"

#include "tui/MasterConfigWindow.h"
#include "tui/TerminalChannelView.h"
#include "tui/TerminalContext.h"

namespace quorvel {

void wireTerminalWindows(TerminalContext& context) {
  // One line per window: each sets the openers its window serves.
  //   context.openBotWindow, context.isBotWindow: the bot status window
  //   context.openNotes: the notes dialog
  //   context.editBot, context.launchBot: the bot editor
  //   context.openChannel: the channel view
  //   context.openMasterConfig, context.openWebInterface: the master configuration
  TerminalContext* ctx = &context;
  context.openChannel = [ctx](const std::shared_ptr<Quorvel>& bot, const std::string& channel) {
    TerminalChannelView::open(*ctx, bot, channel);
  };
  context.openMasterConfig = [ctx] { MasterConfigWindow::open(*ctx); };
}

}  // namespace quorvel
