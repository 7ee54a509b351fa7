#pragma once
// The model tools that act on IRC: private messages, notices, actions, kicks, topics,
// invitations, names lists and channel listings, each answering one text. Failures are
// raised with their message for the tool set to turn into "error: " texts. Used on the
// model worker thread for one exchange.

#include <chrono>
#include <string>

#include "json/Value.h"
#include "model/ToolContext.h"

namespace quorvel {

class IrcTools {
 public:
  /// How long a server channel listing may take before the tool answers with what it has.
  static constexpr std::chrono::milliseconds kListTimeout{15000};

  explicit IrcTools(const ToolContext& context,
                    std::chrono::milliseconds listTimeout = kListTimeout)
      : context_(context), listTimeout_(listTimeout) {}

  std::string sendPrivateMessage(const json::Object& args) const;
  std::string sendNotice(const json::Object& args) const;
  std::string sendAction(const json::Object& args) const;
  std::string kickUser(const json::Object& args) const;
  std::string setTopic(const json::Object& args) const;
  std::string inviteUser(const json::Object& args) const;
  std::string getNames(const json::Object& args) const;
  std::string listChannels(const json::Object& args) const;

  /// {"channel", "users", "topic"}: one row of a channel listing.
  static json::Object channelEntry(const std::string& channel, std::int64_t users,
                                   const std::string& topic);
  /// True for an empty match; else whether the lower-cased match is in the channel or topic.
  static bool matches(const json::Object& entry, const std::string& match);

 private:
  std::string listServerChannels(const json::Object& args, const std::string& match) const;

  const ToolContext context_;
  std::chrono::milliseconds listTimeout_;
};

}  // namespace quorvel
