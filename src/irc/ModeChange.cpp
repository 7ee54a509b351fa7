/*
 * Reads mode strings from left to right, with the last sign seen applying to each letter until the
 * next one; letters before any sign count as added.
 */
#include "irc/ModeChange.h"

namespace quorvel::irc {

std::vector<ModeChange> ModeChange::parseChannel(const ISupport& support, std::string_view modes,
                                                 const std::vector<std::string>& parameters) {
  std::vector<ModeChange> out;
  bool adding = true;
  std::size_t next = 0;
  for (char c : modes) {
    if (c == '+' || c == '-') {
      adding = c == '+';
      continue;
    }
    ModeChange change{adding, c, std::nullopt};
    // With "+ov-k" and {"alice", "bob", "key"}, o takes "alice", v "bob" and k "key". The sign
    // matters to the question, as a mode may need its parameter only when set.
    if (support.takesParameter(c, adding)) {
      if (next >= parameters.size()) continue;
      change.parameter = parameters[next++];
    }
    out.push_back(std::move(change));
  }
  return out;
}

std::vector<ModeChange> ModeChange::parseUser(std::string_view modes) {
  std::vector<ModeChange> out;
  bool adding = true;
  for (char c : modes) {
    if (c == '+' || c == '-') {
      adding = c == '+';
    } else if (c != ' ') {
      out.push_back({adding, c, std::nullopt});
    }
  }
  return out;
}

}  // namespace quorvel::irc
