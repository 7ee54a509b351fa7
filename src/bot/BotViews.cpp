/*
 * Builds the bot's read-only views from references to its parts, so those parts must outlive this
 * object; only the usage source is stored here. Each view is gathered part by part with no lock
 * spanning them, so counters, status and channels in one result may be moments apart. A missing
 * client gives an empty channel list in the status object and no count in the summary, but makes
 * the channel view throw.
 */
#include "bot/BotViews.h"

#include <algorithm>
#include <vector>

#include "bot/BotFiles.h"
#include "core/BotEditorOptions.h"
#include "core/ChannelName.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {

BotViews::BotViews(const std::string& id, const json::SharedObject& settings,
                   const BotConnection& connection, const BotCounters& counters, BotFiles& files,
                   UsageSource usage)
    : id_(id),
      settings_(settings),
      connection_(connection),
      counters_(counters),
      files_(files),
      usage_(std::move(usage)) {}

json::Object BotViews::toJSONObject() const {
  // One copy serves all the settings below, so enabled, gptEnabled and model agree even if the
  // settings change during the call.
  json::Object s = settings_.snapshot();
  json::Object out{{"id", id_},
                   {"nickname", connection_.nickname()},
                   {"status", BotConnection::statusText(connection_.status())}};
  out.set("enabled", s.getBool("enabled", true));
  const bool gptEnabled = s.getBool("gptEnabled", true);
  out.set("gptEnabled", gptEnabled);
  // With gptEnabled off the configured model is not shown; an absent gptEnabled counts as on.
  out.set("model", gptEnabled ? s.getText("model", BotEditorOptions::kDefaultModel)
                              : std::string("API Only"));
  if (const json::Value* server = s.find("server"); server && !server->isNull())
    out.set("ircServer", server->settingText(""));
  out.set("messagesHandled", counters_.messagesHandled.load());
  out.set("messagesSeen", counters_.messagesSeen.load());
  out.set("errorCount", connection_.errorCount());
  if (auto usage = usage_()) out.set("usage", std::move(*usage));
  json::Array channels;
  // Holding the pointer in c keeps the client alive through the loop.
  if (auto c = connection_.client())
    for (const auto& channel : c->channels()) channels.emplace_back(channel->name);
  out.set("channels", std::move(channels));
  return out;
}

std::string BotViews::getStatusLine() const {
  return std::string(BotConnection::statusText(connection_.status())) + " " +
         std::to_string(counters_.messagesHandled.load()) + "/" +
         std::to_string(counters_.messagesSeen.load()) + "/" +
         std::to_string(connection_.errorCount());
}

json::Object BotViews::getChannelView(const std::string& name) const {
  if (!ChannelName::isValid(name)) throw InvalidArgument("Enter a channel name such as #lobby.");
  auto c = connection_.client();
  // A client can exist before or after the connection is up, so its presence alone is not enough.
  if (!c || connection_.status() != BotConnection::Status::Connected)
    throw InvalidArgument("The bot is not connected.");
  auto channel = c->channel(name);
  if (!channel) throw InvalidArgument("The bot is no longer in " + name + ".");

  // The pointers refer into channel->members, so channel must stay held until the roster is built.
  std::vector<const irc::Member*> members;
  for (const auto& m : channel->members) members.push_back(&m);
  // Nicknames equal when lowered keep their member order; "bob", "Alice" becomes "Alice", "bob".
  std::stable_sort(members.begin(), members.end(), [](const irc::Member* a, const irc::Member* b) {
    return Text::toLower(a->nickname) < Text::toLower(b->nickname);
  });
  json::Array roster;
  for (const auto* m : members) {
    // A zero prefix means none and must become an empty text, not a one-character string holding a
    // zero byte.
    char prefix = m->highestPrefix();
    roster.emplace_back(json::Object{{"nickname", m->nickname},
                                     {"prefix", prefix ? std::string(1, prefix) : std::string()}});
  }
  // The client's own spelling of the name is used from here on, not the caller's.
  json::Object view = files_.historySnapshot(channel->name);
  view.set("name", channel->name);
  view.set("topic", channel->topic.value_or(""));
  view.set("roster", std::move(roster));
  view.set("rosterComplete", channel->complete);
  view.set("botIsOp", connection_.botIsOp(*channel));
  return view;
}

BotViews::Summary BotViews::summary() const {
  Summary out;
  out.link = connection_.link();
  out.running = counters_.keepRunning.load();
  out.messagesSeen = counters_.messagesSeen.load();
  out.messagesHandled = counters_.messagesHandled.load();
  out.errorCount = connection_.errorCount();
  // Left unset without a client, which keeps "no client" distinct from zero channels.
  if (auto c = connection_.client()) out.channels = c->channels().size();
  out.usage = usage_();
  return out;
}

}  // namespace quorvel
