#pragma once
// Observer of one IrcClient's events. The client calls these on its event sequence, one at a
// time in arrival order; a failure thrown here goes to the client's exception callback.

#include "irc/Events.h"

namespace quorvel::irc {

class IrcListener {
 public:
  virtual ~IrcListener() = default;
  virtual void onConnected(const ConnectedEvent&) {}
  virtual void onRegistered(const RegisteredEvent&) {}
  virtual void onConnectionClosed(const ConnectionClosedEvent&) {}
  virtual void onConnectionFailed(const ConnectionFailedEvent&) {}
  virtual void onConnectionEnded(const ConnectionEndedEvent&) {}
  virtual void onChannelMessage(const ChannelMessageEvent&) {}
  virtual void onPrivateMessage(const PrivateMessageEvent&) {}
  virtual void onChannelJoin(const ChannelJoinEvent&) {}
  virtual void onChannelInvite(const ChannelInviteEvent&) {}
  virtual void onChannelNamesUpdated(const ChannelNamesUpdatedEvent&) {}
  virtual void onNumeric(const NumericEvent&) {}
  virtual void onChannelKick(const ChannelKickEvent&) {}
  virtual void onChannelTopic(const ChannelTopicEvent&) {}
  virtual void onCtcp(const CtcpEvent&) {}
};

}  // namespace quorvel::irc
