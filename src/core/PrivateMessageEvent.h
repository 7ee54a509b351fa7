#pragma once
// One private message as the bot hands it to its listeners. A plain value; any thread.

#include <string>

namespace quorvel {

struct PrivateMessageEvent {
  std::string nickname;  // the sender
  std::string message;
};

}  // namespace quorvel
