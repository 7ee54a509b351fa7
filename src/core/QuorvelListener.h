#pragma once
// Observer of bot events. Every notification arrives on a short-lived thread of its own, so
// implementations must be safe for concurrent calls; a failure ends only that notification.

#include "core/ChannelMessageEvent.h"
#include "core/PrivateMessageEvent.h"

namespace quorvel {

class Quorvel;

class QuorvelListener {
 public:
  virtual ~QuorvelListener() = default;
  /// A bot was constructed, started, registered and listed.
  virtual void onBotAdded(Quorvel& bot) = 0;
  /// A registered bot was stopped and taken out of the registry and the settings.
  virtual void onBotRemoved(Quorvel& bot) = 0;
  /// The bot's counters, connection state or shown settings changed.
  virtual void onBotStats(Quorvel& bot) = 0;
  virtual void onChannelMessage(Quorvel& bot, const ChannelMessageEvent& event) = 0;
  virtual void onPrivateMessage(Quorvel& bot, const PrivateMessageEvent& event) = 0;
  /// The bot's "systemPreamble" was set or removed.
  virtual void onPreambleChange(Quorvel& bot) = 0;
};

}  // namespace quorvel
