#pragma once
// The bot identifier rule: the name of a bot's settings file and log folder. Static; any
// thread.

#include <string_view>

namespace quorvel {

class BotIdentifier {
 public:
  /// InvalidArgument "Invalid or reserved bot identifier: <id>" unless the identifier is
  /// made of letters, digits and _-[]{}^`. only, neither begins nor ends with ".", and is
  /// none of the reserved names of the configuration and logs folders or of a device.
  static void validate(std::string_view id);
};

}  // namespace quorvel
