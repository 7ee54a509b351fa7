#pragma once
// Builds a headless application object on a temporary configuration directory, with the
// process exit replaced by a recorder. For tests of the registry and the settings updates.

#include <atomic>
#include <filesystem>
#include <memory>

#include "TempDir.h"
#include "app/ConfigDirectory.h"
#include "core/MasterSettings.h"
#include "app/QuorvelMain.h"
#include "model/ChatGPT.h"

class AppFixture {
 public:
  explicit AppFixture(quorvel::json::Object initial = {}) {
    config = std::make_shared<quorvel::ConfigDirectory>(dir.path() / "conf");
    initial.set("headless", true);
    quorvel::json::Object loaded = config->load(std::nullopt);
    for (const auto& m : initial) loaded.set(m.key, m.value);
    settings = std::make_shared<quorvel::MasterSettings>(std::move(loaded));
    model = std::make_shared<quorvel::ChatGPT>(*settings);
    app = std::make_unique<quorvel::QuorvelMain>(quorvel::QuorvelMain::Setup{
        settings, config, model, false, [this](int status) { exitStatus = status; }});
  }
  std::filesystem::path root() const { return config->root(); }

  TempDir dir;
  std::shared_ptr<quorvel::ConfigDirectory> config;
  std::shared_ptr<quorvel::MasterSettings> settings;
  std::shared_ptr<quorvel::ChatGPT> model;
  std::atomic<int> exitStatus{-1};
  std::unique_ptr<quorvel::QuorvelMain> app;
};
