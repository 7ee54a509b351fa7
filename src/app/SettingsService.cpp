/*
 * Changes the global keys and a bot's options on a copy first: the input is checked, the copy is
 * written through the configuration directory, and the live settings follow only after that write
 * returns. A failed check or write therefore leaves the live values as they were. The full save
 * works the other way round, putting the running bots' objects into the live settings before
 * writing a snapshot of them. Only that path logs and rewraps an I/O failure; the staged updates
 * let it pass unchanged.
 */
#include "app/SettingsService.h"

#include "app/ConfigDirectory.h"
#include "bot/Quorvel.h"
#include "core/BotEditorOptions.h"
#include "core/MasterSettings.h"
#include "util/Errors.h"
#include "util/ProcessLog.h"
#include "util/Text.h"

namespace quorvel {
namespace {

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

SettingsService::SettingsService(std::shared_ptr<MasterSettings> settings,
                                 std::shared_ptr<ConfigDirectory> config)
    : settings_(std::move(settings)), config_(std::move(config)) {}

void SettingsService::persist() {
  try {
    config_->save(settings_->snapshot());
  } catch (const IoError&) {
    ProcessLog::log(std::current_exception());
    throw IoError("Unable to save bot configuration", std::current_exception());
  }
}

void SettingsService::save(const std::vector<std::shared_ptr<Quorvel>>& running) {
  for (const auto& bot : running) settings_->putBot(bot->id(), bot->settings());
  persist();
}

void SettingsService::updateOpenAiKey(const std::optional<std::string>& key) {
  const std::string trimmed = key ? Text::trim(*key) : std::string();
  // Length and line breaks are tested on the key as given, so a trailing newline is refused rather
  // than trimmed away. Exactly 16384 UTF-16 units still pass.
  if (!key || trimmed.empty() || Text::utf16Length(*key) > 16384 || hasLineBreak(*key))
    throw InvalidArgument("Enter a non-empty OpenAI key without line breaks.");
  json::Object staged = settings_->globals();
  staged.set("openAiKey", trimmed);
  config_->saveMaster(staged);
  // The log gets the key before the live settings do, so nobody can read a key there that the log
  // has not been told of.
  ProcessLog::addSecret(trimmed);
  settings_->set("openAiKey", trimmed);
}

void SettingsService::updateApiSettings(bool enabled, std::int64_t port,
                                        const std::optional<std::string>& password) {
  if (port < 1 || port > 65535) throw InvalidArgument("API port must be between 1 and 65535.");
  if (password && hasLineBreak(*password))
    throw InvalidArgument("API password cannot contain line breaks.");
  // A null or empty password keeps the stored one: enabling with "" succeeds if "abc" is stored
  // and throws if nothing is. An empty password is accepted only while the server is disabled.
  const std::string effective =
      password && !password->empty() ? *password : settings_->getText("apiPassword", "");
  if (enabled && effective.empty())
    throw InvalidArgument("Set an API password before enabling the web interface.");

  json::Object staged = settings_->globals();
  staged.set("apiServer", enabled);
  staged.set("apiPort", port);
  staged.set("apiPassword", effective);
  config_->saveMaster(staged);
  settings_->set("apiServer", enabled);
  settings_->set("apiPort", port);
  settings_->set("apiPassword", effective);
}

void SettingsService::updateApiUrls(const json::Object& urls) {
  static constexpr const char* kKeys[] = {"modelsApiUrl", "responsesApiUrl", "completionsApiUrl"};
  json::Object staged = settings_->globals();
  for (const char* key : kKeys) {
    const json::Value* value = urls.find(key);
    // An absent key keeps its present value, while blank text removes the key. A bad later entry
    // throws before anything is saved.
    if (!value) continue;
    if (!value->isString()) throw InvalidArgument(std::string(key) + " must be text.");
    std::string url = Text::trim(value->asString());
    BotEditorOptions::validateUrl(key, url);
    if (url.empty())
      staged.erase(key);
    else
      staged.set(key, url);
  }
  config_->saveMaster(staged);
  for (const char* key : kKeys) {
    if (const json::Value* value = staged.find(key))
      settings_->set(key, *value);
    else
      settings_->erase(key);
  }
}

void SettingsService::updateBotOptions(const std::string& id,
                                       const std::shared_ptr<json::SharedObject>& bot,
                                       const json::Object& changes) {
  // One function edits both the copy and the live object, so the saved and live results of a
  // change cannot follow different rules.
  auto apply = [&changes](json::Object& target) {
    for (const auto& m : changes) {
      if (m.value.isNull())
        target.erase(m.key);
      else
        target.set(m.key, m.value);
    }
  };
  json::Object stagedBot = bot->snapshot();
  apply(stagedBot);
  json::Object staged = settings_->snapshot();
  staged.at("bots").asObject().set(id, std::move(stagedBot));
  config_->save(staged);
  bot->update(apply);
  settings_->putBot(id, bot);
}

}  // namespace quorvel
