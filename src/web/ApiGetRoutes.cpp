/*
 * Answers control API reads and carries out the commands sent to one bot by GET. For a single bot,
 * control goes from bot() through ApiValues::routeBot, which finds the bot and splits the path, to
 * findCommand, whose table gives the query parameters a command needs and the function to run.
 * Short commands finish inside the table, longer ones go on to a private method. The class keeps
 * no state besides the application reference, and results go into the caller's ApiAnswer.
 */
#include "web/ApiGetRoutes.h"

#include <array>
#include <initializer_list>
#include <optional>

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "core/BotEditorOptions.h"
#include "core/BuiltinTools.h"
#include "core/MasterSettings.h"
#include "json/Parser.h"
#include "model/ChatGPT.h"
#include "model/UsageTracker.h"
#include "util/Errors.h"
#include "util/Text.h"
#include "web/ApiValues.h"

namespace quorvel {

namespace {

// Both constants carry their slashes, because exportBot cuts the identifier out by their lengths.
constexpr std::string_view kBotPrefix = "/bot/";
constexpr std::string_view kExportSuffix = "/export/";

// Tells a missing parameter (none) from one sent empty (""), a difference that join, preamble and
// notes rely on.
std::optional<std::string> param(const ApiRequest& request, const char* name) {
  auto it = request.query.find(name);
  if (it == request.query.end()) return std::nullopt;
  return it->second;
}

// A name read here must stand in the command's required list, or at() throws std::out_of_range and
// the request ends in the generic failure. The reference points into the request, so it lives as
// long as the request does.
const std::string& value(const ApiRequest& request, const char* name) {
  return request.query.at(name);  // present: the command table checked it
}

}  // namespace

/// One command of "/bot/" + identifier + "/" + command: the query parameters it needs (a
/// command missing one does nothing, like an unknown name) and what it does.
struct ApiGetRoutes::Command {
  std::string_view name;
  std::initializer_list<const char*> required;
  // A plain function pointer, so the table's lambdas cannot capture anything; all they need comes
  // in as arguments.
  void (*run)(ApiGetRoutes& routes, Quorvel& bot, const ApiRequest& request, ApiAnswer& answer);
};

// The table sits inside this member function so that its lambdas may use the private methods and
// app_. It is built once, on the first call, and the returned pointer stays valid because the
// array is static.
const ApiGetRoutes::Command* ApiGetRoutes::findCommand(std::string_view name) {
  using R = ApiGetRoutes;
  static const std::array<Command, 14> commands{{
      {"privmsg",
       {"message", "to"},
       [](R&, Quorvel& bot, const ApiRequest& q, ApiAnswer&) {
         bot.sendPrivateMessage(value(q, "to"), value(q, "message"));
       }},
      {"notice",
       {"message", "to"},
       [](R&, Quorvel& bot, const ApiRequest& q, ApiAnswer&) {
         bot.sendNotice(value(q, "to"), value(q, "message"));
       }},
      {"join",
       {"channel"},
       [](R&, Quorvel& bot, const ApiRequest& q, ApiAnswer&) {
         // A key sent empty is still present and takes the keyed overload; only an absent key
         // takes the other one.
         if (auto key = param(q, "key"))
           bot.joinChannel(value(q, "channel"), key);
         else
           bot.joinChannel(value(q, "channel"));
       }},
      {"part",
       {"channel"},
       [](R&, Quorvel& bot, const ApiRequest& q, ApiAnswer&) {
         bot.partChannel(value(q, "channel"));
       }},
      {"remove",
       {},
       [](R& r, Quorvel& bot, const ApiRequest&, ApiAnswer&) {
         // Passes shared ownership rather than the bare reference; bot() holds its own pointer
         // too, so the object outlives its removal until the command returns.
         r.app_.removeBot(bot.shared_from_this());
       }},
      {"shutdown", {}, [](R&, Quorvel& bot, const ApiRequest&, ApiAnswer&) { bot.shutdown(); }},
      {"reconnect", {}, [](R&, Quorvel& bot, const ApiRequest&, ApiAnswer&) { bot.connect(); }},
      {"preamble",
       {},
       [](R& r, Quorvel& bot, const ApiRequest& q, ApiAnswer& a) { r.preamble(bot, q, a); }},
      {"models",
       {},
       [](R& r, Quorvel& bot, const ApiRequest& q, ApiAnswer& a) { r.botModels(bot, q, a); }},
      {"tools",
       {},
       [](R&, Quorvel& bot, const ApiRequest&, ApiAnswer& a) {
         a.object.set("toolUrls", bot.facade().getToolUrls());
       }},
      {"channel",
       {},
       [](R& r, Quorvel& bot, const ApiRequest& q, ApiAnswer& a) { r.channel(bot, q, a); }},
      {"notes",
       {},
       [](R& r, Quorvel& bot, const ApiRequest& q, ApiAnswer& a) { r.notes(bot, q, a); }},
      {"enable",
       {},
       [](R&, Quorvel& bot, const ApiRequest&, ApiAnswer&) { bot.facade().setEnabled(true); }},
      {"disable",
       {},
       [](R&, Quorvel& bot, const ApiRequest&, ApiAnswer&) { bot.facade().setEnabled(false); }},
  }};
  // Names must match exactly, including case.
  for (const Command& command : commands)
    if (command.name == name) return &command;
  return nullptr;
}

void ApiGetRoutes::exportBot(const ApiRequest& request, ApiAnswer& answer) {
  const std::string& key = request.routeKey;
  // The prefix and suffix can share a slash: "/bot/export/" has 12 characters and passes the
  // route's test, but 5 + 8 = 13 are needed. Without this check the unsigned subtraction below
  // would wrap around.
  if (key.size() < kBotPrefix.size() + kExportSuffix.size())
    throw std::out_of_range("route key too short for an export: " + key);
  // For "/bot/x/export/", 14 characters long, this takes 14 - 5 - 8 = 1 character from position 5,
  // which is "x".
  const std::string id =
      key.substr(kBotPrefix.size(), key.size() - kBotPrefix.size() - kExportSuffix.size());
  auto bot = app_.getBotbyIdentifier(id);
  if (!bot) {
    answer.status = 404;
    answer.object = json::Object{{"error", "Bot not found: " + id}};
    return;
  }
  // Through JSON text and back, like every copy the API hands out.
  answer.object = json::Parser::parseObject(json::Value(bot->settings()->snapshot()).dump());
}

void ApiGetRoutes::models(const ApiRequest&, ApiAnswer& answer) {
  // An empty settings object, so no bot's own settings take part in the listing.
  json::SharedObject globalOnly;
  answer.object.set("models", app_.model().listModels(globalOnly));
  answer.object.set("options", BotEditorOptions::defaults("", true));
  answer.object.set("builtInTools", BuiltinTools::array());
}

void ApiGetRoutes::master(const ApiRequest&, ApiAnswer& answer) {
  json::Object& out = answer.object;
  ApiValues::handled<IoError, InvalidArgument, JsonError>(
      out,
      [&] {
        // Only whether a key is stored goes out, not the key itself; a key of blanks counts as
        // none.
        out.set("hasOpenAiKey", !Text::isBlank(app_.master().getText("openAiKey", "")));
        out.set("apiUrls", BotEditorOptions::apiUrls(app_.master().globals()));
        out.set("pricing", app_.usage().pricingStatus());
      },
      [this](const std::exception_ptr& failure) { app_.logFailure(failure); });
}

void ApiGetRoutes::bots(const ApiRequest&, ApiAnswer& answer) {
  json::Object bots;
  for (const auto& bot : app_.getBots()) bots.set(bot->id(), bot->views().toJSONObject());
  answer.object.set("bots", std::move(bots));
}

void ApiGetRoutes::bot(const ApiRequest& request, ApiAnswer& answer) {
  std::vector<std::string> parts;
  // Also puts "bot" into the answer, so that member shows the state before the command runs.
  auto bot = ApiValues::routeBot(app_, request.routeKey, answer.object, parts);
  // parts[0] is the identifier and parts[1] the command; with the identifier alone, the answer is
  // just "bot".
  if (!bot || parts.size() < 2) return;
  const Command* command = findCommand(parts[1]);
  if (!command) return;
  // Presence is enough here: a parameter sent with an empty value passes and reaches the command.
  for (const char* name : command->required)
    if (!request.query.count(name)) return;
  command->run(*this, *bot, request, answer);
}

void ApiGetRoutes::preamble(Quorvel& bot, const ApiRequest& request, ApiAnswer& answer) {
  // Setting comes before reading, so the answer shows the text now in force. An empty "preamble"
  // parameter is still set, since only its absence skips this step.
  if (auto text = param(request, "preamble")) bot.facade().setPreamble(*text);
  answer.object.set("preamble", bot.facade().getPreamble());
}

void ApiGetRoutes::botModels(Quorvel& bot, const ApiRequest&, ApiAnswer& answer) {
  json::Object& out = answer.object;
  out.set("model", bot.facade().getModel());
  out.set("preamble", bot.facade().getPreamble());
  out.set("models", bot.getAvailableModels());
  out.set("options", bot.facade().getEditorOptions());
  out.set("builtInTools", BuiltinTools::array());
}

void ApiGetRoutes::channel(Quorvel& bot, const ApiRequest& request, ApiAnswer& answer) {
  // Set before the lookup so that an error answer is not cached either; the content type stays the
  // default one.
  answer.cacheControl = "no-store";
  ApiValues::handled<InvalidArgument>(answer.object, [&] {
    // A missing name is checked like a malformed one.
    answer.object.set("channel", bot.views().getChannelView(param(request, "name").value_or("")));
  });
}

void ApiGetRoutes::notes(Quorvel& bot, const ApiRequest& request, ApiAnswer& answer) {
  json::Object& out = answer.object;
  // The list and the requested name go in before the read, so a note that cannot be read still
  // answers with both, next to the error.
  out.set("notes", bot.notes().list());
  auto name = param(request, "name");
  if (!name) return;
  out.set("name", *name);
  ApiValues::handled<InvalidArgument, IoError>(
      out, [&] { out.set("content", bot.notes().read(*name)); });
}

}  // namespace quorvel
