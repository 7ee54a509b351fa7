/*
 * Carries out the POST requests that change shared settings or create a bot. Each method works
 * inside ApiValues::handled, which turns the listed exception types into an "error" member, passes
 * them to logFailure and reports whether the work finished. master() and importBot() collect their
 * members in a separate object that replaces the answer only on success. addBot() guards just the
 * preparation of the options, so a failed launch escapes to the caller.
 */
#include "web/ApiMasterRoutes.h"

#include <memory>

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "core/BotEditorOptions.h"
#include "core/EditorUpdate.h"
#include "core/MasterSettings.h"
#include "json/Parser.h"
#include "json/SharedObject.h"
#include "model/OpenAIPriceUpdater.h"
#include "model/UsageTracker.h"
#include "util/Errors.h"
#include "web/ApiValues.h"

namespace quorvel {

void ApiMasterRoutes::logFailure(const std::exception_ptr& failure) { app_.logFailure(failure); }

void ApiMasterRoutes::master(const ApiRequest& request, ApiAnswer& answer) {
  const json::Object& body = request.body;
  json::Object result;
  // Only these three exception types become an "error" with their own text; anything else leaves
  // the method and gets the generic handling.
  const bool done = ApiValues::handled<IoError, InvalidArgument, JsonError>(
      answer.object,
      [&] {
        const std::string action = ApiValues::text(body, "action");
        if (action == "save") {
          app_.updateOpenAiKey(ApiValues::requiredText(body, "openAiKey"));
          result.set("hasOpenAiKey", true);
        } else if (action == "saveApiUrls") {
          app_.updateApiUrls(ApiValues::requiredObject(body, "apiUrls"));
          result.set("apiUrls", BotEditorOptions::apiUrls(app_.master().globals()));
        } else if (action == "previewPricing") {
          // Holds this request for as long as the provider takes; nothing else waits on it.
          json::Object proposed = app_.priceUpdater().fetch();
          // The answer carries the preview only; prices are put into use by a separate
          // "applyPricing" request.
          result.set("preview", app_.usage().previewPrices(proposed));
        } else if (action == "applyPricing") {
          // The request names the prices by a token and does not carry them.
          result.set("pricing", app_.usage().applyPrices(ApiValues::requiredText(body, "token")));
        } else {
          // InvalidArgument is in the list above, so an unknown action is answered as an "error"
          // like any other refusal.
          throw InvalidArgument("Invalid master configuration action.");
        }
      },
      [this](const std::exception_ptr& failure) { logFailure(failure); });
  if (done) answer.object = std::move(result);
}

void ApiMasterRoutes::importBot(const ApiRequest& request, ApiAnswer& answer) {
  const json::Object& body = request.body;
  json::Object result;
  const bool done = ApiValues::handled<InvalidArgument, IoError, JsonError>(
      answer.object,
      [&] {
        // Both members are checked before importBot runs, so a request lacking one of them creates
        // nothing.
        const std::string& id = ApiValues::requiredText(body, "id");
        const json::Object& config = ApiValues::requiredObject(body, "botOptions");
        auto bot = app_.importBot(id, config);
        result.set("id", id);
        result.set("bot", bot->views().toJSONObject());
      },
      [this](const std::exception_ptr& failure) { logFailure(failure); });
  if (done) answer.object = std::move(result);
}

void ApiMasterRoutes::addBot(const ApiRequest& request, ApiAnswer& answer) {
  const json::Object& body = request.body;
  // A request without either member is ignored: no error is set and the answer stays {}.
  if (!body.contains("id") || !body.contains("botOptions")) return;
  // Not an object: a generic failure, like every failure of the launch itself.
  const json::Object& sent = ApiValues::requiredObject(body, "botOptions");
  const std::string id = ApiValues::text(body, "id");

  json::Object options;
  // Covers the checks only. Nothing has been launched when one of them fails, so returning early
  // leaves no bot behind.
  const bool prepared = ApiValues::handled<InvalidArgument, ArithmeticError, JsonError>(
      answer.object,
      [&] {
        if (ApiValues::isTrue(body, "editor")) {
          // The launch form's editor state, through the bot editor's own rules.
          json::Object state = json::Parser::parseObject(json::Value(sent).dump());
          // The form calls this text "systemPreamble" while the editor rules read "preamble". The
          // copy is needed because the request is const and gains a member here.
          state.set("preamble", ApiValues::requiredText(sent, "systemPreamble"));
          for (auto& member : EditorUpdate::validate(state))
            if (!member.value.isNull()) options.set(member.key, std::move(member.value));
        } else {
          // Settings given whole are stored as sent, once they pass the rules an imported
          // configuration must pass.
          (void)BotEditorOptions::importedConfig(sent, id);
          options = sent;
        }
      },
      [this](const std::exception_ptr& failure) { logFailure(failure); });
  if (!prepared) return;

  // Outside handled() on purpose of the contract above: exceptions from here reach
  // ApiServlet::run, which answers a fixed text instead of the exception's own.
  auto bot = app_.launchBot(id, std::make_shared<json::SharedObject>(std::move(options)));
  answer.object.set("bot", bot->views().toJSONObject());
}

}  // namespace quorvel
