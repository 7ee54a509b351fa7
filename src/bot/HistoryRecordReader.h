#pragma once
// The keys of a history record as this program writes them, read without the general JSON
// model: {"sender":"…","id":1,"body":"…","timestamp":1}, in any order and spacing. Anything
// it does not expect (other keys or kinds, nested values, fractions, duplicate keys, escapes
// of surrogates alone) makes it give up, and the caller then reads the text with the full
// parser, which must agree wherever this reader succeeds. Bytes are not checked as UTF-8.
// Pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

class HistoryRecordReader {
 public:
  struct Record {
    std::string_view sender, body;     // views into the text when it held no escapes
    std::string senderText, bodyText;  // used when it did
    bool senderOwned = false, bodyOwned = false;
    std::int64_t timestamp = 0;
  };

  /// Whether the text is such a record; out holds it when it is.
  static bool read(std::string_view json, Record& out);
};

}  // namespace quorvel
