#include "model/IrcTools.h"

#include <algorithm>

#include "irc/IrcClient.h"
#include "model/ListCollector.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {

std::string IrcTools::sendPrivateMessage(const json::Object& args) const {
  std::string nickname = ToolContext::requireArg(args, "nickname");
  std::string message = ToolContext::requireArg(args, "message");
  if (ToolContext::isChannelName(nickname))
    return "error: send_private_message requires a nickname, not a channel";
  // Its result is not used, so it can stop the message only by throwing. It has to stand before
  // the send, or a message could go out that cannot be recorded.
  context_.requireLogTarget(nickname);
  context_.client()->sendMessage(nickname, message);
  context_.record(nickname, message, message);
  return "private message sent to " + nickname;
}

std::string IrcTools::sendNotice(const json::Object& args) const {
  std::string target = context_.optTarget(args);
  std::string message = ToolContext::requireArg(args, "message");
  context_.requireLogTarget(target);
  context_.client()->sendNotice(target, message);
  context_.record(target, "(NOTICE) " + message, "(notice) " + message);
  return "notice sent to " + target;
}

std::string IrcTools::sendAction(const json::Object& args) const {
  std::string target = context_.optTarget(args);
  std::string action = ToolContext::requireArg(args, "action");
  context_.requireLogTarget(target);
  // A /me line travels as a CTCP message whose text starts with "ACTION ", so "waves" is sent as
  // "ACTION waves".
  context_.client()->sendCtcp(target, "ACTION " + action);
  context_.record(target, "* " + action, "/me " + action);
  return "action performed in " + target;
}

std::string IrcTools::kickUser(const json::Object& args) const {
  std::string nickname = ToolContext::requireArg(args, "nickname");
  // The reason is optional, so it does not go through requireArg and has to be flattened here: an
  // IRC command ends at a line break.
  std::string reason = Text::flattenLine(args.getText("reason", ""));
  if (ToolContext::equalsIgnoreCase(nickname, context_.host().nickname()))
    return "error: the bot cannot kick itself";
  // The bot itself and its operators are ruled out before the channel is looked up, so these
  // refusals do not depend on who is present.
  if (context_.isBotOp(nickname))
    return "error: " + nickname + " is a protected bot operator and cannot be kicked";
  auto channel = context_.currentChannel();
  const irc::Member* member = channel->member(nickname);
  const std::string& target = context_.target();
  if (!member) return "error: " + nickname + " is not in " + target;
  context_.requireLogTarget(target);
  // Sends the nickname as the channel's member list spells it, not as the model typed it. An empty
  // reason is passed as no reason.
  context_.client()->kick(channel->name, member->nickname,
                          reason.empty() ? std::nullopt : std::optional<std::string>(reason));
  context_.record(target, "(KICK) " + nickname + (reason.empty() ? "" : " - " + reason),
                  "/kick " + nickname + (reason.empty() ? "" : " " + reason));
  // "Requested", because the server may still refuse, for example when the bot is not a channel
  // operator.
  return "kick requested for " + nickname + " in " + target;
}

std::string IrcTools::setTopic(const json::Object& args) const {
  // requireArg refuses blank text, so this tool cannot clear a topic.
  std::string topic = ToolContext::requireArg(args, "topic");
  auto channel = context_.currentChannel();
  const std::string& target = context_.target();
  context_.requireLogTarget(target);
  context_.client()->setTopic(channel->name, topic);
  context_.record(target, "(TOPIC) " + topic, "/topic " + topic);
  return "topic change requested for " + target;
}

std::string IrcTools::inviteUser(const json::Object& args) const {
  std::string nickname = ToolContext::requireArg(args, "nickname");
  // A space would split the name into further IRC parameters. requireArg has turned inner line
  // breaks into spaces, so names containing those are refused here as well.
  if (ToolContext::isChannelName(nickname) || nickname.find(' ') != std::string::npos)
    return "error: invalid nickname '" + nickname + "'";
  auto channel = context_.resolveJoinedChannel(args);
  const std::string& name = channel->name;
  // Stands before the membership check, whose "is already in" answer would reveal who is in a
  // restricted channel.
  if (context_.isRestricted(*channel))
    return "error: invites to " + name + " can only be sent from inside that channel";
  for (const auto& member : channel->members)
    if (ToolContext::equalsIgnoreCase(member.nickname, nickname))
      return "error: " + nickname + " is already in " + name;
  context_.requireLogTarget(name);
  context_.client()->invite(nickname, name);
  context_.record(name, "(INVITE) " + nickname, "/invite " + nickname + " " + name);
  return "invite sent to " + nickname + " for " + name;
}

