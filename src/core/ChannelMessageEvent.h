#pragma once
// One channel message as the bot hands it to its listeners: who sent it, to which channel,
// and the text. A plain value; any thread.

#include <string>

namespace quorvel {

struct ChannelMessageEvent {
  std::string nickname;  // the sender
  std::string channel;   // the channel name as the IRC client spells it
  std::string message;
};

}  // namespace quorvel
