#include "bot/Quorvel.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>

#include "core/BotEditorOptions.h"
#include "core/JsonFiles.h"
#include "util/ProcessLog.h"
#include "bot/BotHost.h"
#include "core/ChannelName.h"
#include "bot/ClientRelay.h"
#include "core/EditorUpdate.h"
#include "model/ChatGPT.h"
#include "bot/BotToolHost.h"
#include "model/GPTTools.h"
#include "core/ToolUrls.h"
#include "model/UsageTracker.h"
#include "util/Clock.h"
#include "util/Errors.h"
#include "util/PrivatePaths.h"
#include "util/Text.h"
#include "util/Threads.h"
#include "irc/Numerics.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

const char* const kChannelNameMessage = "Enter a channel name such as #lobby.";

void requireChannelName(const std::string& name) {
  if (!ChannelName::isValid(name)) throw InvalidArgument(kChannelNameMessage);
}

void requireChannelKey(const std::string& key) {
  if (Text::containsWhitespace(key) || Text::containsControl(key) ||
      key.find(',') != std::string::npos)
    throw InvalidArgument("Channel keys cannot contain spaces, commas or control characters.");
}

std::string asciiLower(std::string_view s) { return Text::asciiLower(s); }

// Splits a relative path at "/" (the only separator this program writes).
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// A file of the bot's folder that no log line may reach: anything with "." or ".."
// segments, or inside the notes folder.
// Log file names whose check is remembered; beyond this many the memory starts afresh.
constexpr std::size_t kMaxLogNames = 4096;

bool isUnsafeLogPath(std::string_view file) {
  auto parts = segments(file);
  for (auto part : parts)
    if (part == "." || part == "..") return true;
  return parts.size() > 1 && asciiLower(parts.front()) == "notes";
}


}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and state

Quorvel::Quorvel(std::string id, std::shared_ptr<json::SharedObject> settings, BotHost& host)
    : id_(std::move(id)),
      settings_(std::move(settings)),
      host_(host),
      logsFolder_(host.logsFolder()),
      notes_(logsFolder_ / id_),
      channelHistory_(*this),
      conversation_(*this),
      openQuestionScheduler_("Quorvel Scheduler", [this](std::exception_ptr e) { log(e); }),
      replyExecutor_("Quorvel Reply", [this](std::exception_ptr e) { log(e); }) {
  settings_->update([](json::Object& o) {
    if (!o.contains("channels")) o.set("channels", json::Object());
    if (!o.contains("ignore")) o.set("ignore", json::Array());
  });
  if (!logsFolder_.empty()) JsonFiles::removeStaleTemporaryFiles(getNotesFolder());
  nickname_ = settings_->getText("nickname", id_);
}

Quorvel::~Quorvel() {
  std::shared_ptr<irc::IrcClient> client;
  {
    std::lock_guard lock(stateMutex_);
    client = std::move(client_);
  }
  if (client) shutdownClient(client);
}

void Quorvel::detach() {
  host_.sever();
  shutdown();
}

std::shared_ptr<irc::IrcClient> Quorvel::client() const {
  std::lock_guard lock(stateMutex_);
  return client_;
}

std::shared_ptr<irc::IrcClient> Quorvel::requireClient() const {
  auto c = client();
  if (!c) throw IllegalState("bot is not connected");
  return c;
}

std::string Quorvel::nickname() const {
  std::lock_guard lock(stateMutex_);
  return nickname_;
}

