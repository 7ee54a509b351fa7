#include "irc/Channel.h"

#include <algorithm>

namespace quorvel::irc {

bool Member::hasMode(char mode) const {
  return std::any_of(modes.begin(), modes.end(), [mode](const PrefixMode& m) { return m.mode == mode; });
}

char Member::highestPrefix() const { return modes.empty() ? 0 : modes.front().prefix; }

const Member* Channel::member(std::string_view nickname) const {
  std::string wanted = foldCase(caseMapping, nickname);
  for (const auto& m : members)
    if (m.nickname.size() == nickname.size() && foldCase(caseMapping, m.nickname) == wanted) return &m;
  return nullptr;
}

bool Channel::hasMode(char mode) const {
  return std::any_of(modes.begin(), modes.end(), [mode](const ChannelMode& m) { return m.mode == mode; });
}

std::vector<std::string> Channel::nicknames() const {
  std::vector<std::string> out;
  out.reserve(members.size());
  for (const auto& m : members) out.push_back(m.nickname);
  return out;
}

}  // namespace quorvel::irc
