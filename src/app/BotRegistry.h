#pragma once
// The running bots by identifier (exact case), and every bot the application started (so it
// can stop them all when it goes). Launching, importing and removing run on the
// application's sequence, one at a time, and store or drop the bot's settings object in the
// master settings; only a registered bot has its settings saved. Look-ups take only the
// registry's own mutex and may come from any thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/SharedObject.h"
#include "json/Value.h"

namespace quorvel {

class ConfigDirectory;
class MasterSettings;
class Quorvel;
class SettingsService;

class BotRegistry {
 public:
  using BotPtr = std::shared_ptr<Quorvel>;
  /// What a launch and a removal do around the registry itself.
  struct Hooks {
    /// Builds a bot (not started) on its identifier and live settings object.
    std::function<BotPtr(const std::string&, std::shared_ptr<json::SharedObject>)> build;
    /// A bot was registered: list it and tell the listeners.
    std::function<void(const BotPtr&)> added;
    /// A bot was taken out (and its settings saved, or the save failed): unlist it and tell
    /// the listeners.
    std::function<void(const BotPtr&)> removed;
  };

  BotRegistry(SettingsService& settings, Hooks hooks);

  /// Validates the identifier, stores and saves a new bot's settings, builds, starts and
  /// registers the bot. Invalid-argument errors for the user.
  BotPtr launch(const std::string& id, std::shared_ptr<json::SharedObject> settings);
  /// Builds clean, disabled settings from an imported configuration and launches them.
  BotPtr import(const std::string& id, const json::Object& config);
  /// Stops the bot; when this very object is registered, takes it out of the registry and
  /// the settings, saves and runs the "removed" hook. A failed save still runs the hook (the
  /// bot is gone) and is then raised.
  void remove(const BotPtr& bot);

  BotPtr find(std::string_view id) const;
  std::vector<BotPtr> bots() const;
  /// Whether this very object (not only its identifier) is registered.
  bool isRegistered(const Quorvel& bot) const;
  /// InvalidArgument "Bot not found: " + id unless this very bot is registered: a bot
  /// removed meanwhile would otherwise write its settings back.
  void requireRegistered(const Quorvel& bot) const;
  /// Every bot launched through this registry that still exists.
  std::vector<BotPtr> launched() const;

 private:
  SettingsService& settings_;
  const Hooks hooks_;
  mutable std::mutex mutex_;  // guards bots_ and launched_
  std::map<std::string, BotPtr, std::less<>> bots_;
  std::vector<std::weak_ptr<Quorvel>> launched_;
};

}  // namespace quorvel
