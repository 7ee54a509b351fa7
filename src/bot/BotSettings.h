#pragma once
// A bot's settings facade: single values of its live settings object (the channel entries,
// "enabled", "model", "systemPreamble", "toolUrls") changed in place, the editor update of
// many at once, and the readers. Owned by the bot; any thread (the settings object locks
// itself).
//
// Save policy: a change the bot should keep across a restart is saved at once through the
// application (every bot's settings and the master settings): adding a channel, with or
// without key, "enabled", "model" and "toolUrls"; a channel added by an invitation is saved
// after the handler has returned (the IRC events never wait for a save). Removing a channel
// is not saved: it is the operator's part or leave, and it reaches the bot's file with the
// next save of any kind, so a bot that cannot write its files still leaves the channel.
// "systemPreamble" alone is not saved either; the editor update stores its whole change as
// a staged save before any of it is applied.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "json/SharedObject.h"
#include "json/Value.h"

namespace quorvel {

class BotSettings {
 public:
  /// What the facade needs of its bot and the application.
  struct Hooks {
    /// Saves every bot's settings and the master settings.
    std::function<void()> save;
    /// Queues that save and returns at once; its failure is not raised.
    std::function<void()> saveLater;
    /// Saves a copy with the changes (null removes a key), then applies them; throws when
    /// the bot no longer belongs to an application.
    std::function<void(const json::Object&)> storeOptions;
    std::function<void()> fireStats;
    std::function<void()> firePreambleChange;
    std::function<void()> connect;
    /// In the connection's order: runs the store, then connects (true) or closes the
    /// connection and sets "DISCONNECTED" (false).
    std::function<void(bool, const std::function<void()>&)> switchTo;
  };

  BotSettings(const std::string& id, std::shared_ptr<json::SharedObject> settings, Hooks hooks);

  const std::shared_ptr<json::SharedObject>& live() const noexcept { return settings_; }

  void addChannelToSettings(const std::string& name);
  /// Like addChannelToSettings, for a channel the bot was invited to: the save is queued.
  void addInvitedChannelToSettings(const std::string& name);
  void addKeyChannelToSettings(const std::string& name, const std::optional<std::string>& key);
  void removeChannelFromSettings(const std::string& name);
  /// Stores "enabled", connects or disconnects, notifies and saves.
  void setEnabled(bool enabled);
  void setModel(const std::string& model);
  void setPreamble(const std::optional<std::string>& preamble);
  json::Array getToolUrls() const;
  void setToolUrls(const json::Value& toolUrls);
  std::string getModel() const;
  std::string getPreamble() const;
  bool isEnabled() const;
  json::Object getEditorOptions() const;
  /// Validates, stores through the application, then applies preamble, enabled state and
  /// reconnection, and notifies.
  void updateEditorOptions(const json::Object& update);

  /// InvalidArgument "Enter a channel name such as #lobby." unless the name is a channel's.
  static void requireChannelName(const std::string& name);
  /// InvalidArgument unless the key has no whitespace, comma or control character.
  static void requireChannelKey(const std::string& key);

 private:
  /// Adds {"join": true} for the channel unless it has an entry.
  void addChannelEntry(const std::string& name);

  const std::string& id_;
  const std::shared_ptr<json::SharedObject> settings_;
  const Hooks hooks_;
};

}  // namespace quorvel
