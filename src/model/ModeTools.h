#pragma once
// The channel and user mode tools: checks a mode request against the mode types the server
// announced, builds one MODE line within the IRC line limit, protects the bot and its
// protected operators from losing modes, sends it and records it with channel keys hidden.
// Used on the model worker thread for one exchange.

#include <string>
#include <string_view>

#include "json/Value.h"
#include "model/ToolContext.h"

namespace quorvel {

class ModeTools {
 public:
  explicit ModeTools(const ToolContext& context) : context_(context) {}

  /// set_user_mode when `userModes`, else set_channel_mode.
  std::string setModes(const json::Object& args, bool userModes) const;

  /// The value of a single IRC argument (a string, not empty, not starting with ":", no
  /// control or white-space character), unchanged; InvalidArgument otherwise.
  static std::string modeArgument(const json::Value* value, std::string_view key);
  /// Whether the text is one or more groups of a sign and ASCII letters ("+m-i", "+kl").
  static bool isModeString(std::string_view modes) noexcept;

 private:
  const ToolContext context_;
};

}  // namespace quorvel
