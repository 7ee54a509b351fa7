#pragma once
// Files embedded into the program at build time (browser interface, icons, default price
// table), looked up by their path such as "/quorvel/pricing.json". Read-only; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class Resources {
 public:
  static std::optional<std::string_view> find(std::string_view name);
  static std::vector<std::string> names();
};

}  // namespace quorvel
