/*
 * Passes IRC events on through one shared template, which drops an event unless the client is
 * still current and the listener still exists. The overrides only choose the matching listener
 * method and keep no state of their own.
 */
#include "bot/ClientRelay.h"

namespace quorvel {

// The current function must not be empty, because it is called for each event without a check and
// an empty std::function throws when called.
ClientRelay::ClientRelay(std::weak_ptr<irc::IrcListener> target, std::function<bool()> current)
    : target_(std::move(target)), current_(std::move(current)) {}

template <typename E>
void ClientRelay::relay(void (irc::IrcListener::*handler)(const E&), const E& event) {
  // Currency is asked anew for each event, since a reconnection can happen between two of them.
  if (!current_()) return;
  // The locked pointer keeps the listener alive until its handler returns. Calling through the
  // member pointer still dispatches virtually, so the target's own override runs.
  if (auto target = target_.lock()) ((*target).*handler)(event);
}

void ClientRelay::onConnected(const irc::ConnectedEvent& e) { relay(&IrcListener::onConnected, e); }
void ClientRelay::onRegistered(const irc::RegisteredEvent& e) {
  relay(&IrcListener::onRegistered, e);
}
void ClientRelay::onConnectionClosed(const irc::ConnectionClosedEvent& e) {
  relay(&IrcListener::onConnectionClosed, e);
}
void ClientRelay::onConnectionFailed(const irc::ConnectionFailedEvent& e) {
  relay(&IrcListener::onConnectionFailed, e);
}
void ClientRelay::onConnectionEnded(const irc::ConnectionEndedEvent& e) {
  relay(&IrcListener::onConnectionEnded, e);
}
void ClientRelay::onChannelMessage(const irc::ChannelMessageEvent& e) {
  relay(&IrcListener::onChannelMessage, e);
}
void ClientRelay::onPrivateMessage(const irc::PrivateMessageEvent& e) {
  relay(&IrcListener::onPrivateMessage, e);
}
void ClientRelay::onChannelJoin(const irc::ChannelJoinEvent& e) {
  relay(&IrcListener::onChannelJoin, e);
}
void ClientRelay::onChannelInvite(const irc::ChannelInviteEvent& e) {
  relay(&IrcListener::onChannelInvite, e);
}
void ClientRelay::onChannelNamesUpdated(const irc::ChannelNamesUpdatedEvent& e) {
  relay(&IrcListener::onChannelNamesUpdated, e);
}
void ClientRelay::onNumeric(const irc::NumericEvent& e) { relay(&IrcListener::onNumeric, e); }
void ClientRelay::onChannelKick(const irc::ChannelKickEvent& e) {
  relay(&IrcListener::onChannelKick, e);
}
void ClientRelay::onChannelTopic(const irc::ChannelTopicEvent& e) {
  relay(&IrcListener::onChannelTopic, e);
}
void ClientRelay::onCtcp(const irc::CtcpEvent& e) { relay(&IrcListener::onCtcp, e); }

}  // namespace quorvel
