/*
 * Stands in for the application behind the terminal windows by keeping bots in a map under their
 * ids. Tests fill the map, the windows look bots up in it, and one mutex guards it together with
 * the recorded failure messages, so different threads may use them. Calls that would launch bots,
 * change API settings or reach the model throw IllegalState, which makes a test that strays into
 * them fail. Listener registration and saving do nothing, so adding or removing a bot notifies
 * nobody.
 */
#pragma once
// A ControlHost for terminal window tests: a registry of bots the test puts in, a recorded
// process log, and failures for everything else the windows do not use.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "core/MasterSettings.h"
#include "util/Errors.h"

class FakeControlHost : public quorvel::ControlHost {
 public:
  void add(const std::shared_ptr<quorvel::Quorvel>& bot) {
    std::lock_guard lock(mutex_);
    // A bot with an id already present replaces the earlier one, which is not shut down.
    bots_[bot->id()] = bot;
  }
  /// Takes the bot out of the registry and stops it, as the application's removal does.
  void remove(const std::shared_ptr<quorvel::Quorvel>& bot) {
    {
      // The lock ends before the shutdown below: the mutex is not recursive, so a shutdown that
      // called back into getBots or logFailure would otherwise deadlock.
      std::lock_guard lock(mutex_);
      bots_.erase(bot->id());
    }
    bot->shutdown();
  }

  std::shared_ptr<quorvel::Quorvel> launchBot(
      const std::string&, std::shared_ptr<quorvel::json::SharedObject>) override {
    throw unused();
  }
  std::shared_ptr<quorvel::Quorvel> importBot(const std::string&,
                                              const quorvel::json::Object&) override {
    throw unused();
  }
  void removeBot(const std::shared_ptr<quorvel::Quorvel>& bot) override { remove(bot); }
  std::shared_ptr<quorvel::Quorvel> getBotbyIdentifier(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    // The map compares std::string keys, so the view has to be copied into a string for the
    // lookup.
    auto it = bots_.find(std::string(id));
    return it == bots_.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<quorvel::Quorvel>> getBots() const override {
    // The result is a snapshot in id order; its shared pointers keep the bots alive even if they
    // are removed meanwhile.
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<quorvel::Quorvel>> out;
    for (const auto& [id, bot] : bots_) out.push_back(bot);
    return out;
  }
  void addQuorvelListener(std::shared_ptr<quorvel::QuorvelListener>) override {}
  void removeQuorvelListener(const std::shared_ptr<quorvel::QuorvelListener>&) override {}
  const quorvel::MasterSettings& master() const override { return master_; }
  void saveSettings() override {}
  void updateOpenAiKey(const std::optional<std::string>&) override { throw unused(); }
  void updateApiSettings(bool, std::int64_t, const std::optional<std::string>&) override {
    throw unused();
  }
  void updateApiUrls(const quorvel::json::Object&) override { throw unused(); }
  bool isApiServerRunning() const override { return false; }
  std::string webInterfaceUri() const override { return "http://127.0.0.1:6553/"; }
  quorvel::ChatGPT& model() override { throw unused(); }
  quorvel::UsageTracker& usage() override { throw unused(); }
  const quorvel::OpenAIPriceUpdater& priceUpdater() const override { throw unused(); }
  std::filesystem::path logsFolder() const override { return {}; }
  void logFailure(const std::exception_ptr& failure) noexcept override {
    std::lock_guard lock(mutex_);
    processLog.push_back(quorvel::ErrorText::message(failure));
  }
  void shutdown() override { throw unused(); }

  std::vector<std::string> processLog;  // guarded by mutex_

 private:
  static quorvel::IllegalState unused() { return quorvel::IllegalState("not used by the test"); }
  // Mutable so that the const lookups can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<quorvel::Quorvel>> bots_;
  quorvel::MasterSettings master_;
};
