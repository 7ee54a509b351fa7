#pragma once
// The size limit of a bot's note files, the same for the model's note tools, the operator
// surfaces and the notes read into the model's context.

#include <cstddef>

namespace quorvel {

struct NoteLimit {
  static constexpr std::size_t maxBytes = 65536;
  /// The refusal of a larger note.
  static constexpr const char* refusal = "notes are limited to 65536 bytes";
};

}  // namespace quorvel