bool Quorvel::isOwnNickname(const std::string& nick) const {
  auto c = client();
  return c && !c->nickname().empty() && c->serverSupport().equal(nick, c->nickname());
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

void Quorvel::setStatus(Status status, std::optional<Link> label) {
  status_ = status;
  if (label) link_ = *label;
}

bool Quorvel::setConnectionStatus(Status status, Link label) {
  std::lock_guard lock(connectionMutex_);
  if (clientStopped_) return false;
  setStatus(status, label);
  return true;
}

void Quorvel::markStopped(bool stopped) {
  std::lock_guard lock(connectionMutex_);
  clientStopped_ = stopped;
  if (stopped) setStatus(Status::Disconnected, std::nullopt);
}

std::string Quorvel::channelKey(std::string_view name) { return Text::toLower(name); }

// ---------------------------------------------------------------------------------------
// Lifecycle

void Quorvel::start() {
  keepRunning_ = true;
  if (isEnabled()) connect();
}

Quorvel::Summary Quorvel::summary() const {
  Summary out;
  out.link = linkState();
  out.running = keepRunning();
  out.messagesSeen = messagesSeen();
  out.messagesHandled = messagesHandled();
  out.errorCount = errorCount();
  if (auto c = client()) out.channels = c->channels().size();
  host_.use([&](BotHost& host) {
    if (UsageTracker* usage = host.usageTracker()) out.usage = usage->forBot(id_);
  });
  return out;
}

void Quorvel::shutdownClient(const std::shared_ptr<irc::IrcClient>& c) {
  try {
    c->shutdown();
  } catch (...) {
    log(std::current_exception());
  }
}

void Quorvel::connect() {
  std::shared_ptr<irc::IrcClient> old;
  {
    std::lock_guard lock(stateMutex_);
    nickname_ = settings_->getText("nickname", id_);
    old = client_;
  }
  if (old) shutdownClient(old);
  markStopped(false);
  try {
    json::Object s = settings_->snapshot();
    if (!s.contains("server")) {
      serverOptions();
      return;
    }
    irc::ClientConfig config;
    config.nickname = nickname();
    config.realname = s.getText("realName", config.nickname);
    config.username = s.getText("user", config.nickname);
    config.host = s.getText("server", "");
    std::int64_t port = s.getInt("port", 6667);
    config.port = port >= 1 && port <= 65535 ? static_cast<int>(port) : -1;
    config.tls = s.getBool("secure", false);
    if (s.contains("password")) config.password = s.getText("password", "");

    std::weak_ptr<Quorvel> weak = weak_from_this();
    irc::ClientTuning tuning;
    host_.use([&](BotHost& host) { tuning = host.ircTuning(); });
    auto next = std::make_shared<irc::IrcClient>(
        config,
        [weak](std::exception_ptr e) {
          if (auto self = weak.lock()) self->accept(e);
        },
        tuning);
    // From here on the replaced client's events (its closing ones may come late) are dropped.
    std::shared_ptr<irc::IrcListener> relay;
    {
      std::lock_guard lock(stateMutex_);
      client_ = next;
      const std::uint64_t generation = ++clientGeneration_;
      relay = std::make_shared<ClientRelay>(weak, [weak, generation] {
        auto self = weak.lock();
        if (!self) return false;
        std::lock_guard lock(self->stateMutex_);
        return self->clientGeneration_ == generation;
      });
      clientRelay_ = relay;
    }
    next->addListener(relay);
    next->connect();
  } catch (...) {
    setStatus(Status::Error, std::nullopt);
    fireStats();
    log("Connect Failure - ", std::current_exception());
  }
}

void Quorvel::shutdown() {
  keepRunning_ = false;
  if (auto c = client()) c->shutdown();
}

void Quorvel::accept(const std::exception_ptr& failure) {
  bool advisory = false;
  try {
    std::rethrow_exception(failure);
  } catch (const irc::IrcWarning&) {
    advisory = true;
  } catch (...) {
  }
  if (!advisory) {
    ++errorCount_;
    fireStats();
  }
  log(failure);
}

// ---------------------------------------------------------------------------------------
// IRC events

void Quorvel::onConnected(const irc::ConnectedEvent&) {
  if (!setConnectionStatus(Status::Connected, Link::Connected)) return;
  fireStats();
  autoJoin();
}

void Quorvel::autoJoin() {
  auto c = client();
  if (!c) return;
  std::optional<json::Value> channels = settings_->get("channels");
  if (!channels || !channels->isObject()) {
    accept(std::make_exception_ptr(JsonError("channels must be an object")));
    return;
  }
  // One bad entry is reported and the rest are still joined.
  for (const auto& m : channels->asObject()) {
    try {
      if (!m.value.isObject()) throw JsonError("channels entry " + m.key + " is not an object");
      const json::Object& entry = m.value.asObject();
      if (!entry.getBool("join", false)) continue;
      requireChannelName(m.key);
      if (entry.contains("key")) {
        std::string key = entry.getText("key", "");
        requireChannelKey(key);
        c->join(m.key, key);
      } else {
        c->join(m.key);
      }
    } catch (...) {
      accept(std::current_exception());
    }
  }
}

void Quorvel::onRegistered(const irc::RegisteredEvent&) {
  ircOperator_ = false;
  opRequests_.clear();
  std::string password = Text::trim(settings_->getText("operatorPassword", ""));
  if (password.empty()) return;
  std::string name = Text::trim(settings_->getText("operatorName", ""));
  if (name.empty()) name = nickname();
  // The password goes as the trailing parameter, so blanks inside it survive.
  if (auto c = client()) c->sendRawLine("OPER " + name + " :" + password);
}

void Quorvel::onConnectionClosed(const irc::ConnectionClosedEvent&) {
  setConnectionStatus(Status::Disconnected, Link::Disconnected);
  fireStats();
}

void Quorvel::onConnectionFailed(const irc::ConnectionFailedEvent&) {
  setConnectionStatus(Status::Error, Link::Error);
  fireStats();
}

void Quorvel::onConnectionEnded(const irc::ConnectionEndedEvent&) {
  ircOperator_ = false;
  opRequests_.clear();
  setConnectionStatus(Status::Disconnected, Link::Disconnected);
  fireStats();
}

void Quorvel::onChannelInvite(const irc::ChannelInviteEvent& event) {
  try {
    if (!settings_->getBool("acceptInvites", false)) return;
    if (!ChannelName::isValid(event.channel)) return;
    requireClient()->join(event.channel);
    addChannelToSettings(event.channel);
  } catch (...) {
    // An invitation that cannot be followed is dropped.
  }
}

void Quorvel::onChannelNamesUpdated(const irc::ChannelNamesUpdatedEvent& event) {
  if (!event.channel) return;
  if (botIsOp(*event.channel))
    opRequests_.remove(channelKey(event.channel->name));
  else
    claimChannelOperator(*event.channel);
}

void Quorvel::onNumeric(const irc::NumericEvent& event) {
  const auto& p = event.parameters;
  if (event.number == irc::numeric::RPL_YOUREOPER) {
    ircOperator_ = true;
    if (auto c = client())
      for (const auto& channel : c->channels()) claimChannelOperator(*channel);
  } else if (event.number == irc::numeric::ERR_CHANOPRIVSNEEDED) {
    if (p.size() < 2) return;
    const std::string& channel = p[1];
    const std::string key = channelKey(channel);
    if (opRequests_.replace(key, "MODE", "SAMODE")) {
      if (auto c = client()) c->sendRawLine("SAMODE " + channel + " +o " + c->nickname());
    } else if (opRequests_.remove(key, "SAMODE")) {
      selfOpFailed(channel, "the server refused SAMODE");
    }
  } else if (event.number == irc::numeric::ERR_UNKNOWNCOMMAND) {
    if (p.size() < 2 || asciiLower(p[1]) != "samode") return;
    for (const auto& key : opRequests_.removeAll("SAMODE"))
      selfOpFailed(key, "the server has no SAMODE command (on ngIRCd set OperCanUseMode = yes)");
  }
}

void Quorvel::onChannelJoin(const irc::ChannelJoinEvent& event) {
  if (!event.channel) return;
  if (isOwnNickname(event.user.nick)) {
    opRequests_.remove(channelKey(event.channel->name));
    return;
  }
  conversation_.onChannelJoin(event.user.nick, event.channel->name);
}

void Quorvel::onChannelMessage(const irc::ChannelMessageEvent& event) {
  if (!event.channel) return;
  conversation_.onChannelMessage(event.sender.nick, event.channel->name, event.text,
                                 event.channel->nicknames());
}

void Quorvel::onPrivateMessage(const irc::PrivateMessageEvent& event) {
  // The conversation never answers the bot's own current nickname.
  conversation_.onPrivateMessage(event.sender.nick, event.text);
}

// ---------------------------------------------------------------------------------------
// Channels and sending

void Quorvel::joinChannel(const std::string& name) {
  if (name.empty()) return;
  requireChannelName(name);
  requireClient()->join(name);
  addChannelToSettings(name);
}

void Quorvel::joinChannel(const std::string& name, const std::optional<std::string>& key) {
  if (name.empty()) return;
  if (!key) throw InvalidArgument("A channel key is required.");
  requireChannelName(name);
  requireChannelKey(*key);
  requireClient()->join(name, *key);
  addKeyChannelToSettings(name, key);
}

void Quorvel::partChannel(const std::string& name) {
  if (name.empty()) return;
  requireClient()->part(name);
  removeChannelFromSettings(name);
}

void Quorvel::leaveChannel(const std::string& name) {
  auto c = requireClient();
  if (auto channel = c->channel(name)) c->part(channel->name);
  removeChannelFromSettings(name);
}

void Quorvel::sendNotice(const std::string& target, const std::string& text) {
  requireClient()->sendNotice(target, text);
  recordChannelMessage(target, nickname(), "(notice) " + text);
}

void Quorvel::sendPrivateMessage(const std::string& target, const std::string& text) {
  requireClient()->sendMessage(target, text);
  recordChannelMessage(target, nickname(), text);
}

void Quorvel::recordChannelMessage(std::string_view target, std::string_view sender,
                                   std::string_view body) {
  std::lock_guard guard(lock_);
  if (ChannelName::isValid(target)) channelHistory_.record(target, sender, body);
}

std::shared_ptr<ChatLog> Quorvel::getChatLog(const std::string& target) {
  std::lock_guard guard(lock_);
  auto& log = chatLogs_[target];
  if (!log) log = std::make_shared<ChatLog>(*this);
  return log;
}

std::shared_ptr<ModelToolSet> Quorvel::createTools(const std::string& target) {
  return std::make_shared<GPTTools>(std::make_shared<BotToolHost>(shared_from_this()), target);
}

std::future<ChatMessagePtr> Quorvel::callModel(json::Array input, std::optional<std::string> user,
                                               std::shared_ptr<ModelToolSet> tools) {
  std::optional<std::future<ChatMessagePtr>> answer;
  host_.use([&](BotHost& host) {
    if (ChatGPT* model = host.modelClient())
      answer = model->callChatGPT(id_, settings_, std::move(input), std::move(user),
                                  std::move(tools));
  });
  if (!answer) throw IllegalState("no model client");
  return std::move(*answer);
}

void Quorvel::ircSendMessage(const std::string& target, const std::string& text) {
  requireClient()->sendMessage(target, text);
}

void Quorvel::ircSendNotice(const std::string& target, const std::string& text) {
  requireClient()->sendNotice(target, text);
}

bool Quorvel::ircInChannel(const std::string& channel) const {
  auto c = client();
  return c && c->channel(channel) != nullptr;
}

// ---------------------------------------------------------------------------------------
// Notifications

void Quorvel::fireStats() {
  auto self = weak_from_this().lock();
  if (!self) return;
  host_.use([&](BotHost& host) {
    host.notifyListeners([self](QuorvelListener& l) { l.onBotStats(*self); });
  });
}

void Quorvel::fireChannelMessage(const ChannelMessageEvent& event) {
  auto self = weak_from_this().lock();
  if (!self) return;
  host_.use([&](BotHost& host) {
    host.notifyListeners([self, event](QuorvelListener& l) { l.onChannelMessage(*self, event); });
  });
}

void Quorvel::firePrivateMessage(const PrivateMessageEvent& event) {
  auto self = weak_from_this().lock();
  if (!self) return;
  host_.use([&](BotHost& host) {
    host.notifyListeners([self, event](QuorvelListener& l) { l.onPrivateMessage(*self, event); });
  });
}

// ---------------------------------------------------------------------------------------
// Channel-operator handling

bool Quorvel::isIrcOperator() const {
  if (ircOperator_) return true;
  auto c = client();
  return c && c->userModes().find('o') != std::string::npos;
}

bool Quorvel::botIsOp(const irc::Channel& channel) const {
  auto c = client();
  std::string nick = c ? c->nickname() : std::string();
  if (nick.empty()) nick = nickname();
  const irc::Member* member = channel.member(nick);
  return member && (member->hasMode('o') || member->hasMode('a') || member->hasMode('q'));
}

bool Quorvel::botIsOp(const std::string& channelName) const {
  auto channel = requireClient()->channel(channelName);
  return channel && botIsOp(*channel);
}

void Quorvel::claimChannelOperator(const irc::Channel& channel) {
  if (!isIrcOperator() || botIsOp(channel)) return;
  if (!opRequests_.putIfAbsent(channelKey(channel.name), "MODE")) return;
  if (auto c = client()) c->sendRawLine("MODE " + channel.name + " +o " + c->nickname());
}

bool Quorvel::giveOp(const std::string& channelName, const std::string& nick) {
  auto channel = requireClient()->channel(channelName);
  if (!channel) return false;
  const irc::Member* member = channel->member(nick);
  if (!member) return false;
  giveOp(*channel, *member);
  return true;
}

void Quorvel::giveOp(const irc::Channel& channel, const irc::Member& member) {
  requireClient()->sendModes(channel.name, {irc::ModeChange{true, 'o', member.nickname}});
}

void Quorvel::selfOpFailed(const std::string& channel, const std::string& reason) {
  logAppend("exceptions.log",
            "Unable to become channel operator in " + channel + " as an IRC operator: " + reason);
}

// ---------------------------------------------------------------------------------------
// Settings facade and state views

void Quorvel::addChannelToSettings(const std::string& name) {
  if (name.empty()) return;
  requireChannelName(name);
  settings_->update([&](json::Object& o) {
    json::Object& channels = o.at("channels").asObject();
    if (!channels.contains(name)) channels.set(name, json::Object{{"join", true}});
  });
  host_.use([](BotHost& host) { host.saveSettings(); });
}

void Quorvel::addKeyChannelToSettings(const std::string& name,
                                      const std::optional<std::string>& key) {
  if (!key || name.empty()) return;
  requireChannelName(name);
  requireChannelKey(*key);
  settings_->update([&](json::Object& o) {
    json::Object& channels = o.at("channels").asObject();
    json::Object entry;
    if (const json::Value* existing = channels.find(name)) entry = existing->asObject();
    entry.set("join", true);
    entry.set("key", *key);
    channels.set(name, std::move(entry));
  });
  host_.use([](BotHost& host) { host.saveSettings(); });
}

void Quorvel::removeChannelFromSettings(const std::string& name) {
  settings_->update([&](json::Object& o) {
    json::Object& channels = o.at("channels").asObject();
    json::Value* entry = channels.find(name);
    if (!entry) return;
    if (entry->asObject().contains("key"))
      entry->asObject().set("join", false);
    else
      channels.erase(name);
  });
}

void Quorvel::setEnabled(bool enabled) {
  settings_->set("enabled", enabled);
  if (enabled) {
    connect();
  } else {
    if (auto c = client()) shutdownClient(c);
    markStopped(true);
  }
  fireStats();
  host_.use([](BotHost& host) { host.saveSettings(); });
}

void Quorvel::setModel(const std::string& model) {
  if (model.empty()) return;
  settings_->set("model", model);
  host_.use([](BotHost& host) { host.saveSettings(); });
  fireStats();
}

void Quorvel::setPreamble(const std::optional<std::string>& preamble) {
  if (preamble)
    settings_->set("systemPreamble", *preamble);
  else
    settings_->erase("systemPreamble");
  auto self = weak_from_this().lock();
  if (self)
    host_.use([&](BotHost& host) {
      host.notifyListeners([self](QuorvelListener& l) { l.onPreambleChange(*self); });
    });
}

json::Array Quorvel::getToolUrls() const {
  std::optional<json::Value> urls = settings_->get("toolUrls");
  return ToolUrls::normalize(urls && urls->isArray() ? &*urls : nullptr);
}

void Quorvel::setToolUrls(const json::Value& toolUrls) {
  settings_->set("toolUrls", ToolUrls::normalize(&toolUrls));
  host_.use([](BotHost& host) { host.saveSettings(); });
}

json::Object Quorvel::toJSONObject() const {
  json::Object s = settings_->snapshot();
  json::Object out{{"id", id_}, {"nickname", nickname()}, {"status", statusText()}};
  out.set("enabled", s.getBool("enabled", true));
  out.set("model", s.getBool("gptEnabled", true) ? s.getText("model", "gpt-3.5-turbo")
                                                 : std::string("API Only"));
  if (const json::Value* server = s.find("server"); server && !server->isNull())
    out.set("ircServer", server->settingText(""));
  out.set("messagesHandled", messagesHandled());
  out.set("messagesSeen", messagesSeen());
  out.set("errorCount", errorCount());
  host_.use([&](BotHost& host) {
    if (UsageTracker* usage = host.usageTracker()) out.set("usage", usage->forBot(id_));
  });
  json::Array channels;
  if (auto c = client())
    for (const auto& channel : c->channels()) channels.emplace_back(channel->name);
  out.set("channels", std::move(channels));
  return out;
}

std::string Quorvel::getStatusLine() const {
  return statusText() + " " + std::to_string(messagesHandled()) + "/" +
         std::to_string(messagesSeen()) + "/" + std::to_string(errorCount());
}

json::Object Quorvel::getChannelView(const std::string& name) {
  if (!ChannelName::isValid(name)) throw InvalidArgument(kChannelNameMessage);
  auto c = client();
  if (!c || status() != Status::Connected) throw InvalidArgument("The bot is not connected.");
  auto channel = c->channel(name);
  if (!channel) throw InvalidArgument("The bot is no longer in " + name + ".");

  std::vector<const irc::Member*> members;
  for (const auto& m : channel->members) members.push_back(&m);
  std::stable_sort(members.begin(), members.end(), [](const irc::Member* a, const irc::Member* b) {
    return Text::toLower(a->nickname) < Text::toLower(b->nickname);
  });
  json::Array roster;
  for (const auto* m : members) {
    char prefix = m->highestPrefix();
    roster.emplace_back(json::Object{{"nickname", m->nickname},
                                     {"prefix", prefix ? std::string(1, prefix) : std::string()}});
  }
  json::Object view;
  {
    std::lock_guard guard(lock_);
    view = channelHistory_.snapshot(channel->name);
  }
  view.set("name", channel->name);
  view.set("topic", channel->topic.value_or(""));
  view.set("roster", std::move(roster));
  view.set("rosterComplete", channel->complete);
  view.set("botIsOp", botIsOp(*channel));
  return view;
}

std::string Quorvel::getModel() const { return settings_->getText("model", "gpt-3.5-turbo"); }
std::string Quorvel::getPreamble() const { return settings_->getText("systemPreamble", ""); }
bool Quorvel::isEnabled() const { return settings_->getBool("enabled", true); }

json::Array Quorvel::getAvailableModels() {
  json::Array models;
  host_.use([&](BotHost& host) {
    if (ChatGPT* model = host.modelClient()) models = model->listModels(*settings_);
  });
  return models;
}

json::Object Quorvel::getEditorOptions() const {
  return BotEditorOptions::view(settings_->snapshot(), id_);
}

void Quorvel::serverOptions() {
  auto self = weak_from_this().lock();
  if (!self) return;
  host_.use([&](BotHost& host) {
    host.notifyListeners([self](QuorvelListener& l) { l.onSettingsNeeded(*self); });
  });
}

// ---------------------------------------------------------------------------------------
// Settings edits

json::Object Quorvel::validateEditorUpdate(const json::Object& update) {
  return EditorUpdate::validate(update);
}

void Quorvel::updateEditorOptions(const json::Object& update) {
  const bool wasEnabled = isEnabled();
  json::Object changes = validateEditorUpdate(update);
  if (!host_.use([&](BotHost& host) { host.updateBotOptions(*this, changes); }))
    throw IllegalState("bot is detached from the application");
  std::optional<json::Value> preamble = settings_->get("systemPreamble");
  setPreamble(preamble && !preamble->isNull() ? std::optional<std::string>(preamble->textOr())
                                              : std::nullopt);
  const bool enabled = isEnabled();
  if (enabled != wasEnabled) {
    setEnabled(enabled);
  } else if (const json::Value* r = update.find("reconnect");
             r && r->isBool() && r->asBool() && enabled) {
    connect();
  }
  fireStats();
}

// ---------------------------------------------------------------------------------------
// Log files and notes

fs::path Quorvel::getLogFolder() const { return logsFolder_ / id_; }

fs::path Quorvel::getNotesFolder() { return notes_.folder(); }

void Quorvel::logAppend(std::string_view file, std::string_view text) noexcept {
  try {
    if (logsFolder_.empty()) return;
    std::lock_guard guard(lock_);
    auto known = logNames_.find(file);
    if (known == logNames_.end()) {
      if (logNames_.size() >= kMaxLogNames) logNames_.clear();
      bool allowed = !isUnsafeLogPath(file) && ProcessLog::isInside(getLogFolder(), file);
      known = logNames_.emplace(std::string(file), allowed).first;
    }
    if (!known->second) return;
    std::string name;
    name.reserve(id_.size() + 1 + file.size());
    name.append(id_).append(1, '/').append(file);
    ProcessLog::append(name, text);
  } catch (...) {
  }
}

void Quorvel::log(std::optional<std::string_view> message,
                  const std::exception_ptr& failure) noexcept {
  try {
    std::string header = std::string(message.value_or("")) + ErrorText::message(failure);
    logAppend("exceptions.log", header + "\n" + ErrorText::describe(failure));
  } catch (...) {
  }
}

std::optional<std::string> Quorvel::conversationLogFile(std::string_view target) {
  if (target.empty() || isUnsafeLogPath(target)) return std::nullopt;
  std::string file = std::string(target) + ".log";
  std::string lower = asciiLower(file);
  if (lower == "exceptions.log" || lower == "tools.log") return std::nullopt;
  if (asciiLower(target) == "notes") return std::nullopt;
  return file;
}

void Quorvel::appendConversationLog(std::string_view target, std::string_view text) noexcept {
  try {
    if (auto file = conversationLogFile(target)) {
      logAppend(*file, text);
    } else {
      log(std::make_exception_ptr(
          InvalidArgument("Refused conversation log name: " + std::string(target))));
    }
  } catch (...) {
  }
}

fs::path Quorvel::getNoteFile(std::string_view name, bool forWriting) {
  return notes_.file(name, forWriting);
}

json::Array Quorvel::listNotes() { return notes_.list(); }

std::string Quorvel::readNote(std::string_view name) { return notes_.read(name); }

void Quorvel::saveNote(std::string_view name, std::string_view text) { notes_.save(name, text); }

void Quorvel::deleteNote(std::string_view name) { notes_.remove(name); }

}  // namespace quorvel
