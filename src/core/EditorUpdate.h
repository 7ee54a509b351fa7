#pragma once
// Checks an editor update of one bot (the whole form of the bot editors) and turns it into
// the settings changes to store, where null means "remove the key". Stateless; any thread.

#include "json/Value.h"

namespace quorvel {

class EditorUpdate {
 public:
  /// The normalised changes: "model", "systemPreamble", the three required booleans, the
  /// four name lists trimmed and de-duplicated, and the schema keys the update holds.
  /// Throws JsonError for a missing key or a list that is not an array, InvalidArgument
  /// (or ArithmeticError for a fractional or huge integer) for a refused value.
  static json::Object validate(const json::Object& update);
};

}  // namespace quorvel
