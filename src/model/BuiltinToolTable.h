#pragma once
// The built-in model tools as one table, in offering order (the order of
// BuiltinTools::names()): each tool's name, whether it needs a channel conversation, its
// function definition and the body that runs it. Constant data; any thread.

#include <string>
#include <string_view>

#include "json/Value.h"

namespace quorvel {

class FileTools;
class IrcTools;
class ToolContext;

class BuiltinToolTable {
 public:
  /// What a tool definition may name: the tool, the conversation and the channel hint.
  struct DefinitionInput {
    std::string_view name;
    const std::string& target;
    std::string hint;     // " Defaults to the current channel (#c)." in a channel, else empty
    std::string channel;  // "the current channel (#c)"
  };

  /// The tool bodies one call may use.
  struct Bodies {
    ToolContext& context;
    IrcTools& irc;
    FileTools& files;
  };

  struct Tool {
    std::string_view name;
    bool channelOnly;
    json::Object (*definition)(const DefinitionInput&);
    std::string (*run)(Bodies&, const json::Object& args);
  };

  /// The built-in tool of exactly that name, or none.
  static const Tool* find(std::string_view name) noexcept;
};

}  // namespace quorvel
