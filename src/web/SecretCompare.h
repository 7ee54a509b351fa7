#pragma once
// Comparison of a presented secret with the stored one in time that does not depend on
// where the two texts first differ. Stateless; any thread.

#include <string_view>

namespace quorvel {

class SecretCompare {
 public:
  /// True when both texts are byte for byte equal. The time taken depends only on the
  /// lengths of the two texts, never on their contents.
  static bool equals(std::string_view stored, std::string_view presented) noexcept;
};

}  // namespace quorvel
