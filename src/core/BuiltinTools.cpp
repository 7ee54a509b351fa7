/*
 * Holds the built-in tool names in one constant array and serves them as a reference, a membership
 * test or a JSON list, so all three agree on names and order.
 */
#include "core/BuiltinTools.h"

#include <algorithm>

namespace quorvel {
namespace {

// Must hold exactly kCount names. Too many do not compile, but too few leave empty entries at the
// end, and contains("") would then be true.
constexpr std::array<std::string_view, BuiltinTools::kCount> kNames = {
    "send_private_message", "send_notice",   "send_action", "kick_user",     "set_topic",
    "set_channel_mode",     "set_user_mode", "get_names",   "list_channels", "invite_user",
    "list_notes",           "read_note",     "write_note",  "delete_note",   "list_log_files",
    "read_log_file"};

}  // namespace

const std::array<std::string_view, BuiltinTools::kCount>& BuiltinTools::names() noexcept {
  return kNames;
}

bool BuiltinTools::contains(std::string_view name) noexcept {
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

json::Array BuiltinTools::array() {
  json::Array out;
  out.reserve(kNames.size());
  for (auto name : kNames) out.emplace_back(name);
  return out;
}

}  // namespace quorvel
