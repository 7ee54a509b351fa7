#include "irc/MessageSplitter.h"

#include "util/Text.h"

namespace quorvel::irc {
std::size_t MessageSplitter::budget(std::string_view relayPrefix, std::string_view command,
                                    std::string_view target) {
  // ":" prefix " " command " " target " :" text CR LF
  std::size_t overhead = 1 + relayPrefix.size() + 1 + command.size() + 1 + target.size() + 2 + 2;
  return overhead >= kMaxLine ? 1 : kMaxLine - overhead;
}

std::string_view MessageSplitter::cut(std::string_view text, std::size_t budget) {
  return Text::utf8Prefix(text, budget);
}

std::vector<std::string> MessageSplitter::split(std::string_view text, std::size_t budget) {
  std::vector<std::string> out;
  if (budget < 4) budget = 4;  // room for any single code point
  while (text.size() > budget) {
    std::string_view piece = cut(text, budget);
    // Prefer to break at the last space of the piece; the space itself is dropped.
    std::size_t space = piece.rfind(' ');
    if (space != std::string_view::npos && space > 0) {
      out.emplace_back(text.substr(0, space));
      text.remove_prefix(space + 1);
    } else {
      if (piece.empty()) piece = text.substr(0, 1);  // ill-formed input: cut anywhere
      out.emplace_back(piece);
      text.remove_prefix(piece.size());
    }
  }
  if (!text.empty() || out.empty()) out.emplace_back(text);
  return out;
}

}  // namespace quorvel::irc
