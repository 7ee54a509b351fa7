#pragma once
// A ControlHost for tests of the web server's own work: every call is counted by name, one
// call named in advance can be held until the test opens the gate, and once sealed any call
// is recorded as one that should not have come. No bots; a usage tracker when given a folder.
// Any thread.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bot/ControlHost.h"
#include "core/MasterSettings.h"
#include "model/UsageTracker.h"
#include "util/Errors.h"

class GatedControlHost final : public quorvel::ControlHost {
 public:
  /// The API on `port` with password "pw"; with a folder, a usage tracker there.
  explicit GatedControlHost(int port, const std::filesystem::path& usageFolder = {})
      : master_(quorvel::json::Object{{"apiPort", port}, {"apiPassword", "pw"}}) {
    if (!usageFolder.empty())
      usage_ = std::make_unique<quorvel::UsageTracker>(usageFolder, usageFolder);
  }
  ~GatedControlHost() override { open(); }

  /// The next call of `method` waits until open() (at most a minute, so that a failing test
  /// cannot hang).
  void arm(const std::string& method) {
    std::lock_guard lock(mutex_);
    armed_ = method;
    opened_ = false;
  }
  /// Whether the armed call came and waits now, within the limit.
  bool waitHeld(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ > 0; });
  }
  /// Lets the held call go on.
  void open() {
    std::lock_guard lock(mutex_);
    opened_ = true;
    changed_.notify_all();
  }
  /// From now on every call is one that should not have come.
  void seal() {
    std::lock_guard lock(mutex_);
    sealed_ = true;
  }
  /// The calls that came after seal(), by name.
  std::vector<std::string> lateCalls() const {
    std::lock_guard lock(mutex_);
    return late_;
  }

  std::shared_ptr<quorvel::Quorvel> launchBot(
      const std::string&, std::shared_ptr<quorvel::json::SharedObject>) override {
    enter("launchBot");
    throw unused();
  }
  std::shared_ptr<quorvel::Quorvel> importBot(const std::string&,
                                              const quorvel::json::Object&) override {
    enter("importBot");
    throw unused();
  }
  void removeBot(const std::shared_ptr<quorvel::Quorvel>&) override { enter("removeBot"); }
  std::shared_ptr<quorvel::Quorvel> getBotbyIdentifier(std::string_view) const override {
    enter("getBotbyIdentifier");
    return nullptr;
  }
  std::vector<std::shared_ptr<quorvel::Quorvel>> getBots() const override {
    enter("getBots");
    return {};
  }
  void addQuorvelListener(std::shared_ptr<quorvel::QuorvelListener>) override {
    enter("addQuorvelListener");
  }
  void removeQuorvelListener(const std::shared_ptr<quorvel::QuorvelListener>&) override {
    enter("removeQuorvelListener");
  }
  const quorvel::MasterSettings& master() const override {
    enter("master");
    return master_;
  }
  void saveSettings() override { enter("saveSettings"); }
  void updateOpenAiKey(const std::optional<std::string>&) override { enter("updateOpenAiKey"); }
  void updateApiSettings(bool, std::int64_t, const std::optional<std::string>&) override {
    enter("updateApiSettings");
  }
  void updateApiUrls(const quorvel::json::Object&) override { enter("updateApiUrls"); }
  bool isApiServerRunning() const override {
    enter("isApiServerRunning");
    return false;
  }
  std::string webInterfaceUri() const override {
    enter("webInterfaceUri");
    return "";
  }
  quorvel::ChatGPT& model() override {
    enter("model");
    throw unused();
  }
  quorvel::UsageTracker& usage() override {
    enter("usage");
    if (!usage_) throw unused();
    return *usage_;
  }
  const quorvel::OpenAIPriceUpdater& priceUpdater() const override {
    enter("priceUpdater");
    throw unused();
  }
  std::filesystem::path logsFolder() const override {
    enter("logsFolder");
    return {};
  }
  void logFailure(const std::exception_ptr&) noexcept override { enter("logFailure"); }
  void shutdown() override { enter("shutdown"); }

 private:
  static quorvel::IllegalState unused() { return quorvel::IllegalState("not used by the test"); }

  void enter(const char* method) const noexcept {
    std::unique_lock lock(mutex_);
    if (sealed_) late_.emplace_back(method);
    if (armed_ != method) return;
    armed_.clear();
    ++held_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::minutes(1), [&] { return opened_; });
    --held_;
  }

  mutable std::mutex mutex_;  // guards the fields below
  mutable std::condition_variable changed_;
  mutable std::string armed_;
  mutable int held_ = 0;
  bool opened_ = false;
  bool sealed_ = false;
  mutable std::vector<std::string> late_;

  quorvel::MasterSettings master_;
  std::unique_ptr<quorvel::UsageTracker> usage_;
};
