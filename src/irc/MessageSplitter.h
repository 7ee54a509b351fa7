#pragma once
// Splits outgoing message text into pieces so that each line, as the server relays it to
// others with our own prefix, fits the 512-byte limit: between words where possible and
// never inside a UTF-8 sequence. Stateless; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::irc {

class MessageSplitter final {
 public:
  static constexpr std::size_t kMaxLine = 512;  // CR LF included

  /// Bytes left for the text of "COMMAND target :text" relayed as ":prefix COMMAND ...".
  static std::size_t budget(std::string_view relayPrefix, std::string_view command,
                            std::string_view target);
  /// The pieces of `text`, each at most `budget` bytes (at least 1 piece for empty text).
  static std::vector<std::string> split(std::string_view text, std::size_t budget);
  /// The longest prefix of `text` of at most `budget` bytes that ends on a code point boundary.
  static std::string_view cut(std::string_view text, std::size_t budget);
};

}  // namespace quorvel::irc
