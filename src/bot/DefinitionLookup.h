#pragma once
// The best-effort definitions of a conversation's less common words, asked of the bot's
// definition server and written as a block of the system text. Stateless; runs on the
// thread that builds the model input (normally the bot's reply thread).

#include <chrono>
#include <string>
#include <string_view>

#include "json/Value.h"

namespace quorvel {

class DefinitionLookup {
 public:
  struct Timeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds read{30000};
  };

  /// POSTs {"keywords": the uncommon words of conversation} to server and returns the
  /// definitions text, or the empty text on any failure (nothing is logged).
  static std::string lookup(const std::string& server, std::string_view conversation,
                            Timeouts timeouts) noexcept;
  static std::string lookup(const std::string& server, std::string_view conversation) noexcept {
    return lookup(server, conversation, Timeouts{});
  }

  /// "\n\nDefinitions Below this line\n" and one "key:\n\tdefinition\n\n" block per key, or
  /// the empty text for an empty object.
  static std::string definitionsText(const json::Object& definitions);
};

}  // namespace quorvel
