/*
 * Gives API routes one way to read untyped JSON members and route keys: the lenient readers turn
 * an absent member into an empty or false result, the required ones throw for an absent member and
 * a wrong type alike. The bot lookup builds on the path splitter.
 */
#include "web/ApiValues.h"

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "util/Text.h"

namespace quorvel {

std::string ApiValues::text(const json::Object& body, std::string_view key) {
  const json::Value* value = body.find(key);
  if (!value || value->isNull()) return {};
  return value->textOr();
}

const std::string& ApiValues::requiredText(const json::Object& body, std::string_view key) {
  const json::Value* value = body.find(key);
  if (!value || !value->isString())
    throw JsonError("\"" + std::string(key) + "\" must be present as a text");
  return value->asString();
}

const json::Object& ApiValues::requiredObject(const json::Object& body, std::string_view key) {
  const json::Value* value = body.find(key);
  if (!value || !value->isObject())
    throw JsonError("\"" + std::string(key) + "\" must be present as a JSON object");
  return value->asObject();
}

bool ApiValues::isTrue(const json::Object& body, std::string_view key) {
  const json::Value* value = body.find(key);
  if (!value) return false;
  if (value->isBool()) return value->asBool();
  return value->isString() && Text::asciiLower(value->asString()) == "true";
}

std::vector<std::string> ApiValues::segments(std::string_view path, std::string_view prefix) {
  std::vector<std::string> out;
  // substr clamps to the path's length, so a path shorter than the prefix compares unequal instead
  // of throwing.
  if (path.substr(0, prefix.size()) != prefix) return out;
  std::string_view rest = path.substr(prefix.size());
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    // Without a further slash this takes all that is left. "/bot/7//say" after "/bot/" leaves
    // "7//say" and yields "7", a skipped empty part, then "say".
    std::string_view part = rest.substr(0, slash);
    if (!part.empty()) out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::shared_ptr<Quorvel> ApiValues::routeBot(ControlHost& app, std::string_view routeKey,
                                             json::Object& answer,
                                             std::vector<std::string>& parts) {
  // Filled before the lookup, so the caller has the parts even when no bot is found.
  parts = segments(routeKey, "/bot/");
  if (parts.empty()) return nullptr;
  auto bot = app.getBotbyIdentifier(parts[0]);
  if (bot) answer.set("bot", bot->views().toJSONObject());
  return bot;
}

}  // namespace quorvel
