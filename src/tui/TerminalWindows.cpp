#include "tui/TerminalWindows.h"

#include "tui/BotStatusWindow.h"
#include "tui/MasterConfigWindow.h"
#include "tui/NotesDialog.h"
#include "tui/TerminalBotEditor.h"
#include "tui/TerminalChannelView.h"
#include "tui/TerminalContext.h"

namespace quorvel {

void wireTerminalWindows(TerminalContext& context) {
  // One line per window: each sets the openers its window serves.
  //   context.openBotWindow, context.isBotWindow: the bot status window
  context.openBotWindow = [&context](const std::shared_ptr<Quorvel>& bot) {
    BotStatusWindow::open(context, bot);
  };
  context.isBotWindow = [](const tui::Window& window) {
    return dynamic_cast<const BotStatusWindow*>(&window) != nullptr;
  };
  //   context.openNotes: the notes dialog
  context.openNotes = [&context](const std::shared_ptr<Quorvel>& bot) {
    NotesDialog::open(context, bot);
  };
  //   context.editBot, context.launchBot: the bot editor
  context.editBot = [&context](const std::shared_ptr<Quorvel>& bot) {
    TerminalBotEditor::edit(context, bot);
  };
  context.launchBot = [&context](const std::string& id) { TerminalBotEditor::launch(context, id); };
  //   context.openChannel: the channel view
  //   context.openMasterConfig, context.openWebInterface: the master configuration
  TerminalContext* ctx = &context;
  context.openChannel = [ctx](const std::shared_ptr<Quorvel>& bot, const std::string& channel) {
    TerminalChannelView::open(*ctx, bot, channel);
  };
  context.openMasterConfig = [ctx] { MasterConfigWindow::open(*ctx); };
}

}  // namespace quorvel
