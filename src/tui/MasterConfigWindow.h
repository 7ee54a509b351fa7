#pragma once
// The master configuration window (F10) and its sub-windows: the OpenAI key, the web
// interface settings, the shared API URL overrides, the pricing status, the price update with
// its preview, and the usage totals. It holds no settings of its own: every change goes
// through the application's staged updates and the usage tracker. Each window is built and
// waited for on a terminal worker thread; every button that waits or does file or network
// work starts a "Terminal master configuration action" worker, so the input thread never
// waits. The shell joins the workers before the window system goes.

#include <functional>
#include <memory>
#include <string>

#include "json/Value.h"

namespace quorvel {

struct TerminalContext;

namespace tui {
class Label;
class Window;
}  // namespace tui

class MasterConfigWindow {
 public:
  /// Opens the browser at an address; failures are thrown.
  using BrowserOpener = std::function<void(const std::string& uri)>;

  /// Opens a master configuration window on a "Terminal master configuration" worker and
  /// returns at once.
  static void open(TerminalContext& context);
  /// Builds the master configuration window without showing it.
  static std::shared_ptr<tui::Window> build(TerminalContext& context);

  /// Opens the browser interface (or explains that the web server is not running) on an
  /// action thread; returns at once.
  static void openWebInterface(TerminalContext& context, BrowserOpener opener);
  static void launchWebInterface(TerminalContext& context, const BrowserOpener& opener);
  /// The "Edit OpenAI Key" dialog on a worker of its own; returns at once.
  static void editOpenAiKey(TerminalContext& context);
  /// The "Web Interface Settings" window; waits until it is closed.
  static void editApiSettings(TerminalContext& context);
  /// The "Shared API URL Overrides" window; waits until it is closed.
  static void editApiUrls(TerminalContext& context);
  /// Fetch, preview and (when the operator applies) write new prices, reporting on `status`.
  static void updatePrices(TerminalContext& context, const std::shared_ptr<tui::Label>& status);
  static void showPricingStatus(TerminalContext& context);
  static void showUsageTotals(TerminalContext& context);
  /// Runs the action on a "Terminal master configuration action" worker.
  static void offInputThread(TerminalContext& context, std::function<void()> action);

  /// JSON written with an indent of 2 and no final line break.
  static std::string pretty(const json::Value& value);

  static constexpr const char* initialStatus =
      "Pricing updates require a preview and confirmation.";
};

}  // namespace quorvel
