#pragma once
// One mode change ("+o alice", "-k key", "+m") and the parser of MODE arguments that
// consumes parameters by the server's mode types. Plain values; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "irc/ISupport.h"

namespace quorvel::irc {

struct ModeChange {
  bool adding = true;
  char mode = 0;
  std::optional<std::string> parameter;
  bool operator==(const ModeChange&) const = default;

  /// Parses a mode string and its parameters ("+ov-k", {"alice", "alice", "key"}) with the
  /// server's channel mode types. A letter whose parameter is missing is skipped.
  static std::vector<ModeChange> parseChannel(const ISupport& support, std::string_view modes,
                                              const std::vector<std::string>& parameters);
  /// Parses user modes ("+iw-x"): letters without parameters.
  static std::vector<ModeChange> parseUser(std::string_view modes);
};

}  // namespace quorvel::irc
