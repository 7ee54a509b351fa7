#pragma once
// A bot stand-in for the conversation tests: counters, notifications, a scripted model and
// captured IRC sends, on top of FakeConversationHost.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "FakeConversationHost.h"
#include "TestFiles.h"
#include "bot/ChannelHistory.h"
#include "bot/ConversationBot.h"
#include "core/ChannelName.h"

class FakeConversationBot : public FakeConversationHost, public quorvel::ConversationBot {
 public:
  struct Sent {
    std::string kind;  // "PRIVMSG" or "NOTICE"
    std::string target;
    std::string text;
    bool operator==(const Sent&) const = default;
  };
  struct Call {
    quorvel::json::Array input;
    std::optional<std::string> user;
    bool tools;
    std::size_t sentBefore = 0;  // lines sent when the exchange was asked for
  };
  /// The model: the reply body for an input (may throw to fail the task).
  std::function<std::string(const quorvel::json::Array&)> model = [](const auto&) {
    return std::string("an answer");
  };

  /// Its sequences run on `pool` (the process's serving pool when none is given).
  explicit FakeConversationBot(quorvel::json::Object settings = {},
                               quorvel::TaskPool* pool = nullptr)
      : FakeConversationHost(std::move(settings)),
        scheduler_("Quorvel Scheduler", {}, pool),
        replies_("Quorvel Reply", {}, pool) {}
  ~FakeConversationBot() override { stopThreads(); }

  std::shared_ptr<void> lifetime() override { return lifetime_; }

  /// Stops the reply and scheduler threads (before the conversation object goes).
  void stopThreads() {
    scheduler_.shutdown();
    replies_.shutdown();
  }

  // ConversationHost, forwarded to the fake host.
  const std::shared_ptr<quorvel::json::SharedObject>& settings() const noexcept override {
    return FakeConversationHost::settings();
  }
  std::filesystem::path getLogFolder() const override {
    return FakeConversationHost::getLogFolder();
  }
  std::filesystem::path getNotesFolder() override { return FakeConversationHost::getNotesFolder(); }
  std::filesystem::path getNoteFile(std::string_view name, bool forWriting) override {
    return FakeConversationHost::getNoteFile(name, forWriting);
  }
  void logAppend(std::string_view file, std::string_view text) noexcept override {
    std::lock_guard lock(lock_);
    FakeConversationHost::logAppend(file, text);
  }
  void log(std::optional<std::string_view> message,
           const std::exception_ptr& failure) noexcept override {
    FakeConversationHost::log(message, failure);
  }

  const std::string& id() const noexcept override { return id_; }
  std::string nickname() const override { return nickname_; }
  bool isOwnNickname(const std::string& nick) const override { return nick == currentNickname; }
  bool isSiblingNickname(const std::string& nick) const override {
    return std::find(siblings.begin(), siblings.end(), nick) != siblings.end();
  }
  void countSeen() noexcept override { ++seen; }
  void countHandled() noexcept override { ++handled; }
  void fireChannelMessage(const quorvel::ChannelMessageEvent&) override { ++channelEvents; }
  void firePrivateMessage(const quorvel::PrivateMessageEvent&) override { ++privateEvents; }
  void fireStats() override { ++stats; }
  std::shared_ptr<quorvel::ChatLog> getChatLog(const std::string& target) override {
    std::lock_guard lock(lock_);
    auto& log = chatLogs_[target];
    if (!log)
      log = std::make_shared<quorvel::ChatLog>(static_cast<quorvel::ConversationBot&>(*this));
    return log;
  }
  void recordChannelMessage(std::string_view target, std::string_view sender,
                            std::string_view body) override {
    std::lock_guard lock(lock_);
    if (quorvel::ChannelName::isValid(target)) history.record(target, sender, body);
  }
  void appendConversationLog(std::string_view target, std::string_view text) noexcept override {
    logAppend(std::string(target) + ".log", text);
  }
  quorvel::SerialExecutor& replyExecutor() noexcept override { return replies_; }
  quorvel::SerialExecutor& openQuestionScheduler() noexcept override { return scheduler_; }
  std::shared_ptr<quorvel::ModelToolSet> createTools(const std::string& target) override {
    std::lock_guard lock(mutex_);
    toolTargets_.push_back(target);
    return nullptr;
  }
  /// Answers at once on the calling thread, or, with a model sequence set, as a task of it.
  void callModel(quorvel::json::Array input, std::optional<std::string> user,
                 std::shared_ptr<quorvel::ModelToolSet>, ModelAnswer then) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({input, user, false, sent_.size()});
    }
    auto answer = [this, input = std::move(input), then = std::move(then)] {
      quorvel::ChatMessagePtr reply;
      std::exception_ptr failure;
      try {
        reply = quorvel::ChatMessage::create(nickname_, std::nullopt, model(input));
      } catch (...) {
        failure = std::current_exception();
      }
      then(std::move(reply), failure);
    };
    if (modelSequence)
      modelSequence->post(std::move(answer));
    else
      answer();
  }
  void ircSendMessage(const std::string& target, const std::string& text) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({"PRIVMSG", target, text});
  }
  void ircSendNotice(const std::string& target, const std::string& text) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({"NOTICE", target, text});
  }
  bool ircInChannel(const std::string&) const override { return inChannel; }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  /// The lines of a log file of the bot, without their time prefix.
  std::vector<std::string> logLines(const std::string& file) const {
    std::vector<std::string> out;
    for (const auto& [name, text] : appends())
      if (name == file) out.push_back(text);
    return out;
  }

  std::atomic<int> seen{0}, handled{0}, channelEvents{0}, privateEvents{0}, stats{0};
  std::atomic<bool> inChannel{true};
  std::string currentNickname = "kestrel";
  std::vector<std::string> siblings;                 // nicknames of the other bots of the process
  quorvel::SerialExecutor* modelSequence = nullptr;  // where the model answers, when set
  quorvel::ChannelHistory history{static_cast<quorvel::ConversationBot&>(*this)};

 private:
  std::string id_ = "bot";
  std::string nickname_ = "kestrel";
  mutable std::recursive_mutex lock_;
  mutable std::mutex mutex_;  // guards the captures below
  std::vector<Sent> sent_;
  std::vector<Call> calls_;
  std::vector<std::string> toolTargets_;
  std::map<std::string, std::shared_ptr<quorvel::ChatLog>> chatLogs_;  // guarded by lock_
  // Last, so that they stop first.
  quorvel::SerialExecutor scheduler_;
  quorvel::SerialExecutor replies_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};
