#pragma once
// What a bot needs of the application around it: the logs folder, listener delivery, the
// settings saves, the model client, the usage tracker and the other running bots. The
// application object implements it; tests give a bot a small fake. Any thread.

#include <filesystem>
#include <memory>
#include <vector>

#include "bot/ListenerSet.h"
#include "irc/IrcClient.h"
#include "json/Value.h"

namespace quorvel {

class ChatGPT;
class Quorvel;
class UsageTracker;

class BotHost {
 public:
  virtual ~BotHost() = default;
  /// The process logs folder; empty when the process has none (then no bot files exist).
  virtual std::filesystem::path logsFolder() const = 0;
  /// Hands an event to the registered listeners (the application queues it for its notifier
  /// thread, so listeners never run on the calling thread).
  virtual void notifyListeners(ListenerSet::Event event) = 0;
  /// Whether a notification of this kind about the bot would reach any listener now; the
  /// bot builds and hands over none that would not.
  virtual bool listenersWant(const Quorvel& bot, QuorvelListener::Kind kind) const {
    (void)bot;
    (void)kind;
    return true;
  }
  /// Writes every running bot's live settings and the master settings.
  virtual void saveSettings() = 0;
  /// Queues that save and returns at once, for work that must never wait (an IRC event);
  /// a failure is logged, never raised. A host whose saves never wait may save at once.
  virtual void saveSettingsLater() { saveSettings(); }
  /// Saves a copy with the changes (null removes a key), then applies them to the bot.
  virtual void updateBotOptions(Quorvel& bot, const json::Object& changes) = 0;
  /// The process model client, or none.
  virtual ChatGPT* modelClient() = 0;
  /// The process usage tracker, or none.
  virtual UsageTracker* usageTracker() = 0;
  /// Timings of the bots' IRC clients (tests shorten the reconnection delay).
  virtual irc::ClientTuning ircTuning() const { return {}; }
  /// The bots registered in this process now (none when there is no registry).
  virtual std::vector<std::shared_ptr<Quorvel>> runningBots() const { return {}; }
};

}  // namespace quorvel
