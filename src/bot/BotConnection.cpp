#include "bot/BotConnection.h"

#include "bot/BotFiles.h"
#include "bot/BotSettings.h"
#include "bot/ClientRelay.h"
#include "irc/Numerics.h"
#include "util/Errors.h"
#include "util/Text.h"
#include "util/Threads.h"

namespace quorvel {

// `id` and `files` are kept by reference, so both must outlive the connection. The `settings`
// parameter has been moved from when the body runs, which is why the body reads settings_.
BotConnection::BotConnection(const std::string& id, std::shared_ptr<json::SharedObject> settings,
                             BotFiles& files, Hooks hooks)
    : id_(id), settings_(std::move(settings)), files_(files), hooks_(std::move(hooks)) {
  nickname_ = settings_->getText("nickname", id_);
}

BotConnection::~BotConnection() {
  std::shared_ptr<irc::IrcClient> client;
  {
    std::lock_guard lock(stateMutex_);
    client = std::move(client_);
  }
  // A failing shutdown is logged in shutdownClient; thrown out of a destructor it would end the
  // program.
  if (client) shutdownClient(client);
}

std::shared_ptr<irc::IrcClient> BotConnection::client() const {
  std::lock_guard lock(stateMutex_);
  return client_;
}

// Tests only that a client object exists, not that it is online: switchTo(false) shuts the client
// down but leaves client_ set, so this still returns it.
std::shared_ptr<irc::IrcClient> BotConnection::requireClient() const {
  auto c = client();
  if (!c) throw IllegalState("bot is not connected");
  return c;
}

std::string BotConnection::nickname() const {
  std::lock_guard lock(stateMutex_);
  return nickname_;
}

bool BotConnection::isOwnNickname(const std::string& nick) const {
  auto c = client();
  return c && c->isOwnNickname(nick);
}

const char* BotConnection::statusText(Status status) noexcept {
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

// Without a label link_ keeps its last value, so after a failed connect status() is Error while
// link() still tells what was reported before.
void BotConnection::setStatus(Status status, std::optional<Link> label) {
  status_ = status;
  if (label) link_ = *label;
}

bool BotConnection::setConnectionStatus(Status status, Link label) {
  std::lock_guard lock(connectionMutex_);
  // Check and change share one lock with markStopped, so a stop cannot slip in between and then be
  // overwritten by a late event.
  if (clientStopped_) return false;
  setStatus(status, label);
  return true;
}

void BotConnection::markStopped(bool stopped) {
  std::lock_guard lock(connectionMutex_);
  clientStopped_ = stopped;
  // The stopped client's closing events are dropped from now on: the label follows here.
  if (stopped) setStatus(Status::Disconnected, Link::Disconnected);
}

// Requests are filed under the lower-case name, so "#Dev" and "#dev" share one entry.
std::string BotConnection::channelKey(std::string_view name) { return Text::toLower(name); }

void BotConnection::shutdownClient(const std::shared_ptr<irc::IrcClient>& c) {
  try {
    c->shutdown();
  } catch (...) {
    files_.log(std::nullopt, std::current_exception());
  }
}

void BotConnection::queueNotice(Notice notice) {
  std::lock_guard lock(noticeMutex_);
  notices_.push_back(notice);
}

void BotConnection::sendNotices() {
  std::unique_lock lock(noticeMutex_);
  // One thread sends at a time, so the notices reach the bot in the order of the steps
  // that queued them; a thread that finds another sending leaves its notices to it.
  if (sendingNotices_) return;
  sendingNotices_ = true;
  while (!notices_.empty()) {
    const Notice notice = notices_.front();
    notices_.pop_front();
    lock.unlock();
    Threads::guard(notice == Notice::Stats ? hooks_.fireStats : hooks_.needsSettings,
                   [this](std::exception_ptr failure) { files_.log(std::nullopt, failure); });
    lock.lock();
  }
  sendingNotices_ = false;
}

void BotConnection::connect(const std::weak_ptr<BotConnection>& self,
                            const std::weak_ptr<irc::IrcListener>& events) {
  {
    std::lock_guard order(lifecycleMutex_);
    connectInOrder(self, events);
  }
  sendNotices();
}

void BotConnection::connectInOrder(const std::weak_ptr<BotConnection>& self,
                                   const std::weak_ptr<irc::IrcListener>& events) {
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
      queueNotice(Notice::SettingsNeeded);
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

    auto next = std::make_shared<irc::IrcClient>(
        config,
        [self](std::exception_ptr e) {
          if (auto connection = self.lock()) connection->accept(e);
        },
        hooks_.tuning());
    // From here on the replaced client's events (its closing ones may come late) are dropped.
    std::shared_ptr<irc::IrcListener> relay;
    {
      std::lock_guard lock(stateMutex_);
      client_ = next;
      const std::uint64_t generation = ++clientGeneration_;
      relay = std::make_shared<ClientRelay>(events, [self, generation] {
        auto connection = self.lock();
        if (!connection) return false;
        std::lock_guard lock(connection->stateMutex_);
        return connection->clientGeneration_ == generation;
      });
      clientRelay_ = relay;
    }
    next->addListener(relay);
    next->connect();
  } catch (...) {
    setStatus(Status::Error, std::nullopt);
    queueNotice(Notice::Stats);
    files_.log("Connect Failure - ", std::current_exception());
  }
}

void BotConnection::switchTo(bool enabled, const std::function<void()>& store,
                             const std::weak_ptr<BotConnection>& self,
                             const std::weak_ptr<irc::IrcListener>& events) {
  {
    std::lock_guard order(lifecycleMutex_);
    store();
    if (enabled) {
      connectInOrder(self, events);
    } else {
      if (auto c = client()) shutdownClient(c);
      markStopped(true);
    }
  }
  sendNotices();
}

void BotConnection::shutdown() {
  std::lock_guard order(lifecycleMutex_);
  // Unlike shutdownClient, a failure here reaches the caller, and the stop flag is left alone so
  // that closing events still set the status.
  if (auto c = client()) c->shutdown();
}

void BotConnection::accept(const std::exception_ptr& failure) {
  bool advisory = false;
  try {
    // Rethrown only to learn its type; both handlers keep it from leaving. `failure` must not be
    // null.
    std::rethrow_exception(failure);
  } catch (const irc::IrcWarning&) {
    advisory = true;
  } catch (...) {
  }
  if (!advisory) {
    ++errorCount_;
    hooks_.fireStats();
  }
  files_.log(std::nullopt, failure);
}

// ---------------------------------------------------------------------------------------
// Connection events

void BotConnection::onConnected() {
  // A client that was stopped while connecting joins no channels.
  if (!setConnectionStatus(Status::Connected, Link::Connected)) return;
  hooks_.fireStats();
  autoJoin();
}

void BotConnection::autoJoin() {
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
      BotSettings::requireChannelName(m.key);
      if (entry.contains("key")) {
        std::string key = entry.getText("key", "");
        BotSettings::requireChannelKey(key);
        c->join(m.key, key);
      } else {
        c->join(m.key);
      }
    } catch (...) {
      accept(std::current_exception());
    }
  }
}

