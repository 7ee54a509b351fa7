/*
 * Reduces a model answer to one line through ordered edits, each working on what the previous one
 * left.
 */
#include "model/ReplyText.h"

#include "util/Text.h"

namespace quorvel {

ReplyText::Cleaned ReplyText::clean(std::string_view input) {
  Cleaned out;
  std::string text;
  text.reserve(input.size());
  for (char c : input) {
    if (c == '\n')
      text += ' ';
    else if (c != '\r' && c != '\0')
      text += c;
  }
  text = Text::trim(text);
  static constexpr std::string_view greeting = "GREETING: ";
  if (text.size() >= greeting.size()) {
    bool matches = true;
    for (std::size_t i = 0; i < greeting.size() && matches; ++i) {
      char c = text[i];
      // Only the answer is folded, as greeting is already upper case: "Greeting: hi" becomes "hi".
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      matches = c == greeting[i];
    }
    if (matches) {
      text.erase(0, greeting.size());
      out.removedGreeting = true;
    }
  }
  // The length check keeps a lone quote, which is both front and back, from counting as a pair.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
    out.removedQuotes = true;
  }
  text = Text::replaceAll(text, "As an AI language model,", "");
  text = Text::replaceAll(text, "as an AI language model,", "");
  // Runs after the two longer phrases; removing this part first would leave "As " and the comma
  // behind.
  text = Text::replaceAll(text, "an AI language model", "");
  text =
      Text::replaceAll(text, "OpenAI", "OpenAI (bot available at " + std::string(kBotPage) + ")");
  out.text = Text::trim(text);
  return out;
}

}  // namespace quorvel
