#pragma once
// The channel list of a bot's status window: the channels its IRC client is in, then
// "(Join A Channel)" and "(Join A Channel with Key)". Choosing a channel opens its channel
// view; the join items ask for a name (and a key) and join. Failures go to the bot's
// "exceptions.log" and nothing is shown. Runs on a worker thread of its own.

#include <string>
#include <vector>

#include "tui/LiveBot.h"
#include "tui/TerminalContext.h"

namespace quorvel {

class ChannelListDialog {
 public:
  static constexpr const char* joinItem = "(Join A Channel)";
  static constexpr const char* joinWithKeyItem = "(Join A Channel with Key)";

  /// Starts the dialog on a terminal worker thread and returns at once.
  static void start(TerminalContext& context, const LiveBot& bot);
  /// The dialog on the calling thread, which waits for the operator.
  static void run(TerminalContext& context, const LiveBot& bot);
};

}  // namespace quorvel
