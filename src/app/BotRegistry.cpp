#include "app/BotRegistry.h"

#include <exception>

#include "app/ConfigDirectory.h"
#include "app/SettingsService.h"
#include "bot/Quorvel.h"
#include "core/BotEditorOptions.h"
#include "core/MasterSettings.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {
namespace fs = std::filesystem;

BotRegistry::BotRegistry(SettingsService& settings, Hooks hooks)
    : settings_(settings), hooks_(std::move(hooks)) {}

BotRegistry::BotPtr BotRegistry::launch(const std::string& id,
                                        std::shared_ptr<json::SharedObject> botSettings) {
  MasterSettings& master = settings_.live();
  ConfigDirectory::validateBotId(id);
  if (!botSettings) throw InvalidArgument("A bot needs a settings object: " + id);
  if (find(id)) throw InvalidArgument("Bot already exists: " + id);
  const std::string lower = Text::asciiLower(id);
  // An exact match passes, so a bot already in the settings can be launched; only a case variant
  // is refused, e.g. "Kestrel" stored and "kestrel" given.
  for (const auto& stored : master.botIds())
    if (stored != id && Text::asciiLower(stored) == lower)
      throw InvalidArgument("Bot identifier collides with " + stored);

  if (!master.hasBot(id)) {
    master.putBot(id, botSettings);
    try {
      settings_.persist();
    } catch (...) {
      // Undoes the insertion, so a failed save leaves no entry that a later save would write.
      master.removeBot(id);
      throw;
    }
  }

  BotPtr bot = hooks_.build(id, botSettings);
  bot->start();
  {
    std::lock_guard lock(mutex_);
    bots_[id] = bot;
    launched_.push_back(bot);
  }
  hooks_.added(bot);
  return bot;
}

BotRegistry::BotPtr BotRegistry::import(const std::string& id, const json::Object& config) {
  json::Object built = BotEditorOptions::importedConfig(config, id);
  built.set("enabled", false);
  const std::string lower = Text::asciiLower(id);
  // Stricter than launch: an exact match is refused too, since launch would skip storing the
  // imported settings for an identifier already present.
  for (const auto& stored : settings_.live().botIds())
    if (Text::asciiLower(stored) == lower) throw InvalidArgument("Bot already exists: " + id);
  std::error_code ec;
  if (fs::exists(settings_.config().root() / (id + ".json"), ec))
    throw InvalidArgument("Bot configuration file already exists: " + id);
  return launch(id, std::make_shared<json::SharedObject>(std::move(built)));
}

void BotRegistry::remove(const BotPtr& bot) {
  if (!bot) return;
  bot->shutdown();
  {
    // Only this very bot is taken out: a stale object never removes a newer bot of its id.
    std::lock_guard lock(mutex_);
    auto it = bots_.find(bot->id());
    if (it == bots_.end() || it->second != bot) return;
    bots_.erase(it);
  }
  settings_.live().removeBot(bot->id());
  // The bot is out of the registry and the settings either way: it is unlisted even when the
  // save fails, and the failure then reaches the caller.
  std::exception_ptr failure;
  try {
    settings_.persist();
  } catch (...) {
    failure = std::current_exception();
  }
  hooks_.removed(bot);
  if (failure) std::rethrow_exception(failure);
}

BotRegistry::BotPtr BotRegistry::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = bots_.find(id);
  return it == bots_.end() ? nullptr : it->second;
}

std::vector<BotRegistry::BotPtr> BotRegistry::bots() const {
  std::lock_guard lock(mutex_);
  std::vector<BotPtr> out;
  out.reserve(bots_.size());
  for (const auto& [id, bot] : bots_) out.push_back(bot);
  return out;
}

bool BotRegistry::isRegistered(const Quorvel& bot) const {
  std::lock_guard lock(mutex_);
  auto it = bots_.find(bot.id());
  return it != bots_.end() && it->second.get() == &bot;
}

void BotRegistry::requireRegistered(const Quorvel& bot) const {
  if (!isRegistered(bot)) throw InvalidArgument("Bot not found: " + bot.id());
}

std::vector<BotRegistry::BotPtr> BotRegistry::launched() const {
  std::lock_guard lock(mutex_);
  std::vector<BotPtr> out;
  // Weak entries keep no bot alive; lock() yields null for destroyed ones, while removed bots
  // still held elsewhere are returned.
  for (const auto& weak : launched_)
    if (auto bot = weak.lock()) out.push_back(std::move(bot));
  return out;
}

}  // namespace quorvel
