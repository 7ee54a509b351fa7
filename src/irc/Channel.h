#pragma once
// A tracked channel as the client knows it at one moment: name, topic, members with their
// ranked status modes, channel modes and whether the member list is complete. Immutable
// snapshots are shared between the client and its event listeners; any thread may read one.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "irc/ISupport.h"
#include "irc/MemberList.h"

namespace quorvel::irc {

/// A channel setting (types B, C and D) and its parameter when it has one.
struct ChannelMode {
  char mode;
  std::string parameter;
  bool operator==(const ChannelMode&) const = default;
};

struct Channel {
  std::string name;                  // as the server spells it
  std::optional<std::string> topic;  // none until known or when unset
  std::string topicSetter;
  MemberList members;              // in the order the client learnt them, by case mapping
  std::vector<ChannelMode> modes;  // list modes (bans...) are not tracked
  bool modesKnown = false;
  bool complete = false;  // the server's member list has been received in full

  /// The member of that nickname, compared the IRC way; nullptr when absent.
  const Member* member(std::string_view nickname) const { return members.find(nickname); }
  bool hasMode(char mode) const;
  /// The members' nicknames in order: a copy of the list.
  std::vector<std::string> nicknames() const { return members.nicknames(); }
};

using ChannelPtr = std::shared_ptr<const Channel>;

}  // namespace quorvel::irc
