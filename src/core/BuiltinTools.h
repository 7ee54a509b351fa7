#pragma once
// The ordered list of the sixteen built-in model tool names: the order in which their
// definitions are offered, the default of the "gptTools" bot setting and the set of names
// a settings edit accepts. Constant data; any thread.

#include <array>
#include <string_view>

#include "json/Value.h"

namespace quorvel {

class BuiltinTools {
 public:
  static constexpr std::size_t kCount = 16;
  /// The names in offering order.
  static const std::array<std::string_view, kCount>& names() noexcept;
  /// Whether name is exactly one of the built-in tool names (case-sensitive).
  static bool contains(std::string_view name) noexcept;
  /// A new JSON array of the names in order.
  static json::Array array();
};

}  // namespace quorvel
