/*
 * Builds the master configuration windows and runs what their buttons do. A press hands its work
 * to a worker, because the windows and dialogs opened there block until they are dismissed. The
 * handlers capture a plain pointer to the terminal context, which therefore has to outlive the
 * workers. The Save handlers read the boxes, pass the values to the application and close the
 * window after that has succeeded, so a refused value can be corrected in place. A price update
 * runs in a fixed order: fetch, preview, then apply with the token that came with the preview.
 */
#include "tui/MasterConfigWindow.h"

#include <utility>
#include <vector>

#include "bot/ControlHost.h"
#include "core/BotEditorOptions.h"
#include "core/MasterSettings.h"
#include "model/OpenAIPriceUpdater.h"
#include "model/UsageTracker.h"
#include "tui/TerminalContext.h"
#include "tui/TerminalWorkers.h"
#include "tui/toolkit/Toolkit.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {

using namespace tui;

namespace {

constexpr const char* actionThread = "Terminal master configuration action";

std::shared_ptr<Window> centredWindow(const std::string& title) {
  auto window = std::make_shared<Window>(title);
  window->setPlacement(Placement::Centered);
  return window;
}

/// A button that closes its window, on the input thread; Escape in the window does the same.
std::shared_ptr<Button> closeButton(const std::string& label, const std::shared_ptr<Window>& w) {
  // Held weakly because the window owns its content and its escape handler, and both hold this
  // closure; a strong pointer would form a cycle and keep the window alive for good.
  std::weak_ptr<Window> weak = w;
  auto close = [weak] {
    if (auto window = weak.lock()) window->close();
  };
  w->onEscape(close);
  return std::make_shared<Button>(label, close);
}

/// Logs a handled failure and shows it in a message dialog; waits until it is dismissed.
void report(TerminalContext& context, const std::string& title, const std::string& prefix) {
  // Must be called from inside a catch block: elsewhere current_exception() is null, and there is
  // no failure to log or to take a message from.
  const std::exception_ptr failure = std::current_exception();
  context.app.logFailure(failure);
  MessageDialog::show(context.gui, title, prefix + ErrorText::message(failure));
}

}  // namespace

