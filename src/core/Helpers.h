#pragma once
// Small shared helpers of the application: the uncommon words of a text (for the definition
// lookup), punctuation trimming, text membership in a JSON array and the local address of the
// web interface. Stateless; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "json/Value.h"

namespace quorvel {

class Helpers {
 public:
  /// Lower-cased whitespace-separated tokens, trimmed of . ? ! , : ; at both ends, without
  /// the common English words and without repeats, in order of first occurrence.
  static json::Array getUncommonWords(std::string_view text);
  /// Removes leading, then trailing, runs of . ? ! , : ;
  static std::string trimPeriods(std::string_view word);
  /// Whether some element of the array is a JSON string equal to value (case-sensitive).
  static bool inJSONArray(const json::Value* array, const std::string* value);
  static bool inJSONArray(const json::Value& array, std::string_view value);
  /// "http://127.0.0.1:" + the master setting "apiPort" (6553 by default) + "/".
  static std::string webInterfaceAddress(const json::Object& masterSettings);
};

}  // namespace quorvel
