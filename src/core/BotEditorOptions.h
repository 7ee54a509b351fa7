#pragma once
// The schema of the editable part of a bot settings object: its keys and defaults, the view
// an editor shows (without secrets), the checks of an update and of an imported bot
// configuration. Static operations without state; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/Value.h"

namespace quorvel {

class BotEditorOptions {
 public:
  /// The model of a bot whose settings name none.
  static constexpr const char* kDefaultModel = "gpt-3.5-turbo";

  /// The schema's key lists, each in its fixed order (the order editors show them in and
  /// validateAdditional checks them in).
  static std::vector<std::string_view> textKeys();
  static std::vector<std::string_view> numberKeys();
  static std::vector<std::string_view> booleanKeys();
  static std::vector<std::string_view> secretKeys();
  /// The flag that clears a saved secret: "clear" + the key with its first letter upper-cased.
  static std::string clearFlag(std::string_view secretKey);
  /// The view's flag of a saved secret: "has" + the key with its first letter upper-cased.
  static std::string hasFlag(std::string_view secretKey);

  /// Every boolean, text, integer and list key at its default for a new or existing bot.
  static json::Object defaults(std::string_view nickname, bool newBot);
  /// The defaults of an existing bot overlaid with the bot's non-null values, plus
  /// "hasPassword" and "hasOperatorPassword"; never a secret or a key outside the schema.
  static json::Object view(const json::Object& settings, std::string_view id);
  /// The three shared API URL overrides of the master settings as texts ("" when unset).
  static json::Object apiUrls(const json::Object& masterSettings);
  /// Accepts the empty text or an http(s) URL with a host; throws InvalidArgument naming key.
  static void validateUrl(std::string_view key, std::string_view value);
  /// Checks "reconnect", the boolean, text, integer and secret keys the update holds and
  /// writes the accepted values into out (null: remove). Throws at the first fault.
  static void validateAdditional(const json::Object& update, json::Object& out);
  /// The settings object to store for a bot configuration brought in from outside.
  static json::Object importedConfig(const json::Object& config, std::string_view id);

  // What an editor's text fields hold.
  /// A signed 64-bit decimal integer, or none (empty, anything but digits after a sign, out
  /// of range).
  static std::optional<std::int64_t> parseInteger(std::string_view text);
  /// A name list ("ignore", "botOps", "aliases"): split at commas and at white space (for
  /// aliases, which may hold spaces, at line breaks instead), pieces trimmed, empty ones and
  /// repeats dropped.
  static json::Array splitNames(std::string_view text, bool aliases);
};

}  // namespace quorvel
