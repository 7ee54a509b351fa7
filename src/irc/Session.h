#pragma once
// The protocol state of one IRC connection: registration with capability negotiation and
// nickname fallback, ISUPPORT, tracked channels, our own nickname, host and user modes.
// It turns each received message into state changes, lines to send and events to deliver.
// Not thread-safe: the IrcClient owning it guards it with its state mutex.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "irc/Channel.h"
#include "irc/Events.h"
#include "irc/ISupport.h"
#include "irc/Message.h"

namespace quorvel::irc {

using Event =
    std::variant<ConnectedEvent, RegisteredEvent, ConnectionClosedEvent, ConnectionFailedEvent,
                 ConnectionEndedEvent, ChannelMessageEvent, PrivateMessageEvent, ChannelJoinEvent,
                 ChannelInviteEvent, ChannelNamesUpdatedEvent, NumericEvent, ChannelKickEvent,
                 ChannelTopicEvent, CtcpEvent>;

/// What handling one message produced, in order.
struct SessionOutput {
  std::vector<std::string> urgent;  // sent ahead of the paced queue (registration, PONG)
  std::vector<std::string> lines;   // sent through the paced queue
  std::vector<Event> events;
};

class Session final {
 public:
  struct Identity {
    std::string nickname;
    std::string username;
    std::string realname;
    std::optional<std::string> password;
  };

  explicit Session(Identity identity);

  /// A new connection is up: resets the state and produces the registration lines.
  void start(SessionOutput& out);
  void handle(const Message& message, SessionOutput& out);
  /// The connection is gone: forgets channels, held joins and registration.
  void end();

  /// A JOIN line: sent now when registered, else held until registration completes.
  void requestJoin(std::string line, SessionOutput& out);

  bool registered() const { return registered_; }
  const std::string& nickname() const { return nickname_; }
  const ISupport& support() const { return support_; }
  const std::string& userModes() const { return userModes_; }
  std::vector<ChannelPtr> channels() const;
  ChannelPtr channel(std::string_view name) const;
  /// ":nick!user@host" as others see us, with a worst-case host while it is unknown.
  std::string relayPrefix() const;
  bool isSelf(std::string_view nick) const { return support_.equal(nick, nickname_); }

 private:
  int channelIndex(std::string_view name) const;
  ChannelPtr snapshot(int index) const;
  Channel& mutableChannel(int index);
  void nextNickname(SessionOutput& out, bool erroneous);
  void handleNumeric(const Message& m, int number, SessionOutput& out);
  void handleCap(const Message& m, SessionOutput& out);
  void handleJoin(const Message& m, SessionOutput& out);
  void handleMode(const Message& m, SessionOutput& out);
  void handleMessage(const Message& m, SessionOutput& out);
  void setMemberMode(Member& member, char mode, bool adding) const;
  void sortModes(Member& member) const;
  Member parseNamesEntry(std::string_view entry) const;
  std::string stripStatusPrefix(std::string_view target) const;

  Identity identity_;
  ISupport support_;
  bool registered_ = false;
  std::string nickname_;
  int nickAttempts_ = 0;
  std::string ownUser_;
  std::string ownHost_;
  std::string userModes_;
  std::string capsOffered_;
  bool capNegotiating_ = false;
  /// A tracked channel; once a snapshot of it was handed out it is copied before a change.
  struct Slot {
    std::shared_ptr<Channel> channel;
    mutable bool shared = false;
  };
  std::vector<Slot> channels_;                               // in join order
  std::map<std::string, std::vector<Member>> pendingNames_;  // folded channel name to entries
  std::vector<std::string> heldJoins_;
};

}  // namespace quorvel::irc
