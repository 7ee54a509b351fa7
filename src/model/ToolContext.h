#pragma once
// The context one tool call runs in (the bot, the conversation target and whether it is a
// channel) with the operations the tools share: argument reading, target and channel
// resolution, the protected-user and restricted-channel rules and the recording of every
// tool action in the bot's logs, channel history and conversation memory. Used on the
// model worker thread for one exchange.

#include <memory>
#include <string>
#include <string_view>

#include "irc/Channel.h"
#include "json/Value.h"
#include "model/ToolHost.h"

namespace quorvel {

class ToolContext {
 public:
  ToolContext(ToolHost& host, std::string target);

  ToolHost& host() const noexcept { return host_; }
  const std::string& target() const noexcept { return target_; }

  /// Whether the text starts with one of # & + !.
  static bool isChannelName(std::string_view text) noexcept;
  /// The argument as text, CR and LF made spaces, trimmed; InvalidArgument
  /// "missing required argument '<key>'" when empty.
  static std::string requireArg(const json::Object& args, std::string_view key);
  /// An optional text argument, trimmed (missing or null: the fallback).
  static std::string optText(const json::Object& args, std::string_view key,
                             std::string_view fallback = "");
  /// Case-insensitive equality code point by code point (upper, then lower case).
  static bool equalsIgnoreCase(std::string_view a, std::string_view b);

  /// The IRC client; IllegalState "bot is not connected" without one.
  std::shared_ptr<irc::IrcClient> client() const;
  /// The "target" argument, or the conversation target when it is empty.
  std::string optTarget(const json::Object& args) const;
  /// The joined channel named by the "channel" argument (default: a channel conversation).
  irc::ChannelPtr resolveJoinedChannel(const json::Object& args) const;
  /// The joined channel of the conversation target.
  irc::ChannelPtr currentChannel() const;
  /// Whether the nickname is one of the bot's protected "botOps" (ignoring case).
  bool isBotOp(std::string_view nickname) const;
  /// Secret, private, invite-only or keyed, unless it is the conversation's own channel.
  bool isRestricted(const irc::Channel& channel) const;
  /// The nickname with its highest-ranking status prefix in the channel.
  static std::string prefixedNick(const irc::Channel& channel, const std::string& nickname);

  /// InvalidArgument unless target + ".log" lies inside the bot's log folder. Called before
  /// anything is sent for a target that `record` will log under.
  void requireLogTarget(std::string_view target) const;
  /// Logs "(TOOL) nick: logText" to target's log, keeps memoryText in the channel history
  /// and, for the conversation's own target, in its chat log.
  void record(const std::string& target, const std::string& logText,
              const std::string& memoryText) const;

 private:
  ToolHost& host_;
  std::string target_;
  bool isChannel_;
};

}  // namespace quorvel
