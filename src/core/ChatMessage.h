#pragma once
// One line of a conversation: sender, target (channel or nickname; a model reply gets it
// later), body and creation time. Held by shared pointer and compared by identity only.
// The target is set once, before the message is shared; everything else is immutable.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "json/Value.h"

namespace quorvel {

class ChatMessage {
 public:
  ChatMessage(std::string sender, std::optional<std::string> target, std::string body,
              std::int64_t time);
  /// A message created now (wall clock).
  static std::shared_ptr<ChatMessage> create(std::string sender, std::optional<std::string> target,
                                             std::string body);

  ChatMessage(const ChatMessage&) = delete;
  ChatMessage& operator=(const ChatMessage&) = delete;

  const std::string& sender() const noexcept { return sender_; }
  const std::optional<std::string>& target() const noexcept { return target_; }
  void setTarget(std::string target) { target_ = std::move(target); }
  const std::string& body() const noexcept { return body_; }
  /// Milliseconds since the epoch.
  std::int64_t time() const noexcept { return time_; }

  /// sender + ": " + body.
  std::string toSimpleLine() const;
  /// {"role": role, "content": ...}: for "user" the sender, " says " and the body in double
  /// quotes; for any other role the bare body.
  json::Object toGPTMessage(const std::string& role) const;

 private:
  std::string sender_;
  std::optional<std::string> target_;
  std::string body_;
  std::int64_t time_;
};

using ChatMessagePtr = std::shared_ptr<ChatMessage>;

}  // namespace quorvel
