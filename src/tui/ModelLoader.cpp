/*
 * Fetches the available models on a worker and lets the operator pick one. start() reads the boxes
 * and passes copies on, so later typing does not affect a running load. load() fetches without the
 * GUI lock, then takes it to set the status, open the picker and enable the button again. attach()
 * has to come before start(): until then the weak pointers are empty, and a finished load would
 * show nothing.
 */
#include "tui/ModelLoader.h"

#include <algorithm>

#include "bot/ControlHost.h"
#include "json/SharedObject.h"
#include "model/ChatGPT.h"
#include "tui/TerminalContext.h"
#include "tui/TerminalWorkers.h"
#include "tui/toolkit/Toolkit.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {

ModelLoader::ModelLoader(TerminalContext& context, std::shared_ptr<tui::TextBox> modelBox,
                         std::shared_ptr<tui::TextBox> modelsUrlBox)
    : context_(context), modelBox_(std::move(modelBox)), modelsUrlBox_(std::move(modelsUrlBox)) {}

void ModelLoader::attach(const std::shared_ptr<tui::Panel>& panel,
                         const std::shared_ptr<tui::Button>& button,
                         const std::shared_ptr<tui::Label>& status) {
  panel_ = panel;
  button_ = button;
  status_ = status;
}

void ModelLoader::start() {
  json::Object settings;
  const std::string url = modelsUrlBox_->text();
  // A blank box leaves the key out altogether, so the fetch sees no override instead of an empty
  // address.
  if (!Text::isBlank(url)) settings.set("modelsApiUrl", Text::trim(url));
  const std::string current = modelBox_->text();
  if (auto button = button_.lock()) button->setEnabled(false);
  if (auto status = status_.lock())
    status->setText("Loading models... You can keep editing or close this section.");
  // Requires that a shared_ptr owns the loader, otherwise this throws. The copies in the two
  // closures keep the loader alive until the worker is done.
  auto self = shared_from_this();
  const bool started = context_.workers.start(
      "Terminal model loader", [self, settings, current] { self->load(settings, current); },
      [self](std::exception_ptr failure) { self->context_.app.logFailure(failure); });
  // Refused once the terminal shuts down: the section is about to go anyway.
  if (auto button = button_.lock(); button && !started) button->setEnabled(true);
}

void ModelLoader::load(const json::Object& settings, const std::string& current) {
  // Held for the whole load, so a section closed meanwhile still has them to look at.
  auto panel = panel_.lock();
  auto button = button_.lock();
  auto status = status_.lock();
  try {
    json::SharedObject botSettings(settings);
    json::Array models = context_.app.model().fetchModels(botSettings);
    // Taken only after the network call, which would otherwise hold up the screen; it is kept to
    // the end of the try block.
    auto lock = context_.gui.lock();
    if (panel && panel->isShown()) {
      if (models.empty()) {
        if (status)
          status->setText("No models returned. Check the key / endpoint or enter a model ID.");
      } else {
        // A model missing from the reply is appended so the picker can preselect it: with "a" and
        // "b" returned and "c" in the box, the choices are a, b, c.
        if (!Text::isBlank(current) &&
            std::find(models.begin(), models.end(), json::Value(current)) == models.end())
          models.emplace_back(current);
        auto picker = buildPicker(models, current);
        if (status) status->setText("Models loaded.");
        context_.gui.addWindow(picker);
      }
    }
    // Under the same lock as the picker, so nobody sees the picker beside a disabled button.
    if (button) button->setEnabled(true);
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    context_.app.logFailure(failure);
    // Unwinding has already released a lock taken in the try block, so this one cannot block on
    // it.
    auto lock = context_.gui.lock();
    if (panel && panel->isShown() && status)
      status->setText("Unable to load models: " + ErrorText::message(failure));
    if (button) button->setEnabled(true);
  }
}

std::shared_ptr<tui::Window> ModelLoader::buildPicker(const json::Array& models,
                                                      const std::string& current) {
  auto window = std::make_shared<tui::Window>("Select Model");
  window->setPlacement(tui::Placement::Centered);
  auto panel = tui::Panel::vertical();
  std::vector<std::string> items;
  for (const auto& m : models) items.push_back(m.textOr());
  auto combo = panel->add(std::make_shared<tui::ComboBox>(items));
  if (!Text::isBlank(current)) combo->select(current);
  std::weak_ptr<tui::Window> weak = window;
  // A local copy lets the button's action hold just the box; naming the member there would capture
  // the loader's bare this pointer.
  auto modelBox = modelBox_;
  panel->add(std::make_shared<tui::Button>("Use selected model", [weak, combo, modelBox] {
    if (auto item = combo->selectedItem()) modelBox->setText(*item);
    if (auto w = weak.lock()) w->close();
  }));
  auto cancel = [weak] {
    if (auto w = weak.lock()) w->close();
  };
  panel->add(std::make_shared<tui::Button>("Cancel", cancel));
  window->onEscape(cancel);
  window->setContent(panel);
  window->setFocus(combo);
  return window;
}

}  // namespace quorvel
