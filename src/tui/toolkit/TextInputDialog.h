#pragma once
// A modal, centred dialog asking for a text: an optional description, a box of the given size
// (one row: a single-line box, where Enter means OK; more: a multi-line box), optionally
// masked with "*", and the buttons "OK" and "Cancel". The box has the focus.

#include <optional>
#include <string>

#include "tui/toolkit/WindowSystem.h"

namespace quorvel::tui {

class TextInputDialog {
 public:
  /// The text on OK; none on Cancel or Escape. An empty description shows none. Waits as
  /// WindowSystem::addWindowAndWait says.
  static std::optional<std::string> show(WindowSystem& gui, const std::string& title,
                                         const std::string& description = {},
                                         const std::string& initial = {}, Size size = {40, 1},
                                         bool masked = false);
};

}  // namespace quorvel::tui