void BotConnection::onRegistered() {
  // Operator rights and pending requests belong to one server session, so a new registration
  // starts without them.
  ircOperator_ = false;
  opRequests_.clear();
  std::string password = Text::trim(settings_->getText("operatorPassword", ""));
  if (password.empty()) return;
  std::string name = Text::trim(settings_->getText("operatorName", ""));
  if (name.empty()) name = nickname();
  // The password goes as the trailing parameter, so blanks inside it survive.
  if (auto c = client()) c->sendRawLine("OPER " + name + " :" + password);
}

void BotConnection::onConnectionClosed() {
  setConnectionStatus(Status::Disconnected, Link::Disconnected);
  hooks_.fireStats();
}

void BotConnection::onConnectionFailed() {
  setConnectionStatus(Status::Error, Link::Error);
  hooks_.fireStats();
}

void BotConnection::onConnectionEnded() {
  ircOperator_ = false;
  opRequests_.clear();
  setConnectionStatus(Status::Disconnected, Link::Disconnected);
  hooks_.fireStats();
}

void BotConnection::onChannelNamesUpdated(const irc::Channel& channel) {
  // Removing the entry lets the bot claim the channel again should it lose operator status later.
  if (botIsOp(channel))
    opRequests_.remove(channelKey(channel.name));
  else
    claimChannelOperator(channel);
}

