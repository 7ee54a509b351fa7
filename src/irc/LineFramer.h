#pragma once
// Cuts the byte stream from a server into lines: CRLF or a bare LF ends a line, NUL bytes
// are dropped, an over-long line is cut at the limit and the rest of it discarded, and every
// line comes out as valid UTF-8 (ill-formed bytes become U+FFFD). Owned by one connection.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::irc {

class LineFramer final {
 public:
  /// Room for 8191 bytes of message tags plus a 512-byte message.
  static constexpr std::size_t kDefaultMaxLine = 8191 + 512;

  explicit LineFramer(std::size_t maxLine = kDefaultMaxLine) : maxLine_(maxLine) {}

  /// Adds received bytes; complete non-empty lines go to `out`.
  void feed(std::string_view bytes, std::vector<std::string>& out);
  /// How many lines were cut at the limit so far.
  std::size_t truncatedLines() const { return truncated_; }
  void reset();

 private:
  std::size_t maxLine_;
  std::string partial_;
  bool discarding_ = false;
  std::size_t truncated_ = 0;
};

}  // namespace quorvel::irc
