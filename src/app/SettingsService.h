#pragma once
// The master settings as the application keeps them: the full saves and the staged updates
// of the global keys and of one bot's options (validate, save a copy with the change, and
// only then change the live object). Owned by the application object; every operation runs
// on the application's sequence (the configuration directory's own lock is taken inside).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/SharedObject.h"
#include "json/Value.h"

namespace quorvel {

class ConfigDirectory;
class MasterSettings;
class Quorvel;

class SettingsService {
 public:
  SettingsService(std::shared_ptr<MasterSettings> settings,
                  std::shared_ptr<ConfigDirectory> config);

  MasterSettings& live() const noexcept { return *settings_; }
  ConfigDirectory& config() const noexcept { return *config_; }

  /// Writes the live settings in full. An I/O failure is logged and raised as "Unable to
  /// save bot configuration" with the failure as its cause.
  void persist();
  /// Puts each running bot's live settings object under "bots", then persists.
  void save(const std::vector<std::shared_ptr<Quorvel>>& running);
  void updateOpenAiKey(const std::optional<std::string>& key);
  /// Validates, saves and applies "apiServer", "apiPort" and "apiPassword"; the caller then
  /// replaces the web server.
  void updateApiSettings(bool enabled, std::int64_t port,
                         const std::optional<std::string>& password);
  void updateApiUrls(const json::Object& urls);
  /// Saves a copy of everything with the changes made to the bot's object (null removes a
  /// key), then makes them in the live object.
  void updateBotOptions(const std::string& id, const std::shared_ptr<json::SharedObject>& bot,
                        const json::Object& changes);

 private:
  const std::shared_ptr<MasterSettings> settings_;
  const std::shared_ptr<ConfigDirectory> config_;
};

}  // namespace quorvel
