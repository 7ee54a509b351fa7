#pragma once
// The tool set of one model exchange, bound to a bot and the conversation target it answers:
// which built-in and web-service tools the model is offered, their definitions and the
// instructions, and the dispatch of each function call, every failure coming back as an
// "error: " text. Made on the bot's reply thread, used on the model worker thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/Value.h"
#include "model/ModelToolSet.h"

namespace quorvel {

namespace irc {
class IrcClient;
}
class ToolHost;

class GPTTools final : public ModelToolSet {
 public:
  /// The tools of one request of a bot (the host) for one target (a channel or a nickname).
  GPTTools(std::shared_ptr<ToolHost> host, std::string target);

  json::Array getToolDefinitions() override;
  /// The target with the "gptTools" and "toolUrls" settings: all the definitions depend on.
  std::optional<std::string> definitionsKey() override;
  std::string getInstructions() override;
  std::string execute(const std::string& name,
                      const std::optional<std::string>& arguments) override;

  /// Whether a built-in tool may be offered and run here: channel-only tools need a
  /// channel, and a "gptTools" array is the allow-list.
  bool isToolEnabled(std::string_view name) const;
  /// Whether the text starts with one of the channel prefixes # & + !.
  static bool isChannelName(std::string_view text) noexcept;
  /// The argument as text with CR and LF made spaces, trimmed; InvalidArgument
  /// "missing required argument '<key>'" when that leaves nothing.
  static std::string requireArg(const json::Object& args, std::string_view key);
  /// The bot's IRC client; IllegalState "bot is not connected" when it has none.
  std::shared_ptr<irc::IrcClient> client() const;

  static json::Object functionTool(std::string_view name, std::string_view description,
                                   json::Object properties,
                                   const std::vector<std::string>& required);
  static json::Object stringProperty(std::string_view description);

  /// The bot's web-service tools in their normal form, read afresh.
  json::Array getToolUrls() const;
  /// "url_" + index + "_" + the purpose as a lower-case slug, at most 64 characters.
  static std::string urlToolName(std::size_t index, const json::Object& entry);

  const std::string& target() const noexcept { return target_; }
  ToolHost& host() const noexcept { return *host_; }

 private:
  /// Runs a built-in tool body; nothing when the name is not a built-in tool.
  std::optional<std::string> runBuiltin(const std::string& name, const json::Object& args);

  std::string executeToolUrl(const json::Object& entry, const json::Object& args);
  json::Object toolDefinition(std::string_view name) const;
  void logFailure(const std::string& name, const std::exception_ptr& failure) const noexcept;

  const std::shared_ptr<ToolHost> host_;
  const std::string target_;
  const bool isChannel_;
};

}  // namespace quorvel
