#pragma once
// The events an IrcClient delivers to its listeners, one plain value per kind. Channels are
// shared snapshots taken when the event happened.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "irc/Channel.h"
#include "irc/Message.h"

namespace quorvel::irc {

/// The transport (TCP, and TLS when asked) is up; registration is being sent.
struct ConnectedEvent {
  std::string host;
  int port = 0;
};
/// The server accepted the registration (001); held joins have been sent.
struct RegisteredEvent {
  std::string nickname;
};
/// A registered connection ended.
struct ConnectionClosedEvent {
  std::string reason;
  bool reconnecting = false;
};
/// An attempt ended before registration (refused, TLS failure, wrong password...).
struct ConnectionFailedEvent {
  std::string reason;
  std::exception_ptr failure;
  bool reconnecting = false;
};
/// Delivered for every closed connection and failed attempt, before the specific event.
struct ConnectionEndedEvent {
  std::string reason;
  bool reconnecting = false;
};
struct ChannelMessageEvent {
  User sender;
  ChannelPtr channel;
  std::string text;
  Message message;
};
/// A PRIVMSG addressed to the client itself (never a NOTICE or CTCP).
struct PrivateMessageEvent {
  User sender;
  std::string text;
  Message message;
};
/// Someone (the client itself included) joined a tracked channel; the channel includes them.
struct ChannelJoinEvent {
  User user;
  ChannelPtr channel;
};
struct ChannelInviteEvent {
  User sender;
  std::string channel;
  std::string target;
};
/// The member list of a channel has just been received in full (end of NAMES).
struct ChannelNamesUpdatedEvent {
  ChannelPtr channel;
};
/// Any numeric reply; parameters are those after the numeric, the first being our nickname.
struct NumericEvent {
  int number = 0;
  std::vector<std::string> parameters;
  Message message;
};
/// A member was kicked; the channel is the snapshot before the kick.
struct ChannelKickEvent {
  User kicker;
  ChannelPtr channel;
  std::string target;
  std::string reason;
};
/// The topic became known (on join) or was changed (`changed`), possibly to none.
struct ChannelTopicEvent {
  ChannelPtr channel;
  std::optional<std::string> topic;
  std::string setter;
  bool changed = false;
};
/// A CTCP request (PRIVMSG) or reply (NOTICE), ACTION included, to a channel or to us.
struct CtcpEvent {
  User sender;
  std::string target;
  std::string command;
  std::string argument;
  bool reply = false;
  ChannelPtr channel;  // when sent to a tracked channel
};

}  // namespace quorvel::irc
