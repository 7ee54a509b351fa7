/*
 * Builds conversation lines, stamped with the wall clock when made through create, and renders
 * them as plain text or as a role and content object for the model.
 */
#include "core/ChatMessage.h"

#include "util/Clock.h"

namespace quorvel {

ChatMessage::ChatMessage(std::string sender, std::optional<std::string> target, std::string body,
                         std::int64_t time)
    : sender_(std::move(sender)), target_(std::move(target)), body_(std::move(body)), time_(time) {}

std::shared_ptr<ChatMessage> ChatMessage::create(std::string sender,
                                                 std::optional<std::string> target,
                                                 std::string body) {
  return std::make_shared<ChatMessage>(std::move(sender), std::move(target), std::move(body),
                                       Clock::wallMillis());
}

std::string ChatMessage::toSimpleLine() const { return sender_ + ": " + body_; }

json::Object ChatMessage::toGPTMessage(const std::string& role) const {
  // The "user" role carries no name of its own, so the sender goes into the text: sender ann with
  // body hi becomes ann says "hi". Other roles drop the sender.
  std::string content = role == "user" ? sender_ + " says \"" + body_ + "\"" : body_;
  return json::Object{{"role", role}, {"content", std::move(content)}};
}

}  // namespace quorvel
