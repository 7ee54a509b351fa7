#pragma once
// Observer of bot events. Notifications arrive one at a time on the listener set's notifier
// sequence, in the order they were fired; implementations must still be safe against the other
// threads that call them. A failure ends only that notification. A listener that blocks
// delays later notifications, never the bots. Every notification does nothing unless a
// listener overrides it.

#include "core/ChannelMessageEvent.h"
#include "core/PrivateMessageEvent.h"

namespace quorvel {

class Quorvel;

class QuorvelListener {
 public:
  /// The kinds of notification, for asking a listener whether it would use one.
  enum class Kind {
    BotAdded,
    BotRemoved,
    BotStats,
    ChannelMessage,
    PrivateMessage,
    PreambleChange,
    SettingsNeeded
  };

  virtual ~QuorvelListener() = default;
  /// Whether a notification of this kind about the bot would reach anyone now (a listener
  /// that forwards events says no while nobody receives them), so that it need not be built.
  /// Any thread; must not block.
  virtual bool wants(const Quorvel& bot, Kind kind) const {
    (void)bot;
    (void)kind;
    return true;
  }
  /// A bot was constructed, started, registered and listed.
  virtual void onBotAdded(Quorvel&) {}
  /// A registered bot was stopped and taken out of the registry and the settings.
  virtual void onBotRemoved(Quorvel&) {}
  /// The bot's counters, connection state or shown settings changed.
  virtual void onBotStats(Quorvel&) {}
  virtual void onChannelMessage(Quorvel&, const ChannelMessageEvent&) {}
  virtual void onPrivateMessage(Quorvel&, const PrivateMessageEvent&) {}
  /// The bot's "systemPreamble" was set or removed.
  virtual void onPreambleChange(Quorvel&) {}
  /// The bot was to connect but has no "server": it needs its settings. The terminal answers
  /// with its bot editor; other listeners may ignore it.
  virtual void onSettingsNeeded(Quorvel&) {}
};

}  // namespace quorvel
