#pragma once
// A BotHost for tests: a logs folder of the test's choosing, listener delivery on the
// calling thread (so a test sees every event at once) or, when `queued`, as the application
// delivers; counted saves and settings requests, an in-memory bot-options update, short IRC
// timings. No model client or usage tracker unless a test sets them.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "TestFiles.h"
#include "bot/BotHost.h"
#include "bot/ListenerSet.h"
#include "bot/Quorvel.h"
#include "irc/TestTuning.h"
#include "util/ProcessLog.h"

class FakeBotHost : public quorvel::BotHost {
 public:
  /// With a logs folder, that folder also becomes the process logs folder.
  explicit FakeBotHost(std::filesystem::path logs = {}) : logs_(std::move(logs)) {
    if (!logs_.empty()) quorvel::ProcessLog::setFolder(logs_);
    tuning = quorvel::irc::test::fastTuning();
  }

  std::filesystem::path logsFolder() const override { return logs_; }
  void notifyListeners(quorvel::ListenerSet::Event event) override {
    ++notified;
    event(probe_);
    if (queued)
      listeners.fire("Quorvel Notify", std::move(event));
    else
      quorvel::ListenerSet::deliver(*listeners.snapshot(), event);
  }
  bool listenersWant(const quorvel::Quorvel& bot,
                     quorvel::QuorvelListener::Kind kind) const override {
    return probe_.wants(bot, kind) || listeners.wants(bot, kind);
  }
  void saveSettings() override {
    ++saves;
    if (onSave) onSave();
  }
  void updateBotOptions(quorvel::Quorvel& bot, const quorvel::json::Object& changes) override {
    if (onSave) onSave();
    bot.settings()->update([&](quorvel::json::Object& o) {
      for (const auto& m : changes) {
        if (m.value.isNull())
          o.erase(m.key);
        else
          o.set(m.key, m.value);
      }
    });
  }
  quorvel::ChatGPT* modelClient() override { return model; }
  quorvel::UsageTracker* usageTracker() override { return usage; }
  quorvel::irc::ClientTuning ircTuning() const override {
    if (onTuning) onTuning();
    return tuning;
  }

  quorvel::ListenerSet listeners;
  /// Delivers through the listener set's notifier sequence, as the application does.
  bool queued = false;
  std::atomic<int> saves{0};
  /// How many notifications the bots handed over.
  std::atomic<int> notified{0};
  /// How often a bot said it needs its settings (the terminal would open its editor).
  std::atomic<int> editorOpened{0};
  std::function<void()> onSave;    // may throw to simulate a failed save
  std::function<void()> onTuning;  // runs inside each connect, before the new client is used
  quorvel::ChatGPT* model = nullptr;
  quorvel::UsageTracker* usage = nullptr;
  quorvel::irc::ClientTuning tuning;

 private:
  // Counts the settings requests among the events, whoever else listens.
  class Probe final : public quorvel::QuorvelListener {
   public:
    explicit Probe(std::atomic<int>& requests) : requests_(requests) {}
    bool wants(const quorvel::Quorvel&, Kind kind) const override {
      return kind == Kind::SettingsNeeded;
    }
    void onSettingsNeeded(quorvel::Quorvel&) override { ++requests_; }

   private:
    std::atomic<int>& requests_;
  };

  std::filesystem::path logs_;
  Probe probe_{editorOpened};
};

/// Detaches the bot from its host and waits (up to 5 s) until no IRC or worker thread still
/// holds it, so the host can be destroyed after it safely.
inline void releaseBot(std::shared_ptr<quorvel::Quorvel>& bot) {
  if (!bot) return;
  bot->detach();
  std::weak_ptr<quorvel::Quorvel> weak = bot;
  bot.reset();
  eventually([&] { return weak.expired(); }, std::chrono::seconds(5));
}
