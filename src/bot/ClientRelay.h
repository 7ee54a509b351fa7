#pragma once
// Hands the events of one IRC client to its bot while that client is still the bot's current
// one, so the late closing events of a client that a reconnection replaced never overwrite the
// state of the new connection. Owned by the bot next to its client (the client holds it
// weakly); called on the client's event thread.

#include <functional>
#include <memory>

#include "irc/IrcListener.h"

namespace quorvel {

class ClientRelay final : public irc::IrcListener {
 public:
  /// `current` tells whether the relayed client is still the bot's own.
  ClientRelay(std::weak_ptr<irc::IrcListener> target, std::function<bool()> current);

  void onConnected(const irc::ConnectedEvent& e) override;
  void onRegistered(const irc::RegisteredEvent& e) override;
  void onConnectionClosed(const irc::ConnectionClosedEvent& e) override;
  void onConnectionFailed(const irc::ConnectionFailedEvent& e) override;
  void onConnectionEnded(const irc::ConnectionEndedEvent& e) override;
  void onChannelMessage(const irc::ChannelMessageEvent& e) override;
  void onPrivateMessage(const irc::PrivateMessageEvent& e) override;
  void onChannelJoin(const irc::ChannelJoinEvent& e) override;
  void onChannelInvite(const irc::ChannelInviteEvent& e) override;
  void onChannelNamesUpdated(const irc::ChannelNamesUpdatedEvent& e) override;
  void onNumeric(const irc::NumericEvent& e) override;
  void onChannelKick(const irc::ChannelKickEvent& e) override;
  void onChannelTopic(const irc::ChannelTopicEvent& e) override;
  void onCtcp(const irc::CtcpEvent& e) override;

 private:
  template <typename E>
  void relay(void (irc::IrcListener::*handler)(const E&), const E& event);

  const std::weak_ptr<irc::IrcListener> target_;
  const std::function<bool()> current_;
};

}  // namespace quorvel
