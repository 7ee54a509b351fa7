#include "web/APIWebServer.h"

#include <iostream>

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "core/BotEditorOptions.h"
#include "core/MasterSettings.h"
#include "json/Parser.h"
#include "json/SharedObject.h"
#include "json/Writer.h"
#include "model/UsageTracker.h"
#include "util/Errors.h"
#include "util/Text.h"
#include "web/EventsWebSocket.h"
#include "web/HttpServer.h"
#include "web/SecretCompare.h"
#include "web/ServerWork.h"
#include "web/SignInThrottle.h"

namespace quorvel {
namespace {

std::mutex instanceMutex;  // guards currentInstance
// Does not own the server: the constructor sets it and the destructor clears it, so it never keeps
// a server alive.
APIWebServer* currentInstance = nullptr;

// A member read as text: missing or null gives "", a string itself, anything else its JSON.
std::string textOf(const json::Object& message, std::string_view key) {
  const json::Value* v = message.find(key);
  return v && !v->isNull() ? v->textOr() : std::string();
}

// A null member counts as absent, so a "join" with a null "key" joins without a key and a
// "preamble" of null changes nothing.
bool present(const json::Object& message, std::string_view key) {
  const json::Value* v = message.find(key);
  return v && !v->isNull();
}

// The preamble goes along only on request: "botAdded" and "botPreamble" carry it, "botRemoved" and
// "botStats" do not.
json::Object botMessage(const char* action, Quorvel& bot, bool withPreamble) {
  json::Object out{{"action", action}, {"id", bot.id()}, {"stats", bot.views().toJSONObject()}};
  if (withPreamble) out.set("preamble", bot.facade().getPreamble());
  return out;
}

}  // namespace

APIWebServer::APIWebServer(ControlHost& app, WebTuning tuning)
    : app_(app),
      tuning_(tuning),
      port_(app.master().getInt("apiPort", 6553)),
      work_(std::make_shared<ServerWork>()) {
  std::lock_guard lock(instanceMutex);
  currentInstance = this;
}

APIWebServer::~APIWebServer() {
  {
    std::lock_guard lock(instanceMutex);
    if (currentInstance == this) currentInstance = nullptr;
  }
  // Never waits: the work still running may be what let go of this server. Its owner
  // drains it first when the application must outlive that work.
  std::lock_guard lock(mutex_);
  stopLocked();
}

std::shared_ptr<APIWebServer> APIWebServer::instance() {
  std::lock_guard lock(instanceMutex);
  // A server being destroyed clears the pointer under this lock first, so the object
  // read here is still whole; lock() is empty once its last owner let go.
  return currentInstance ? currentInstance->weak_from_this().lock() : nullptr;
}

// The caller holds mutex_. server_ is emptied before stop() runs, so isRunning says false even if
// stop() throws, and last_ still refers to the run for the destructor to wait on.
void APIWebServer::stopLocked() {
  if (!server_) return;
  auto server = std::move(server_);
  server->stop();
}

void APIWebServer::setState(bool on) {
  try {
    std::lock_guard lock(mutex_);
    if (!on) return stopLocked();
    if (server_) return;
    if (app_.master().getText("apiPassword", "").empty()) {
      std::cerr << "The API server does not start without an API password.\n" << std::flush;
      return;
    }
    if (port_ < 1 || port_ > 65535) throw IoError("Invalid API port " + std::to_string(port_));
    auto server = std::make_shared<HttpServer>(app_, weak_from_this(), tuning_, work_);
    server->listen(static_cast<std::uint16_t>(port_));
    server_ = std::move(server);
  } catch (...) {
    std::cerr << ErrorText::describe(std::current_exception()) << std::flush;
  }
}

void APIWebServer::drain() { work_->drain(); }

std::size_t APIWebServer::unsignedQueuedBytes() const {
  std::lock_guard lock(mutex_);
  return server_ ? server_->unsignedQueued() : 0;
}

bool APIWebServer::idle() const { return work_->idle(); }

bool APIWebServer::isRunning() const {
  std::lock_guard lock(mutex_);
  return server_ != nullptr;
}

// ---------------------------------------------------------------------------------------
// Event stream

// Every event looks for its recipients first and is built only when there are some.

bool APIWebServer::wants(const Quorvel& bot, Kind kind) const {
  // The answer holds only for the moment of the call, so the handlers look up their recipients
  // again when the event arrives.
  switch (kind) {
    case Kind::ChannelMessage:
    case Kind::PrivateMessage:
      return !subscribers(bot.id()).empty();
    // No handler of this class sends anything for this kind.
    case Kind::SettingsNeeded:
      return false;
    default:
      return !signedInSessions().empty();
  }
}

void APIWebServer::onBotAdded(Quorvel& bot) {
  Sessions recipients = signedInSessions();
  if (!recipients.empty()) sendAll(recipients, botMessage("botAdded", bot, true));
}

void APIWebServer::onBotRemoved(Quorvel& bot) {
  Sessions recipients = signedInSessions();
  if (!recipients.empty()) sendAll(recipients, botMessage("botRemoved", bot, false));
}

void APIWebServer::onBotStats(Quorvel& bot) {
  Sessions recipients = signedInSessions();
  if (recipients.empty()) return;
  sendAll(recipients, botMessage("botStats", bot, false));
  // The totals come from the application, which a drained server no longer reaches.
  work_->run([&] {
    sendAll(recipients, json::Object{{"action", "usageTotals"}, {"usage", app_.usage().totals()}});
  });
}

void APIWebServer::onChannelMessage(Quorvel& bot, const ChannelMessageEvent& event) {
  Sessions recipients = subscribers(bot.id());
  if (recipients.empty()) return;
  sendAll(recipients, json::Object{{"action", "channel"},
                                   {"id", bot.id()},
                                   {"from", event.nickname},
                                   {"channel", event.channel},
                                   {"message", event.message}});
}

void APIWebServer::onPrivateMessage(Quorvel& bot, const PrivateMessageEvent& event) {
  Sessions recipients = subscribers(bot.id());
  if (recipients.empty()) return;
  sendAll(recipients, json::Object{{"action", "privmsg"},
                                   {"id", bot.id()},
                                   {"from", event.nickname},
                                   {"message", event.message}});
}

void APIWebServer::onPreambleChange(Quorvel& bot) {
  Sessions recipients = signedInSessions();
  if (!recipients.empty()) sendAll(recipients, botMessage("botPreamble", bot, true));
}

void APIWebServer::onWebSocketConnect(const std::shared_ptr<EventsWebSocket>& session) {
  std::lock_guard lock(sessionsMutex_);
  sessions_.push_back(session);
  // An empty object means not signed in and no subscriptions. The key is a bare address, which
  // stays unique because sessions_ owns the session for as long as the entry exists.
  sessionProperties_[session.get()] = json::Object();
}

void APIWebServer::onWebSocketText(const std::shared_ptr<EventsWebSocket>& session,
                                   const std::string& text) {
  // Text that is not one object is dropped; a failing command is logged where it runs.
  try {
    handleWebSocketEvent(json::Parser::parseObject(text), session);
  } catch (...) {
  }
}

// Both containers change under one lock. Work still under way for the session finds no entry
// afterwards and gives up, as the sign-in and "subscribe" do.
void APIWebServer::onWebSocketClose(const std::shared_ptr<EventsWebSocket>& session) {
  std::lock_guard lock(sessionsMutex_);
  std::erase(sessions_, session);
  sessionProperties_.erase(session.get());
}

void APIWebServer::sendTo(const std::shared_ptr<EventsWebSocket>& session,
                          const json::Object& object) {
  session->send(std::make_shared<const std::string>(json::Writer::compact(json::Value(object))));
}

void APIWebServer::handleWebSocketEvent(const json::Object& message,
                                        const std::shared_ptr<EventsWebSocket>& session) {
  bool signedIn;
  {
    std::lock_guard lock(sessionsMutex_);
    auto it = sessionProperties_.find(session.get());
    if (it == sessionProperties_.end()) return;
    signedIn = it->second.getBool("auth", false);
  }
  const json::Value* commandValue = message.find("command");
  if (!commandValue) return;
  const std::string command = commandValue->isNull() ? "NOOP" : commandValue->textOr();
  if (signedIn) {
    try {
      runCommand(command, message, session);
    } catch (...) {
      // Logged like every other failure of the stream; only "launch" answers (it does so
      // itself).
      app_.logFailure(std::current_exception());
    }
    return;
  }

  if (command == "auth" && message.contains("password")) {
    bool correct = false;
    try {
      const std::string& password = message.at("password").asString();
      const std::string stored = app_.master().getText("apiPassword", "");
      correct = !stored.empty() && SecretCompare::equals(stored, password);
    } catch (...) {
      sendTo(session, json::Object{{"action", "authFail"},
                                   {"error", ErrorText::message(std::current_exception())}});
      return;
    }
    auto finish = [weak = weak_from_this(), session, correct] {
      auto self = weak.lock();
      if (!self) return;
      if (!correct) {
        sendTo(session, json::Object{{"action", "authFail"}, {"error", "Invalid Password!"}});
        return;
      }
      try {
        {
          std::lock_guard lock(self->sessionsMutex_);
          auto it = self->sessionProperties_.find(session.get());
          if (it == self->sessionProperties_.end()) return;
          it->second.set("auth", true);
        }
        session->signedIn();
        sendTo(session, json::Object{{"action", "authOk"}});
        self->shareBots(session);
      } catch (...) {
        sendTo(session, json::Object{{"action", "authFail"},
                                     {"error", ErrorText::message(std::current_exception())}});
      }
    };
    // Past the peer's budget of wrong passwords, the outcome waits for the peer's turn; too
    // many waiting are refused at once, unchecked.
    SignInThrottle::Ticket ticket = session->signInTicket(correct);
    switch (ticket.verdict()) {
      case SignInThrottle::Ticket::Verdict::Now:
        ticket.take(std::chrono::steady_clock::now());
        return finish();
      case SignInThrottle::Ticket::Verdict::Wait:
        return session->defer(std::move(ticket), std::move(finish));
      case SignInThrottle::Ticket::Verdict::Refused:
        return sendTo(session,
                      json::Object{{"action", "authFail"},
                                   {"error", SignInThrottle::refusal(ticket.retryAfter())}});
    }
    return;
  }
  // Before sign-in, a command's name is not echoed whole: the answer stays small.
  sendTo(session,
         json::Object{{"action", std::string(Text::utf8Prefix(command, tuning_.commandEchoBytes))},
                      {"error", "You must first authenticate before issuing commands"}});
}

void APIWebServer::runCommand(const std::string& command, const json::Object& message,
                              const std::shared_ptr<EventsWebSocket>& session) {
  if (command == "ping") return sendTo(session, json::Object{{"action", "pong"}});
  if (command == "launch") {
    if (!message.contains("id") || !message.contains("botOptions")) return;
    const std::string id = message.at("id").textOr();
    json::Object options = message.at("botOptions").asObject();  // not an object: dropped
    try {
      // The rules POST "/bots/add/" applies to settings given whole.
      (void)BotEditorOptions::importedConfig(options, id);
      app_.launchBot(id, std::make_shared<json::SharedObject>(std::move(options)));
    } catch (...) {
      app_.logFailure(std::current_exception());
      sendTo(session, json::Object{{"action", "launch"},
                                   {"error", ErrorText::message(std::current_exception())}});
    }
    return;
  }
  if (!present(message, "id")) return;
  const std::string id = message.at("id").textOr();
  auto bot = app_.getBotbyIdentifier(id);
  if (!bot) throw InvalidArgument("Bot not found: " + id);

  if (command == "shutdown") {
    bot->shutdown();
  } else if (command == "remove") {
    app_.removeBot(bot);
  } else if (command == "subscribe") {
    json::Array subscriptions;
    bool full = false;
    {
      std::lock_guard lock(sessionsMutex_);
      auto it = sessionProperties_.find(session.get());
      if (it == sessionProperties_.end()) return;
      if (const json::Value* list = it->second.find("subscriptions"); list && list->isArray())
        subscriptions = list->asArray();
      full = subscriptions.size() >= tuning_.maxSubscriptions;
      if (!full) {
        subscriptions.emplace_back(id);
        it->second.set("subscriptions", subscriptions);
      }
    }
    if (full)
      return sendTo(session, json::Object{{"action", "subscribe"},
                                          {"error", "A session may hold at most " +
                                                        std::to_string(tuning_.maxSubscriptions) +
                                                        " subscriptions."}});
    sendTo(session,
           json::Object{
               {"action", "subscribed"}, {"id", id}, {"subscriptions", std::move(subscriptions)}});
  } else if (command == "enable") {
    bot->facade().setEnabled(true);
  } else if (command == "disable") {
    bot->facade().setEnabled(false);
  } else if (command == "reconnect") {
    bot->connect();
  } else if (command == "join") {
    if (present(message, "key"))
      bot->joinChannel(textOf(message, "channel"), textOf(message, "key"));
    else
      bot->joinChannel(textOf(message, "channel"));
  } else if (command == "part") {
    bot->partChannel(textOf(message, "channel"));
  } else if (command == "privmsg") {
    bot->sendPrivateMessage(textOf(message, "to"), textOf(message, "message"));
  } else if (command == "notice") {
    bot->sendNotice(textOf(message, "to"), textOf(message, "message"));
  } else if (command == "preamble") {
    if (present(message, "preamble")) bot->facade().setPreamble(textOf(message, "preamble"));
  } else if (command == "model") {
    if (present(message, "model")) bot->facade().setModel(textOf(message, "model"));
  }
}

// Existing bots are sent as "botAdded", just like new ones, so a client can fill its list with one
// kind of message.
void APIWebServer::shareBots(const std::shared_ptr<EventsWebSocket>& session) {
  sendTo(session, json::Object{{"action", "usageTotals"}, {"usage", app_.usage().totals()}});
  for (const auto& bot : app_.getBots()) sendTo(session, botMessage("botAdded", *bot, true));
}

// The result shares ownership, so a session that closes after the lock is released remains a valid
// object until the sending is over.
APIWebServer::Sessions APIWebServer::signedInSessions() const {
  Sessions recipients;
  std::lock_guard lock(sessionsMutex_);
  for (const auto& session : sessions_) {
    auto it = sessionProperties_.find(session.get());
    if (it != sessionProperties_.end() && it->second.getBool("auth", false))
      recipients.push_back(session);
  }
  return recipients;
}

APIWebServer::Sessions APIWebServer::subscribers(const std::string& id) const {
  Sessions recipients;
  std::lock_guard lock(sessionsMutex_);
  for (const auto& session : sessions_) {
    auto it = sessionProperties_.find(session.get());
    if (it == sessionProperties_.end()) continue;
    const json::Value* list = it->second.find("subscriptions");
    if (!list || !list->isArray()) continue;
    for (const auto& entry : list->asArray())
      if (entry.isString() && entry.asString() == id) {
        recipients.push_back(session);
        // Adds the session once, however often the bot is in its list.
        break;
      }
  }
  return recipients;
}

void APIWebServer::sendAll(const Sessions& recipients, const json::Object& object) {
  if (recipients.empty()) return;
  // The sends share one immutable string, so ten recipients cost one serialisation and not ten.
  auto text = std::make_shared<const std::string>(json::Writer::compact(json::Value(object)));
  for (const auto& session : recipients) session->send(text);
}

}  // namespace quorvel
