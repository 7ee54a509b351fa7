#pragma once
// The normal form of a bot's "toolUrls" setting (the web-service tools): entries with a
// purpose, an http(s) URL, an optional GET/POST method and their parameters. Stateless;
// any thread.

#include <string_view>

#include "json/Value.h"

namespace quorvel {

class ToolUrls {
 public:
  /// The accepted entries of the array in order (none or a non-array gives an empty array).
  /// Unusable entries and parameters are dropped; throws InvalidArgument only for a
  /// parameter object with a bad "mode" or a fixed parameter without a string "value".
  static json::Array normalize(const json::Value* toolUrls);
  /// Parameters given as an object (name to definition) or as an array of names and
  /// parameter objects, as an object of name to normalised definition.
  static json::Object normalizeParams(const json::Value& params);
  /// Adds one parameter to out; a name that is not 1 to 64 of [A-Za-z0-9_-] is dropped.
  static void putParam(json::Object& out, std::string_view name, const json::Value& definition);
};

}  // namespace quorvel
