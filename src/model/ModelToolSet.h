#pragma once
// What the model client needs of the tools of one exchange: the function definitions and
// instructions sent with each request, and the execution of each function call. GPTTools is
// the implementation; used on the model worker thread only.

#include <optional>
#include <string>

#include "json/Value.h"

namespace quorvel {

class ModelToolSet {
 public:
  virtual ~ModelToolSet() = default;
  /// The function tools offered to the model; empty when none is.
  virtual json::Array getToolDefinitions() = 0;
  /// A text that is the same for every tool set whose definitions are the same, so the
  /// model client may keep definitions it built; none when they must be built every time.
  virtual std::optional<std::string> definitionsKey() { return std::nullopt; }
  /// The instruction text sent with every request that offers tools.
  virtual std::string getInstructions() = 0;
  /// The result text of one call; never throws (failures come back as "error: " texts).
  virtual std::string execute(const std::string& name,
                              const std::optional<std::string>& arguments) = 0;
};

}  // namespace quorvel
