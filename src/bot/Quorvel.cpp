#include "bot/Quorvel.h"

#include "app/BotEditorOptions.h"
#include "bot/BotHost.h"
#include "bot/EditorUpdate.h"
#include "model/UsageTracker.h"

namespace quorvel {

Quorvel::Quorvel(std::string id, std::shared_ptr<json::SharedObject> settings, BotHost& host)
    : id_(std::move(id)), settings_(std::move(settings)), host_(host) {
  settings_->update([](json::Object& o) {
    if (!o.contains("channels")) o.set("channels", json::Object());
    if (!o.contains("ignore")) o.set("ignore", json::Array());
  });
  nickname_ = settings_->getText("nickname", id_);
}

Quorvel::~Quorvel() = default;

std::shared_ptr<irc::Client> Quorvel::client() const {
  std::lock_guard lock(stateMutex_);
  return client_;
}

std::string Quorvel::nickname() const {
  std::lock_guard lock(stateMutex_);
  return nickname_;
}

const char* Quorvel::statusText(Status status) noexcept {
  switch (status) {
    case Status::Connected:
      return "CONNECTED";
    case Status::Error:
      return "ERROR";
    case Status::Disconnected:
      break;
  }
  return "DISCONNECTED";
}

std::string Quorvel::statusText() const { return statusText(status()); }

void Quorvel::start() {
  keepRunning_ = true;
  if (isEnabled()) connect();
}

void Quorvel::connect() {
  std::lock_guard lock(stateMutex_);
  nickname_ = settings_->getText("nickname", id_);
}

void Quorvel::shutdown() { keepRunning_ = false; }

json::Object Quorvel::validateEditorUpdate(const json::Object& update) {
  return EditorUpdate::validate(update);
}

void Quorvel::fireStats() {
  auto self = shared_from_this();
  host_.notifyListeners([self](QuorvelListener& l) { l.onBotStats(*self); });
}

json::Object Quorvel::toJSONObject() const {
  json::Object settings = settings_->snapshot();
  json::Object out{{"id", id_}, {"nickname", nickname()}, {"status", statusText()}};
  out.set("enabled", settings.getBool("enabled", true));
  out.set("model", settings.getBool("gptEnabled", true) ? settings.getText("model", "gpt-3.5-turbo")
                                                        : std::string("API Only"));
  if (const json::Value* server = settings.find("server"); server && !server->isNull())
    out.set("ircServer", server->settingText(""));
  out.set("messagesHandled", messagesHandled());
  out.set("messagesSeen", messagesSeen());
  out.set("errorCount", errorCount());
  if (UsageTracker* usage = host_.usageTracker()) out.set("usage", usage->forBot(id_));
  out.set("channels", json::Array());
  return out;
}

std::string Quorvel::getStatusLine() const {
  return statusText() + " " + std::to_string(messagesHandled()) + "/" +
         std::to_string(messagesSeen()) + "/" + std::to_string(errorCount());
}

std::string Quorvel::getModel() const { return settings_->getText("model", "gpt-3.5-turbo"); }
std::string Quorvel::getPreamble() const { return settings_->getText("systemPreamble", ""); }
bool Quorvel::isEnabled() const { return settings_->getBool("enabled", true); }

json::Object Quorvel::getEditorOptions() const {
  return BotEditorOptions::view(settings_->snapshot(), id_);
}

}  // namespace quorvel
