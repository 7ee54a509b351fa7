#include "bot/BotSettings.h"

#include "core/BotEditorOptions.h"
#include "core/ChannelName.h"
#include "core/EditorUpdate.h"
#include "core/ToolUrls.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {

// id is kept as a reference, so the string must outlive this object.
BotSettings::BotSettings(const std::string& id, std::shared_ptr<json::SharedObject> settings,
                         Hooks hooks)
    : id_(id), settings_(std::move(settings)), hooks_(std::move(hooks)) {
  // The channel methods use at("channels") without checking for it, so the key has to exist before
  // they run. Values already present are left alone.
  settings_->update([](json::Object& o) {
    if (!o.contains("channels")) o.set("channels", json::Object());
    if (!o.contains("ignore")) o.set("ignore", json::Array());
  });
}

void BotSettings::requireChannelName(const std::string& name) {
  if (!ChannelName::isValid(name)) throw InvalidArgument("Enter a channel name such as #lobby.");
}

void BotSettings::requireChannelKey(const std::string& key) {
  // IRC separates command parameters with spaces and the keys of a JOIN with commas, so such a key
  // would be read as several.
  if (Text::containsWhitespace(key) || Text::containsControl(key) ||
      key.find(',') != std::string::npos)
    throw InvalidArgument("Channel keys cannot contain spaces, commas or control characters.");
}

void BotSettings::addChannelEntry(const std::string& name) {
  requireChannelName(name);
  settings_->update([&](json::Object& o) {
    json::Object& channels = o.at("channels").asObject();
    if (!channels.contains(name)) channels.set(name, json::Object{{"join", true}});
  });
}

void BotSettings::addChannelToSettings(const std::string& name) {
  if (name.empty()) return;
  addChannelEntry(name);
  hooks_.save();
}

void BotSettings::addInvitedChannelToSettings(const std::string& name) {
  if (name.empty()) return;
  addChannelEntry(name);
  hooks_.saveLater();
}

void BotSettings::addKeyChannelToSettings(const std::string& name,
                                          const std::optional<std::string>& key) {
  // Without a key nothing is added at all; addChannelToSettings handles that case. An empty but
  // present key is stored.
  if (!key || name.empty()) return;
  requireChannelName(name);
  requireChannelKey(*key);
  settings_->update([&](json::Object& o) {
    json::Object& channels = o.at("channels").asObject();
    json::Object entry;
    // Starts from a copy of the old entry so its other values survive: {"join": false, "key": "a"}
    // given key "b" becomes {"join": true, "key": "b"}.
    if (const json::Value* existing = channels.find(name)) entry = existing->asObject();
    entry.set("join", true);
    entry.set("key", *key);
    channels.set(name, std::move(entry));
  });
  hooks_.save();
}

void BotSettings::removeChannelFromSettings(const std::string& name) {
  settings_->update([&](json::Object& o) {
    json::Object& channels = o.at("channels").asObject();
    json::Value* entry = channels.find(name);
    if (!entry) return;
    // A channel with a key keeps its entry, only marked as not joined, so the key is not lost. One
    // without a key is erased, and an unknown name changes nothing.
    if (entry->asObject().contains("key"))
      entry->asObject().set("join", false);
    else
      channels.erase(name);
  });
}

void BotSettings::setEnabled(bool enabled) {
  // The store is handed over so that it runs in the connection's order, before the connect or
  // disconnect. It captures the local argument by reference, so switchTo must run it before
  // returning.
  hooks_.switchTo(enabled, [&] { settings_->set("enabled", enabled); });
  hooks_.fireStats();
  hooks_.save();
}

void BotSettings::setModel(const std::string& model) {
  if (model.empty()) return;
  settings_->set("model", model);
  hooks_.save();
  hooks_.fireStats();
}

void BotSettings::setPreamble(const std::optional<std::string>& preamble) {
  // No value removes the key and an empty one is stored, yet getPreamble returns "" for both. The
  // change is announced even when the text is the same.
  if (preamble)
    settings_->set("systemPreamble", *preamble);
  else
    settings_->erase("systemPreamble");
  hooks_.firePreambleChange();
}

json::Array BotSettings::getToolUrls() const {
  std::optional<json::Value> urls = settings_->get("toolUrls");
  // A missing value or one that is not an array reaches normalize as a null pointer.
  return ToolUrls::normalize(urls && urls->isArray() ? &*urls : nullptr);
}

void BotSettings::setToolUrls(const json::Value& toolUrls) {
  settings_->set("toolUrls", ToolUrls::normalize(&toolUrls));
  hooks_.save();
}

std::string BotSettings::getModel() const {
  return settings_->getText("model", BotEditorOptions::kDefaultModel);
}
std::string BotSettings::getPreamble() const { return settings_->getText("systemPreamble", ""); }
bool BotSettings::isEnabled() const { return settings_->getBool("enabled", true); }

json::Object BotSettings::getEditorOptions() const {
  return BotEditorOptions::view(settings_->snapshot(), id_);
}

void BotSettings::updateEditorOptions(const json::Object& update) {
  // Read before storeOptions, which already applies a new "enabled" to the live settings; read
  // later, the switch would go unnoticed.
  const bool wasEnabled = isEnabled();
  // Invalid input throws here, before anything is stored.
  json::Object changes = EditorUpdate::validate(update);
  hooks_.storeOptions(changes);
  std::optional<json::Value> preamble = settings_->get("systemPreamble");
  // The text is already in the settings by now; setting it again is what fires the preamble
  // notice.
  setPreamble(preamble && !preamble->isNull() ? std::optional<std::string>(preamble->textOr())
                                              : std::nullopt);
  const bool enabled = isEnabled();
  // A switch connects or disconnects by itself, so "reconnect" counts only when the state is
  // unchanged. An enabled bot given {"enabled": false, "reconnect": true} just disconnects, and a
  // disabled one ignores "reconnect".
  if (enabled != wasEnabled) {
    setEnabled(enabled);
  } else if (const json::Value* r = update.find("reconnect");
             r && r->isBool() && r->asBool() && enabled) {
    hooks_.connect();
  }
  hooks_.fireStats();
}

}  // namespace quorvel