void BotConnection::onNumeric(const irc::NumericEvent& event) {
  const auto& p = event.parameters;
  if (event.number == irc::numeric::RPL_YOUREOPER) {
    ircOperator_ = true;
    // Covers channels joined before the operator login succeeded; later ones are claimed when
    // their names arrive.
    if (auto c = client())
      for (const auto& channel : c->channels()) claimChannelOperator(*channel);
  } else if (event.number == irc::numeric::ERR_CHANOPRIVSNEEDED) {
    if (p.size() < 2) return;
    const std::string& channel = p[1];
    const std::string key = channelKey(channel);
    // The first refusal moves the request from MODE to SAMODE and tries again; a refusal of that
    // one drops the request and logs it. With no request pending the refusal concerns some other
    // command and is ignored.
    if (opRequests_.replace(key, "MODE", "SAMODE")) {
      if (auto c = client()) c->sendRawLine("SAMODE " + channel + " +o " + c->nickname());
    } else if (opRequests_.remove(key, "SAMODE")) {
      selfOpFailed(channel, "the server refused SAMODE");
    }
  } else if (event.number == irc::numeric::ERR_UNKNOWNCOMMAND) {
    // This reply names the command but no channel, so every pending SAMODE request is given up at
    // once.
    if (p.size() < 2 || Text::asciiLower(p[1]) != "samode") return;
    for (const auto& key : opRequests_.removeAll("SAMODE"))
      selfOpFailed(key, "the server has no SAMODE command (on ngIRCd set OperCanUseMode = yes)");
  }
}

void BotConnection::onOwnJoin(const std::string& channel) {
  opRequests_.remove(channelKey(channel));
}

// ---------------------------------------------------------------------------------------
// Channel-operator handling

bool BotConnection::isIrcOperator() const {
  if (ircOperator_) return true;
  auto c = client();
  return c && c->userModes().find('o') != std::string::npos;
}

bool BotConnection::botIsOp(const irc::Channel& channel) const {
  auto c = client();
  std::string nick = c ? c->nickname() : std::string();
  // Falls back to the configured nickname when there is no client or it holds no nickname yet.
  if (nick.empty()) nick = nickname();
  const irc::Member* member = channel.member(nick);
  return member && (member->hasMode('o') || member->hasMode('a') || member->hasMode('q'));
}

bool BotConnection::botIsOp(const std::string& channelName) const {
  auto channel = requireClient()->channel(channelName);
  return channel && botIsOp(*channel);
}

void BotConnection::claimChannelOperator(const irc::Channel& channel) {
  if (!isIrcOperator() || botIsOp(channel)) return;
  // Filed before the command goes out, so the server's answer finds it. A second names update
  // finds the entry and sends nothing.
  if (!opRequests_.putIfAbsent(channelKey(channel.name), "MODE")) return;
  if (auto c = client()) c->sendRawLine("MODE " + channel.name + " +o " + c->nickname());
}

// True means the mode change was sent, not that the server granted it. Without a client
// requireClient throws, so false stands for an unknown channel or member.
bool BotConnection::giveOp(const std::string& channelName, const std::string& nick) {
  auto channel = requireClient()->channel(channelName);
  if (!channel) return false;
  const irc::Member* member = channel->member(nick);
  if (!member) return false;
  giveOp(*channel, *member);
  return true;
}

void BotConnection::giveOp(const irc::Channel& channel, const irc::Member& member) {
  requireClient()->sendModes(channel.name, {irc::ModeChange{true, 'o', member.nickname}});
}

void BotConnection::selfOpFailed(const std::string& channel, const std::string& reason) {
  files_.logAppend("exceptions.log", "Unable to become channel operator in " + channel +
                                         " as an IRC operator: " + reason);
}

}  // namespace quorvel
