#include "bot/Quorvel.h"

#include "bot/BotHost.h"
#include "bot/BotToolHost.h"
#include "core/ChannelName.h"
#include "model/ChatGPT.h"
#include "model/GPTTools.h"
#include "model/UsageTracker.h"
#include "util/Errors.h"
#include "util/WorkPools.h"

namespace quorvel {

// A notification nobody would receive is neither built nor queued: a busy channel costs
// nothing here while no web session or terminal window follows the bot.
template <typename Deliver>
void Quorvel::notify(QuorvelListener::Kind kind, Deliver deliver) {
  // Once the host is severed the body does not run, so the notification simply disappears.
  host_.use([&](BotHost& host) {
    if (!host.listenersWant(*this, kind)) return;
    // lock() gives null while no shared_ptr owns the bot, as during construction and destruction;
    // nothing is queued then. Otherwise the queued function owns self, so the bot outlives its
    // delivery.
    if (auto self = weak_from_this().lock())
      host.notifyListeners(
          [self, deliver = std::move(deliver)](QuorvelListener& l) { deliver(l, *self); });
  });
}

// Members are built in the order the class declares them, and later parts take references to
// earlier ones, so that order matters. The hooks and handlers capture plain this: weak_from_this()
// is still empty here, and the parts holding them are members of the bot.
Quorvel::Quorvel(std::string id, std::shared_ptr<json::SharedObject> settings, BotHost& host)
    : id_(std::move(id)),
      settings_(std::move(settings)),
      host_(host),
      files_(id_, settings_, host.logsFolder()),
      connection_(id_, settings_, files_, connectionHooks()),
      facade_(id_, settings_, settingsHooks()),
      views_(id_, *settings_, connection_, counters_, files_, [this] { return usageTotals(); }),
      conversation_(*this),
      openQuestionScheduler_("Quorvel Scheduler", [this](std::exception_ptr e) { log(e); }),
      replyExecutor_(
          "Quorvel Reply", [this](std::exception_ptr e) { log(e); },
          &WorkPools::shared().blocking()) {}

Quorvel::~Quorvel() = default;

BotConnection::Hooks Quorvel::connectionHooks() {
  BotConnection::Hooks hooks;
  hooks.fireStats = [this] { fireStats(); };
  hooks.needsSettings = [this] { needsSettings(); };
  hooks.tuning = [this] {
    irc::ClientTuning tuning;
    // With the host gone, the default tuning is returned.
    host_.use([&](BotHost& host) { tuning = host.ircTuning(); });
    return tuning;
  };
  return hooks;
}

BotSettings::Hooks Quorvel::settingsHooks() {
  BotSettings::Hooks hooks;
  hooks.save = [this] { host_.use([](BotHost& host) { host.saveSettings(); }); };
  hooks.saveLater = [this] { host_.use([](BotHost& host) { host.saveSettingsLater(); }); };
  hooks.storeOptions = [this](const json::Object& changes) {
    if (!host_.use([&](BotHost& host) { host.updateBotOptions(*this, changes); }))
      throw IllegalState("bot is detached from the application");
  };
  hooks.fireStats = [this] { fireStats(); };
  hooks.firePreambleChange = [this] {
    notify(QuorvelListener::Kind::PreambleChange,
           [](QuorvelListener& l, Quorvel& bot) { l.onPreambleChange(bot); });
  };
  hooks.connect = [this] { connect(); };
  hooks.switchTo = [this](bool enabled, const std::function<void()>& store) {
    auto [connection, events] = clientHolds();
    connection_.switchTo(enabled, store, connection, events);
  };
  return hooks;
}

std::optional<json::Object> Quorvel::usageTotals() const {
  std::optional<json::Object> out;
  // The result stays empty both without a host and without a usage tracker.
  host_.use([&](BotHost& host) {
    if (UsageTracker* usage = host.usageTracker()) out = usage->forBot(id_);
  });
  return out;
}

void Quorvel::detach() {
  // Severed first, so whatever shutdown() sets off through the hooks no longer reaches the host.
  host_.sever();
  shutdown();
}

// ---------------------------------------------------------------------------------------
// Lifecycle

void Quorvel::start() {
  // Set even for a disabled bot, so keepRunning() tells that the bot was started, not that it is
  // connected.
  counters_.keepRunning = true;
  if (facade_.isEnabled()) connect();
}

std::pair<std::weak_ptr<BotConnection>, std::weak_ptr<irc::IrcListener>> Quorvel::clientHolds() {
  // Weak, so the client keeps the bot only while it is needed.
  std::shared_ptr<Quorvel> self = weak_from_this().lock();
  // Without a shared owner both references are empty.
  if (!self) return {};
  // These pointers share the bot's own reference count while pointing at a part of it, so locking
  // either weak reference keeps the whole bot alive, not just connection_. The cast selects the
  // listener base of the bot.
  return {std::shared_ptr<BotConnection>(self, &connection_),
          std::shared_ptr<irc::IrcListener>(self, static_cast<irc::IrcListener*>(this))};
}

void Quorvel::connect() {
  auto [connection, events] = clientHolds();
  connection_.connect(connection, events);
}

bool Quorvel::isSiblingNickname(const std::string& nick) const {
  std::vector<std::shared_ptr<Quorvel>> bots;
  // The list is copied out so that the siblings are asked after use() has returned; the shared
  // pointers keep them alive meanwhile.
  host_.use([&](BotHost& host) { bots = host.runningBots(); });
  for (const auto& other : bots)
    if (other.get() != this && other->isOwnNickname(nick)) return true;
  return false;
}

void Quorvel::shutdown() {
  // Cleared before the connection closes, so code that runs because of the closing already reads
  // keepRunning() as false.
  counters_.keepRunning = false;
  connection_.shutdown();
}

void Quorvel::needsSettings() {
  notify(QuorvelListener::Kind::SettingsNeeded,
         [](QuorvelListener& l, Quorvel& bot) { l.onSettingsNeeded(bot); });
}

// ---------------------------------------------------------------------------------------
// IRC events

void Quorvel::onConnected(const irc::ConnectedEvent&) { connection_.onConnected(); }
void Quorvel::onRegistered(const irc::RegisteredEvent&) { connection_.onRegistered(); }
void Quorvel::onConnectionClosed(const irc::ConnectionClosedEvent&) {
  connection_.onConnectionClosed();
}
void Quorvel::onConnectionFailed(const irc::ConnectionFailedEvent&) {
  connection_.onConnectionFailed();
}
void Quorvel::onConnectionEnded(const irc::ConnectionEndedEvent&) {
  connection_.onConnectionEnded();
}

void Quorvel::onChannelInvite(const irc::ChannelInviteEvent& event) {
  try {
    if (!settings_->getBool("acceptInvites", false)) return;
    if (!ChannelName::isValid(event.channel)) return;
    connection_.requireClient()->join(event.channel);
    // Queued: the IRC events of every bot share the serving pool, which never waits.
    facade_.addInvitedChannelToSettings(event.channel);
  } catch (...) {
    // An invitation that cannot be followed is dropped.
  }
}

void Quorvel::onChannelNamesUpdated(const irc::ChannelNamesUpdatedEvent& event) {
  if (event.channel) connection_.onChannelNamesUpdated(*event.channel);
}

void Quorvel::onNumeric(const irc::NumericEvent& event) { connection_.onNumeric(event); }

void Quorvel::onChannelJoin(const irc::ChannelJoinEvent& event) {
  if (!event.channel) return;
  // The bot's own arrival concerns the connection only; passing it on would make the conversation
  // treat the bot as a newcomer.
  if (isOwnNickname(event.user.nick)) {
    connection_.onOwnJoin(event.channel->name);
    return;
  }
  conversation_.onChannelJoin(event.user.nick, event.channel->name);
}

void Quorvel::onChannelMessage(const irc::ChannelMessageEvent& event) {
  if (!event.channel) return;
  conversation_.onChannelMessage(event.sender.nick, event.channel->name, event.text,
                                 event.channel->members);
}

void Quorvel::onPrivateMessage(const irc::PrivateMessageEvent& event) {
  // The conversation never answers the bot's own current nickname.
  conversation_.onPrivateMessage(event.sender.nick, event.text);
}

// ---------------------------------------------------------------------------------------
// Channels and sending

void Quorvel::joinChannel(const std::string& name) {
  if (name.empty()) return;
  // The name is checked before anything is sent, and the channel is stored only after join has
  // returned without throwing.
  BotSettings::requireChannelName(name);
  connection_.requireClient()->join(name);
  facade_.addChannelToSettings(name);
}

void Quorvel::joinChannel(const std::string& name, const std::optional<std::string>& key) {
  if (name.empty()) return;
  // A missing key is an error here, whereas an empty name is quietly ignored.
  if (!key) throw InvalidArgument("A channel key is required.");
  BotSettings::requireChannelName(name);
  BotSettings::requireChannelKey(*key);
  connection_.requireClient()->join(name, *key);
  facade_.addKeyChannelToSettings(name, key);
}

void Quorvel::partChannel(const std::string& name) {
  if (name.empty()) return;
  // If this throws, the channel stays in the settings.
  connection_.requireClient()->part(name);
  facade_.removeChannelFromSettings(name);
}

void Quorvel::leaveChannel(const std::string& name) {
  auto c = connection_.requireClient();
  // Parts only from a channel the client knows, using the client's own spelling of the name. The
  // settings entry is removed in either case, though a client is still required.
  if (auto channel = c->channel(name)) c->part(channel->name);
  facade_.removeChannelFromSettings(name);
}

void Quorvel::sendNotice(const std::string& target, const std::string& text) {
  connection_.requireClient()->sendNotice(target, text);
  // Recorded only once the send has not thrown. The prefix tells notices from messages in the
  // history: "hi" is kept as "(notice) hi".
  recordChannelMessage(target, nickname(), "(notice) " + text);
}

void Quorvel::sendPrivateMessage(const std::string& target, const std::string& text) {
  connection_.requireClient()->sendMessage(target, text);
  recordChannelMessage(target, nickname(), text);
}

// ---------------------------------------------------------------------------------------
// Model exchanges and raw sends for the conversation

std::shared_ptr<ModelToolSet> Quorvel::createTools(const std::string& target) {
  // shared_from_this() throws unless a shared_ptr already owns the bot.
  return std::make_shared<GPTTools>(std::make_shared<BotToolHost>(shared_from_this()), target);
}

void Quorvel::callModel(json::Array input, std::optional<std::string> user,
                        std::shared_ptr<ModelToolSet> tools, ModelAnswer then) {
  // Stays false when the host is gone or has no model client. The arguments are then not moved
  // from, and the caller gets an exception instead of a call to then.
  bool queued = false;
  host_.use([&](BotHost& host) {
    if (ChatGPT* model = host.modelClient()) {
      model->callChatGPT(id_, settings_, std::move(input), std::move(user), std::move(tools),
                         std::move(then));
      queued = true;
    }
  });
  if (!queued) throw IllegalState("no model client");
}

void Quorvel::ircSendMessage(const std::string& target, const std::string& text) {
  // Sends without recording, unlike sendPrivateMessage, so a caller that wants the line in the
  // history must record it separately.
  connection_.requireClient()->sendMessage(target, text);
}

void Quorvel::ircSendNotice(const std::string& target, const std::string& text) {
  connection_.requireClient()->sendNotice(target, text);
}

bool Quorvel::ircInChannel(const std::string& channel) const {
  // The local pointer keeps the client alive through the lookup, even if the connection replaces
  // it meanwhile.
  auto c = client();
  return c && c->channel(channel) != nullptr;
}

json::Array Quorvel::getAvailableModels() {
  json::Array models;
  host_.use([&](BotHost& host) {
    // Without a host or a model client the array stays empty.
    if (ChatGPT* model = host.modelClient()) models = model->listModels(*settings_);
  });
  return models;
}

// ---------------------------------------------------------------------------------------
// Notifications

void Quorvel::fireStats() {
  notify(QuorvelListener::Kind::BotStats,
         [](QuorvelListener& l, Quorvel& bot) { l.onBotStats(bot); });
}

void Quorvel::fireChannelMessage(const ChannelMessageEvent& event) {
  // The event is captured by value because delivery happens later on the notifier sequence, when
  // the caller's reference may no longer be valid.
  notify(QuorvelListener::Kind::ChannelMessage,
         [event](QuorvelListener& l, Quorvel& bot) { l.onChannelMessage(bot, event); });
}

void Quorvel::firePrivateMessage(const PrivateMessageEvent& event) {
  notify(QuorvelListener::Kind::PrivateMessage,
         [event](QuorvelListener& l, Quorvel& bot) { l.onPrivateMessage(bot, event); });
}

}  // namespace quorvel
