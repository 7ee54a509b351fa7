#pragma once
// What the web interface and the terminal read of a bot, each made at one moment from its
// parts: the status object, the status line, the channel view and the status window's
// summary. Owned by the bot; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bot/BotConnection.h"
#include "bot/BotCounters.h"
#include "json/SharedObject.h"
#include "json/Value.h"

namespace quorvel {

class BotFiles;

class BotViews {
 public:
  /// What the status window shows of the bot, read at one moment.
  struct Summary {
    BotConnection::Link link = BotConnection::Link::Launching;
    bool running = true;  // keepRunning
    std::uint64_t messagesSeen = 0, messagesHandled = 0, errorCount = 0;
    std::optional<std::size_t> channels;  // the client's channel count; none without a client
    std::optional<json::Object> usage;    // the usage totals; none without a usage tracker
  };
  /// The bot's usage totals, or none when the process keeps none.
  using UsageSource = std::function<std::optional<json::Object>()>;

  BotViews(const std::string& id, const json::SharedObject& settings,
           const BotConnection& connection, const BotCounters& counters, BotFiles& files,
           UsageSource usage);

  /// The bot status object: id, nickname, status, enabled, gptEnabled, model, ircServer (when set),
  /// the three counters, usage (when kept) and the channels the client is in.
  json::Object toJSONObject() const;
  /// "STATUS handled/seen/errors".
  std::string getStatusLine() const;
  /// One of the bot's channels: its history snapshot with name, topic, roster (by nickname
  /// ignoring case), rosterComplete and botIsOp. InvalidArgument texts for the user.
  json::Object getChannelView(const std::string& name) const;
  Summary summary() const;

 private:
  const std::string& id_;
  const json::SharedObject& settings_;
  const BotConnection& connection_;
  const BotCounters& counters_;
  BotFiles& files_;
  const UsageSource usage_;
};

}  // namespace quorvel
