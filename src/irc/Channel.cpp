/*
 * Tells whether a mode letter is among the tracked settings, whatever its parameter.
 */
#include "irc/Channel.h"

#include <algorithm>

namespace quorvel::irc {

bool Channel::hasMode(char mode) const {
  return std::any_of(modes.begin(), modes.end(),
                     [mode](const ChannelMode& m) { return m.mode == mode; });
}

}  // namespace quorvel::irc
