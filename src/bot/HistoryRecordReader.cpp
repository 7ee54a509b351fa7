/*
 * Reads one flat JSON record in a single forward pass, with a position that moves over the text as
 * each token is taken. The entry point builds a scanner and runs object, which matches the keys
 * and passes each value to string or integer. A string is first tried as a plain view and decoded
 * into its own storage only if that fails. The first surprise ends the scan with false, with no
 * attempt to recover.
 */
#include "bot/HistoryRecordReader.h"

#include <cstring>

#include "util/Text.h"

namespace quorvel {
namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool object(HistoryRecordReader::Record& out) {
    bool sender = false, body = false, stamp = false, id = false;
    space();
    if (!take('{')) return false;
    space();
    if (peek() == '}') return false;  // lacks the keys: the full reader reports it
    for (;;) {
      space();
      std::string_view key;
      if (!plainString(key)) return false;
      space();
      if (!take(':')) return false;
      space();
      if (key == "sender") {
        // A repeated key gives up instead of choosing a value. Fields filled before a failure stay
        // in out, so out counts only when the result is true.
        if (sender || !string(out.sender, out.senderText, out.senderOwned)) return false;
        sender = true;
      } else if (key == "body") {
        if (body || !string(out.body, out.bodyText, out.bodyOwned)) return false;
        body = true;
      } else if (key == "timestamp") {
        if (stamp || !integer(out.timestamp)) return false;
        stamp = true;
      } else if (key == "id") {
        // The id must be a valid integer, but its value is dropped and its absence is accepted.
        std::int64_t ignored;
        if (id || !integer(ignored)) return false;
        id = true;
      } else {
        return false;
      }
      space();
      if (take('}')) break;
      if (!take(',')) return false;
    }
    space();
    // Text after the closing brace fails the record, as does a missing sender, body or timestamp.
    return pos_ == s_.size() && sender && body && stamp;
  }

  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool take(char c) {
    // peek() also gives '\0' at the end, so the position check keeps take('\0') from stepping past
    // the text.
    if (peek() != c || pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  void space() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  /// A string without escapes.
  bool plainString(std::string_view& out) {
    if (!take('"')) return false;
    std::size_t start = pos_;
    // Eight bytes at a time while none is a quote, a backslash or a control character.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // Nonzero exactly when some byte of v is zero: 0x00 - 0x01 borrows and sets the high bit,
    // while ~v discards bytes whose high bit was already set.
    auto hasZero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
    while (pos_ + 8 <= s_.size()) {
      std::uint64_t w;
      std::memcpy(&w, s_.data() + pos_, sizeof w);
      // XOR turns a matching byte into zero for hasZero. The last term finds bytes below 0x20:
      // 0x0A - 0x20 gives 0xEA with the high bit set, 0x41 - 0x20 gives 0x21 without it.
      std::uint64_t special =
          hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs);
      // Only the presence of a special byte matters here, so byte order plays no part; the loop
      // below finds which byte it is.
      if (special) break;
      pos_ += 8;
    }
    for (; pos_ < s_.size(); ++pos_) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        out = s_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
    }
    return false;
  }
  /// A string: a view when it has no escapes, else decoded into `text`.
  bool string(std::string_view& view, std::string& text, bool& owned) {
    std::size_t start = pos_;
    if (plainString(view)) return true;
    // The plain attempt may have stopped midway, so decoding starts over from the opening quote.
    pos_ = start;
    if (!take('"')) return false;
    text.clear();
    // From here the view is not set, and the caller must read the text instead.
    owned = true;
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        text += static_cast<char>(c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"':
          text += '"';
          break;
        case '\\':
          text += '\\';
          break;
        case '/':
          text += '/';
          break;
        case 'b':
          text += '\b';
          break;
        case 'f':
          text += '\f';
          break;
        case 'n':
          text += '\n';
          break;
        case 'r':
          text += '\r';
          break;
        case 't':
          text += '\t';
          break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
              return false;
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          text += Text::encode(static_cast<char32_t>(cp));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool hex4(std::uint32_t& out) {
    if (pos_ + 4 > s_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  /// A plain integer ("-"? digits, no leading zero, no fraction or exponent) in range.
  bool integer(std::int64_t& out) {
    bool negative = take('-');
    std::size_t start = pos_;
    std::uint64_t value = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      // Stops while value * 10 + 9 still fits, so the next step cannot wrap around.
      if (value > (UINT64_MAX - 9) / 10) return false;
      value = value * 10 + static_cast<std::uint64_t>(s_[pos_] - '0');
      ++pos_;
    }
    std::size_t digits = pos_ - start;
    // "0" passes, while "007" and a lone "-" do not.
    if (digits == 0 || (digits > 1 && s_[start] == '0')) return false;
    char next = peek();
    if (next == '.' || next == 'e' || next == 'E') return false;
    // The magnitude of INT64_MIN is one above INT64_MAX, so that number is refused too, and the
    // negation below cannot overflow.
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

// Where an owned flag is false, the view points into json, whose storage must then outlive out.
bool HistoryRecordReader::read(std::string_view json, Record& out) {
  return Scanner(json).object(out);
}

}  // namespace quorvel
