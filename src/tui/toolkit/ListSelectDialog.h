#pragma once
// A modal, centred dialog choosing one of a list of items: an optional description, a list of
// the given size (Up, Down, Enter) and, when allowed, a "Cancel" button. The list has the focus.

#include <optional>
#include <string>
#include <vector>

#include "tui/toolkit/WindowSystem.h"

namespace quorvel::tui {

class ListSelectDialog {
 public:
  /// The index of the chosen item; none on Cancel or Escape. An empty description shows none.
  /// Waits as WindowSystem::addWindowAndWait says.
  static std::optional<std::size_t> show(WindowSystem& gui, const std::string& title,
                                         const std::string& description,
                                         const std::vector<std::string>& items,
                                         Size size = {40, 10}, bool allowCancel = true);
};

}  // namespace quorvel::tui
