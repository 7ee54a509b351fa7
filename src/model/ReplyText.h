#pragma once
// The model's answer made fit for IRC: one line, without a greeting prefix, surrounding
// quotes or the usual disclaimers, and the provider's name followed by where the bot is
// available. Pure; any thread.

#include <string>
#include <string_view>

namespace quorvel {

class ReplyText {
 public:
  /// Where the bot is available, named after every "OpenAI" of an answer.
  static constexpr std::string_view kBotPage = "https://quorvel.example";

  struct Cleaned {
    std::string text;
    bool removedGreeting = false;  // a leading "GREETING: " in any letter case
    bool removedQuotes = false;    // a double quote at both ends
  };
  /// Line breaks made spaces, CR and NUL dropped, trimmed; then the greeting prefix, the
  /// quotes, the "AI language model" phrases dropped and "OpenAI" expanded; trimmed again.
  static Cleaned clean(std::string_view text);
};

}  // namespace quorvel
