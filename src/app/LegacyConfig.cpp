/*
 * Rewrites the flat single-bot layout into master settings with one entry under "bots". migrate
 * copies everything, removes the global keys from the copy to get the bot, and removes the other
 * keys from the original to get the master.
 */
#include "app/LegacyConfig.h"

#include <algorithm>

#include "util/Errors.h"

namespace quorvel {
namespace {

constexpr std::array<std::string_view, 11> kGlobalKeys = {
    "openAiKey",         "logPath",      "apiServer", "apiPort", "apiPassword", "responsesApiUrl",
    "completionsApiUrl", "modelsApiUrl", "headless",  "guiMode", "debug"};

}  // namespace

bool LegacyConfig::isGlobalKey(std::string_view key) noexcept {
  return std::find(kGlobalKeys.begin(), kGlobalKeys.end(), key) != kGlobalKeys.end();
}

json::Object& LegacyConfig::migrate(json::Object& settings) {
  // A second call finds "bots" and returns at once, so settings already converted pass through
  // unchanged.
  if (settings.contains("bots") || !settings.contains("nickname")) return settings;

  json::Object bot = settings;
  for (auto key : kGlobalKeys) bot.erase(key);

  if (const json::Value* channels = bot.find("channels"); channels && channels->isArray()) {
    json::Object keys;
    if (const json::Value* table = bot.find("channelKeys")) {
      if (!table->isObject()) throw JsonError("channelKeys must be an object");
      keys = table->asObject();
      bot.erase("channelKeys");
    }
    // Channels #a and #b with a key k for #a become #a with join true and key k, and #b with join
    // true alone.
    json::Object converted;
    for (const auto& name : bot.at("channels").asArray()) {
      if (!name.isString()) throw JsonError("channels must hold channel names as text");
      json::Object entry{{"join", true}};
      if (const json::Value* key = keys.find(name.asString()))
        entry.set("key", key->settingText(""));
      // A channel listed twice ends up as one entry.
      converted.erase(name.asString());
      converted.set(name.asString(), std::move(entry));
    }
    bot.set("channels", std::move(converted));
  }

  std::string id = bot.at("nickname").settingText("");
  for (const auto& key : settings.keys())
    if (!isGlobalKey(key)) settings.erase(key);
  settings.set("bots", json::Object{{id, std::move(bot)}});
  return settings;
}

}  // namespace quorvel