std::string IrcTools::getNames(const json::Object& args) const {
  auto channel = context_.resolveJoinedChannel(args);
  // Shares the restriction of inviteUser, here because the answer would be the member list itself.
  if (context_.isRestricted(*channel))
    return "error: the names list of " + channel->name + " cannot be shared outside that channel";
  json::Array users;
  for (const auto& member : channel->members)
    users.emplace_back(ToolContext::prefixedNick(*channel, member.nickname));
  std::size_t count = users.size();
  return json::Value(json::Object{
                         {"channel", channel->name}, {"count", count}, {"users", std::move(users)}})
      .dump();
}

json::Object IrcTools::channelEntry(const std::string& channel, std::int64_t users,
                                    const std::string& topic) {
  return json::Object{
      {"channel", channel}, {"users", static_cast<long long>(users)}, {"topic", topic}};
}

bool IrcTools::matches(const json::Object& entry, const std::string& match) {
  // An empty filter accepts each entry. Otherwise it is a plain substring of the channel name or
  // topic without regard to case, so "LIN" finds "#linux"; wildcards have no meaning.
  if (match.empty()) return true;
  std::string needle = Text::toLower(match);
  return Text::toLower(entry.getText("channel", "")).find(needle) != std::string::npos ||
         Text::toLower(entry.getText("topic", "")).find(needle) != std::string::npos;
}

std::string IrcTools::listChannels(const json::Object& args) const {
  std::string scope = Text::toLower(ToolContext::optText(args, "scope", "joined"));
  std::string match = ToolContext::optText(args, "match");
  // Any scope other than "server" is treated as "joined", which is answered from the channels the
  // client already knows.
  if (scope == "server") return listServerChannels(args, match);
  json::Array channels;
  for (const auto& channel : context_.client()->channels()) {
    // Restricted channels are left out silently; the answer does not even hint that some were
    // skipped.
    if (context_.isRestricted(*channel)) continue;
    json::Object entry =
        channelEntry(channel->name, static_cast<std::int64_t>(channel->members.size()),
                     channel->topic.value_or(""));
    if (matches(entry, match)) channels.emplace_back(std::move(entry));
  }
  return json::Value(json::Object{{"scope", "joined"}, {"channels", std::move(channels)}}).dump();
}

std::string IrcTools::listServerChannels(const json::Object& args, const std::string& match) const {
  std::int64_t limit = std::clamp<std::int64_t>(args.getInt("limit", 25), 1, 100);
  auto client = context_.client();
  // Shared with the listener, which the event sequence may still be running after removal.
  auto collector = std::make_shared<ListCollector>();
  bool finished;
  {
    // One listing at a time on the connection, or the rows would mix; the turn is waited for
    // and held with no lock held. The replies arrive on the IRC event sequence.
    irc::IrcClient::ListingTurn turn = client->listingTurn();
    auto id = client->addNumericListener(
        [collector](const irc::NumericEvent& e) { collector->onNumeric(e); });
    try {
      client->sendRawLine("LIST");
      finished = collector->await(listTimeout_);
    } catch (...) {
      client->removeNumericListener(id);
      throw;
    }
    client->removeNumericListener(id);
  }
  json::Array retained;
  for (auto& row : collector->rows())
    if (matches(row.asObject(), match)) retained.push_back(std::move(row));
  std::stable_sort(retained.begin(), retained.end(),
                   [](const json::Value& a, const json::Value& b) {
                     return a.asObject().getInt("users", 0) > b.asObject().getInt("users", 0);
                   });
  std::size_t total = retained.size();
  if (retained.size() > static_cast<std::size_t>(limit))
    retained.resize(static_cast<std::size_t>(limit));
  json::Object result{
      {"scope", "server"}, {"totalMatching", total}, {"channels", std::move(retained)}};
  if (!finished)
    result.set("note",
               "the server did not finish the channel list in time; results may be partial");
  return json::Value(std::move(result)).dump();
}

}  // namespace quorvel
