#pragma once
// Builds a headless application object on a temporary configuration directory, with the
// process exit replaced by a recorder. For tests of the registry and the settings updates.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "TempDir.h"
#include "app/ConfigDirectory.h"
#include "app/QuorvelMain.h"
#include "core/MasterSettings.h"
#include "irc/TestTuning.h"
#include "model/ChatGPT.h"

class AppFixture {
 public:
  /// `adjust` may change what the application is built with (for example its tuning).
  explicit AppFixture(quorvel::json::Object initial = {},
                      const std::function<void(quorvel::QuorvelMain::Setup&)>& adjust = {}) {
    config = std::make_shared<quorvel::ConfigDirectory>(dir.path() / "conf");
    initial.set("headless", true);
    quorvel::json::Object loaded = config->load(std::nullopt);
    for (const auto& m : initial) loaded.set(m.key, m.value);
    settings = std::make_shared<quorvel::MasterSettings>(std::move(loaded));
    model = std::make_shared<quorvel::ChatGPT>(*settings);
    quorvel::QuorvelMain::Setup setup{settings,
                                      config,
                                      model,
                                      false,
                                      [this](int status) { exitStatus = status; },
                                      {},
                                      quorvel::irc::test::fastTuning()};
    if (adjust) adjust(setup);
    app = std::make_unique<quorvel::QuorvelMain>(std::move(setup));
  }
  std::filesystem::path root() const { return config->root(); }

  TempDir dir;
  std::shared_ptr<quorvel::ConfigDirectory> config;
  std::shared_ptr<quorvel::MasterSettings> settings;
  std::shared_ptr<quorvel::ChatGPT> model;
  std::atomic<int> exitStatus{-1};
  std::unique_ptr<quorvel::QuorvelMain> app;
};
