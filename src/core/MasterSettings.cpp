/*
 * Splits the loaded settings into global keys and one shared object per bot, and joins them again
 * when a snapshot is asked for. One mutex covers both parts, and what leaves the class is a copy
 * or a shared pointer, so callers never hold a reference into guarded data. "bots" never enters
 * the global keys: the constructor takes it out and the setter refuses it.
 */
#include "core/MasterSettings.h"

#include <algorithm>

#include "util/Errors.h"

namespace quorvel {

MasterSettings::MasterSettings(json::Object loaded) {
  if (json::Value* bots = loaded.find("bots")) {
    for (auto& m : bots->asObject()) {
      if (!m.value.isObject()) throw JsonError("bots entry " + m.key + " is not an object");
      bots_.emplace_back(m.key,
                         std::make_shared<json::SharedObject>(std::move(m.value.asObject())));
    }
    // Erased only after the loop, which moves the bots' settings out of this entry.
    loaded.erase("bots");
  }
  globals_ = std::move(loaded);
}

json::Object MasterSettings::snapshot() const {
  json::Object out;
  std::vector<BotEntry> bots;
  {
    // Only the pointers are copied under the lock; each bot is read after it is released, so two
    // locks are never held together. A bot changed in between therefore appears with its newer
    // values.
    std::lock_guard lock(mutex_);
    out = globals_;
    bots = bots_;
  }
  json::Object table;
  for (const auto& [id, settings] : bots) table.set(id, settings->snapshot());
  out.set("bots", std::move(table));
  return out;
}

json::Object MasterSettings::globals() const {
  std::lock_guard lock(mutex_);
  return globals_;
}

bool MasterSettings::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return globals_.contains(key);
}

std::optional<json::Value> MasterSettings::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const json::Value* v = globals_.find(key);
  return v ? std::optional<json::Value>(*v) : std::nullopt;
}

std::string MasterSettings::getText(std::string_view key, std::string_view fallback) const {
  std::lock_guard lock(mutex_);
  return globals_.getText(key, fallback);
}

bool MasterSettings::getBool(std::string_view key, bool fallback) const {
  std::lock_guard lock(mutex_);
  return globals_.getBool(key, fallback);
}

std::int64_t MasterSettings::getInt(std::string_view key, std::int64_t fallback) const {
  std::lock_guard lock(mutex_);
  return globals_.getInt(key, fallback);
}

void MasterSettings::set(std::string_view key, json::Value value) {
  if (key == "bots") throw InvalidArgument("bots are changed through the bot registry");
  std::lock_guard lock(mutex_);
  globals_.set(key, std::move(value));
}

void MasterSettings::erase(std::string_view key) {
  std::lock_guard lock(mutex_);
  globals_.erase(key);
}

// The caller shares ownership, so the object stays valid even if the bot is removed or replaced
// meanwhile.
std::shared_ptr<json::SharedObject> MasterSettings::bot(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [name, settings] : bots_)
    if (name == id) return settings;
  return nullptr;
}

// Takes no lock itself: bot() locks the mutex, which is not recursive.
bool MasterSettings::hasBot(std::string_view id) const { return bot(id) != nullptr; }

std::vector<std::string> MasterSettings::botIds() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& entry : bots_) ids.push_back(entry.first);
  return ids;
}

// Replacing swaps the pointer only. Whoever still holds the previous object keeps using that one
// and does not see the new settings.
void MasterSettings::putBot(std::string_view id, std::shared_ptr<json::SharedObject> settings) {
  std::lock_guard lock(mutex_);
  for (auto& entry : bots_)
    if (entry.first == id) {
      entry.second = std::move(settings);
      return;
    }
  bots_.emplace_back(std::string(id), std::move(settings));
}

bool MasterSettings::removeBot(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(bots_.begin(), bots_.end(), [&](const BotEntry& e) { return e.first == id; });
  if (it == bots_.end()) return false;
  bots_.erase(it);
  return true;
}

}  // namespace quorvel