std::string MasterConfigWindow::pretty(const json::Value& value) {
  std::string text = value.pretty();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void MasterConfigWindow::offInputThread(TerminalContext& context, std::function<void()> action) {
  ControlHost* app = &context.app;
  // An exception that escapes the action ends up in this handler, which logs it but shows nothing.
  // An action whose failure the operator should see has to catch it itself and call report().
  context.workers.start(actionThread, std::move(action),
                        [app](std::exception_ptr failure) { app->logFailure(failure); });
}

void MasterConfigWindow::open(TerminalContext& context) {
  TerminalContext* ctx = &context;
  // This worker stays blocked until the window is closed, while each button's work runs on a
  // further worker, so the window stays usable during a long action.
  ctx->workers.start(
      "Terminal master configuration", [ctx] { ctx->gui.addWindowAndWait(build(*ctx)); },
      [ctx](std::exception_ptr failure) { ctx->app.logFailure(failure); });
}

std::shared_ptr<Window> MasterConfigWindow::build(TerminalContext& context) {
  TerminalContext* ctx = &context;
  auto window = centredWindow("Master Configuration");
  auto panel = Panel::vertical();
  auto status = panel->add(std::make_shared<Label>(initialStatus));
  // As wide as the longest status it shows, so the window keeps its size and place.
  status->setWrapColumns(TextWidth::columns(initialStatus));
  status->setPreferredSize(Size{TextWidth::columns(initialStatus), 1});
  // Captures by reference are fine for this helper, as it is called only while build() runs. The
  // actions passed to it are run later, so they capture the context pointer by value.
  auto button = [&](const std::string& label, std::function<void()> action) {
    panel->add(std::make_shared<Button>(label, std::move(action)));
  };
  // Needs no offInputThread() around it, since editOpenAiKey() starts a worker itself and returns.
  button("Replace OpenAI Key", [ctx] { editOpenAiKey(*ctx); });
  button("Web Interface Settings",
         [ctx] { offInputThread(*ctx, [ctx] { editApiSettings(*ctx); }); });
  button("API URL Overrides", [ctx] { offInputThread(*ctx, [ctx] { editApiUrls(*ctx); }); });
  button("Pricing Status", [ctx] { offInputThread(*ctx, [ctx] { showPricingStatus(*ctx); }); });
  // The panel holds the label and also the button whose action refers to it. The weak pointer
  // keeps that action from owning a widget of its own window.
  std::weak_ptr<Label> weakStatus = status;
  button("Fetch Pricing Update", [ctx, weakStatus] {
    offInputThread(*ctx, [ctx, weakStatus] {
      // The label lives on while the flow runs, even when its window closes meanwhile.
      if (auto label = weakStatus.lock()) updatePrices(*ctx, label);
    });
  });
  button("Usage Totals", [ctx] { offInputThread(*ctx, [ctx] { showUsageTotals(*ctx); }); });
  panel->add(closeButton("Close", window));
  window->setContent(panel);
  return window;
}

void MasterConfigWindow::editOpenAiKey(TerminalContext& context) {
  TerminalContext* ctx = &context;
  ctx->workers.start(
      "Terminal OpenAI key",
      [ctx] {
        auto key = TextInputDialog::show(ctx->gui, "Edit OpenAI Key",
                                         "Enter a replacement key. Cancel keeps the saved key.", "",
                                         {60, 1}, true);
        // A cancelled dialog gives no value and ends here, before the application is touched. An
        // empty entry is still a value and goes on to updateOpenAiKey().
        if (!key) return;
        // Just these two kinds of failure get a dialog; others leave the lambda and are logged by
        // the handler given to start().
        try {
          ctx->app.updateOpenAiKey(*key);
        } catch (const InvalidArgument&) {
          report(*ctx, "OpenAI Key", "Unable to save: ");
        } catch (const IoError&) {
          report(*ctx, "OpenAI Key", "Unable to save: ");
        }
      },
      [ctx](std::exception_ptr failure) { ctx->app.logFailure(failure); });
}

void MasterConfigWindow::editApiSettings(TerminalContext& context) {
  TerminalContext* ctx = &context;
  const MasterSettings& master = context.app.master();
  const std::string port = std::to_string(master.getInt("apiPort", 6553));
  const TextBox::InputFilter portPattern = TextBox::digits(5);
  // The saved port is tested with the very filter the box gets below, so a value the operator
  // could not have typed never becomes the box's starting text.
  if (!portPattern(port)) {
    // The port box cannot hold the saved value: the window does not open.
    context.app.logFailure(std::make_exception_ptr(
        InvalidArgument("The saved API port " + port + " cannot be edited in the terminal.")));
    return;
  }

  auto window = centredWindow("Web Interface Settings");
  auto panel = Panel::vertical();
  auto enabled = panel->add(std::make_shared<CheckBox>("Enable API server and web interface",
                                                       master.getBool("apiServer", false)));
  panel->add(std::make_shared<Label>("API port"));
  auto portBox = panel->add(std::make_shared<TextBox>(8, port));
  portBox->setInputFilter(portPattern);
  panel->add(std::make_shared<Label>("API password (leave blank to keep the saved password)"));
  // The box starts empty rather than with the saved password, and its text is passed on as it
  // stands, blank included.
  auto password = panel->add(std::make_shared<TextBox>(38));
  password->setMask(U'*');
  // The window is held weakly because it owns the Save button. The widgets are captured strongly,
  // so the worker can still read them if the window is closed in the meantime.
  std::weak_ptr<Window> weak = window;
  panel->add(std::make_shared<Button>("Save", [ctx, weak, enabled, portBox, password] {
    offInputThread(*ctx, [ctx, weak, enabled, portBox, password] {
      try {
        const std::string text = portBox->text();
        // std::stoll would throw on an empty text as well, but its message would mean little to
        // the operator, who sees it in the report.
        if (text.empty()) throw InvalidArgument("Enter an API port.");
        ctx->app.updateApiSettings(enabled->checked(), std::stoll(text), password->text());
        if (auto w = weak.lock()) w->close();
      } catch (const std::exception&) {
        report(*ctx, "Web Interface Settings", "");
      }
    });
  }));
  panel->add(closeButton("Cancel", window));
  window->setContent(panel);
  context.gui.addWindowAndWait(window);
}

void MasterConfigWindow::editApiUrls(TerminalContext& context) {
  TerminalContext* ctx = &context;
  // The values are read once, when the window is built; a change made elsewhere while it is open
  // does not show in the boxes.
  const json::Object current = BotEditorOptions::apiUrls(context.app.master().globals());

  auto window = centredWindow("Shared API URL Overrides");
  auto panel = Panel::vertical();
  panel->add(std::make_shared<Label>(
      "Defaults for bots without their own overrides. Blank restores defaults."));
  panel->add(std::make_shared<Label>("Changes also apply to existing bots inheriting these URLs."));
  panel->add(
      std::make_shared<Label>("Use trusted URLs only: API requests include your OpenAI key."));
  using UrlMap = std::vector<std::pair<std::string, std::shared_ptr<TextBox>>>;
  // Shared, so that the button's action and each worker it starts refer to one list instead of
  // copying it.
  auto boxes = std::make_shared<UrlMap>();
  for (const char* key : {"modelsApiUrl", "responsesApiUrl", "completionsApiUrl"}) {
    // Only the caption gets the suffix; the list below keeps the bare key, under which the value
    // is saved.
    std::string label = key;
    if (label == "completionsApiUrl") label += " (legacy fallback)";
    panel->add(std::make_shared<Label>(label));
    boxes->emplace_back(key, panel->add(std::make_shared<TextBox>(60, current.getText(key, ""))));
  }
  std::weak_ptr<Window> weak = window;
  panel->add(std::make_shared<Button>("Save", [ctx, weak, boxes] {
    offInputThread(*ctx, [ctx, weak, boxes] {
      try {
        json::Object changes;
        // Each box is sent, blank ones too: a cleared box must arrive as an empty text, because a
        // missing key could not tell the update that the override was cleared.
        for (const auto& [key, box] : *boxes) changes.set(key, box->text());
        ctx->app.updateApiUrls(changes);
        if (auto w = weak.lock()) w->close();
      } catch (const std::exception&) {
        report(*ctx, "API URL Overrides", "");
      }
    });
  }));
  panel->add(closeButton("Cancel", window));
  window->setContent(panel);
  context.gui.addWindowAndWait(window);
}

void MasterConfigWindow::showPricingStatus(TerminalContext& context) {
  std::string text;
  try {
    text = pretty(context.app.usage().pricingStatus());
  } catch (const std::exception&) {
    report(context, "Pricing Status", "");
    return;
  }
  MessageDialog::show(context.gui, "Pricing Status", text);
}

void MasterConfigWindow::showUsageTotals(TerminalContext& context) {
  MessageDialog::show(context.gui, "Historical Usage", pretty(context.app.usage().totals()));
}

void MasterConfigWindow::updatePrices(TerminalContext& context,
                                      const std::shared_ptr<Label>& status) {
  TerminalContext* ctx = &context;
  // The first word of this text doubles as a marker: while the label still begins with it, no
  // price set has been applied. Rewording it means changing the check at the end of this method
  // too.
  status->setText("Fetching official pricing; please wait...");
  try {
    const json::Object proposed = context.app.priceUpdater().fetch();
    const json::Object preview = context.app.usage().previewPrices(proposed);
    // Apply passes on just this token, not the prices, and so refers back to the preview the
    // operator has read.
    const std::string token = preview.at("token").asString();

    auto window = centredWindow("Pricing Preview (USD per million tokens)");
    auto panel = Panel::vertical();
    panel->add(
        std::make_shared<Label>("Review before applying. Custom endpoint rates are preserved."));
    panel->add(std::make_shared<TextArea>(Size{65, 14}, pretty(preview), true));
    std::weak_ptr<Window> weak = window;
    panel->add(std::make_shared<Button>("Apply", [ctx, weak, status, token] {
      offInputThread(*ctx, [ctx, weak, status, token] {
        try {
          const json::Object result = ctx->app.usage().applyPrices(token);
          status->setText("Updated " + std::to_string(result.getInt("updated", 0)) +
                          " model prices.");
          // Closing comes after the status change because it wakes the thread waiting in
          // updatePrices(), which then reads the label. With the order reversed, that thread could
          // still find the "Fetching" text and report that nothing was applied.
          if (auto w = weak.lock()) w->close();
        } catch (const std::exception&) {
          report(*ctx, "Pricing Update", "");
        }
      });
    }));
    panel->add(closeButton("Cancel", window));
    window->setContent(panel);
    context.gui.addWindowAndWait(window);
  } catch (const std::exception&) {
    // Reached when the fetch, the preview or the building of its window fails. A failure of Apply
    // is caught in its own worker and leaves the preview open for another try.
    status->setText("Pricing update failed.");
    report(context, "Pricing Update", "");
    return;
  }
  // After 12 applied prices the label reads "Updated 12 model prices." and is left alone; after
  // Cancel or Escape it still begins with "Fetching" and is replaced.
  if (Text::startsWith(status->text(), "Fetching"))
    status->setText("Pricing preview closed without applying.");
}

void MasterConfigWindow::openWebInterface(TerminalContext& context, BrowserOpener opener) {
  TerminalContext* ctx = &context;
  // The opener is moved into the closure, since this method returns before the worker uses it.
  offInputThread(context, [ctx, opener = std::move(opener)] { launchWebInterface(*ctx, opener); });
}

void MasterConfigWindow::launchWebInterface(TerminalContext& context, const BrowserOpener& opener) {
  if (!context.app.isApiServerRunning()) {
    MessageDialog::show(
        context.gui, "Open Web Interface",
        "The API server is not running. Enable it in F10: Master Config > Web Interface Settings.");
    return;
  }
  // Fetched outside the try block so that the failure message can name the address, which the
  // operator can then open by hand.
  const std::string uri = context.app.webInterfaceUri();
  try {
    opener(uri);
  } catch (const std::exception&) {
    report(context, "Open Web Interface", "Unable to open browser at " + uri + ": ");
  }
}

}  // namespace quorvel
