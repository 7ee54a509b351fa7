/*
 * Gives the model's tools a shared way to read arguments, find channels and record what they did.
 * Arguments come from JSON, and an omitted target or channel falls back to the conversation target
 * fixed at construction. Connection, settings and logs are reached through the host on each call,
 * so a lost connection or a changed setting takes effect at once. Problems are reported by
 * throwing.
 */
#include "model/ToolContext.h"

#include "core/ChannelName.h"
#include "irc/IrcClient.h"
#include "model/ToolPaths.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {

ToolContext::ToolContext(ToolHost& host, std::string target)
    : host_(host), target_(std::move(target)), isChannel_(isChannelName(target_)) {}

bool ToolContext::isChannelName(std::string_view text) noexcept {
  return ChannelName::hasChannelPrefix(text);
}

std::string ToolContext::requireArg(const json::Object& args, std::string_view key) {
  std::string value = Text::flattenLine(args.getText(key, ""));
  if (value.empty()) throw InvalidArgument("missing required argument '" + std::string(key) + "'");
  return value;
}

std::string ToolContext::optText(const json::Object& args, std::string_view key,
                                 std::string_view fallback) {
  // The fallback is trimmed as well, and an argument of blanks only comes back empty, which the
  // callers here treat as not given.
  return Text::trim(args.getText(key, fallback));
}

bool ToolContext::equalsIgnoreCase(std::string_view a, std::string_view b) {
  return Text::equalsIgnoreCase(a, b);
}

std::shared_ptr<irc::IrcClient> ToolContext::client() const {
  auto c = host_.ircClient();
  if (!c) throw IllegalState("bot is not connected");
  return c;
}

std::string ToolContext::optTarget(const json::Object& args) const {
  std::string target = optText(args, "target");
  return target.empty() ? target_ : target;
}

irc::ChannelPtr ToolContext::resolveJoinedChannel(const json::Object& args) const {
  std::string name = optText(args, "channel");
  if (name.empty()) {
    if (!isChannel_) throw InvalidArgument("missing required argument 'channel'");
    name = target_;
  }
  // client() throws first, so a missing connection is not reported as a missing channel.
  auto channel = client()->channel(name);
  if (!channel) throw IllegalState("bot is not in channel " + name);
  return channel;
}

irc::ChannelPtr ToolContext::currentChannel() const {
  auto c = client();
  auto channel = target_.empty() ? nullptr : c->channel(target_);
  if (!channel) throw IllegalState("bot is not in channel " + target_);
  return channel;
}

bool ToolContext::isBotOp(std::string_view nickname) const {
  // The snapshot must stay in a local variable because ops points into it during the loop.
  json::Object settings = host_.settings();
  const json::Value* ops = settings.find("botOps");
  if (!ops || !ops->isArray()) return false;
  for (const auto& op : ops->asArray())
    if (op.isString() && equalsIgnoreCase(op.asString(), nickname)) return true;
  return false;
}

bool ToolContext::isRestricted(const irc::Channel& channel) const {
  if (isChannel_ && equalsIgnoreCase(channel.name, target_)) return false;
  for (char mode : {'s', 'p', 'i', 'k'})
    if (channel.hasMode(mode)) return true;
  return false;
}

std::string ToolContext::prefixedNick(const irc::Channel& channel, const std::string& nickname) {
  const irc::Member* member = channel.member(nickname);
  char prefix = member ? member->highestPrefix() : 0;
  // A nickname that is not in the channel, or has no status there, is returned bare.
  return prefix ? std::string(1, prefix) + nickname : nickname;
}

void ToolContext::requireLogTarget(std::string_view target) const {
  std::string file = std::string(target) + ".log";
  // An empty target needs its own test, since ".log" alone would resolve inside the folder. A
  // target such as "../x" is refused because "../x.log" leaves it.
  if (target.empty() || !ToolPaths::resolveInside(host_.logFolder(), file))
    throw InvalidArgument("'" + std::string(target) + "' cannot be used as a log file name");
}

void ToolContext::record(const std::string& target, const std::string& logText,
                         const std::string& memoryText) const {
  std::string nick = host_.nickname();
  host_.appendConversationLog(target, "(TOOL) " + nick + ": " + logText);
  host_.recordChannelMessage(target, nick, memoryText);
  if (equalsIgnoreCase(target, target_))
    host_.addToChatLog(target_, ChatMessage::create(nick, target, memoryText));
}

}  // namespace quorvel
