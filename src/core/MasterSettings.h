#pragma once
// The live master settings: the global keys, and one shared settings object per bot (the
// very object its running bot reads and changes). The "bots" object is built from snapshots
// of those objects whenever the whole settings are needed. Any thread; every operation is
// atomic on its own. The bots' objects are never locked while this object's lock is held.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ModelApiSettings.h"
#include "json/SharedObject.h"
#include "json/Value.h"

namespace quorvel {

class MasterSettings final : public ModelApiSettings {
 public:
  MasterSettings() = default;
  /// Takes a loaded settings object: its "bots" entries (each must be an object, else
  /// JsonError) become shared bot objects, the other keys the global keys.
  explicit MasterSettings(json::Object loaded);
  MasterSettings(const MasterSettings&) = delete;
  MasterSettings& operator=(const MasterSettings&) = delete;

  /// Deep copy of everything, "bots" included (always present).
  json::Object snapshot() const;
  /// Deep copy of the global keys only.
  json::Object globals() const;

  std::string openAiKey() const override { return getText("openAiKey", ""); }
  std::optional<json::Value> apiUrl(std::string_view key) const override { return get(key); }

  bool has(std::string_view key) const;
  std::optional<json::Value> get(std::string_view key) const;
  std::string getText(std::string_view key, std::string_view fallback = "") const;
  bool getBool(std::string_view key, bool fallback) const;
  std::int64_t getInt(std::string_view key, std::int64_t fallback) const;
  /// Sets or removes a global key ("bots" is refused: use the bot operations).
  void set(std::string_view key, json::Value value);
  void erase(std::string_view key);

  std::shared_ptr<json::SharedObject> bot(std::string_view id) const;
  bool hasBot(std::string_view id) const;
  std::vector<std::string> botIds() const;
  /// Puts the object under id (replacing a previous one in place, else at the end).
  void putBot(std::string_view id, std::shared_ptr<json::SharedObject> settings);
  bool removeBot(std::string_view id);

 private:
  using BotEntry = std::pair<std::string, std::shared_ptr<json::SharedObject>>;
  mutable std::mutex mutex_;  // guards globals_ and bots_
  json::Object globals_;
  std::vector<BotEntry> bots_;
};

}  // namespace quorvel
