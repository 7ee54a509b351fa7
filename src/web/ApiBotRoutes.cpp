/*
 * Answers the API requests that concern a single bot. run finds the bot and the route name from
 * the route key, findRoute looks the name up in a fixed table, and the route's function acts on
 * the bot and writes to the answer object. Refused input becomes an "error" member of that same
 * object. Routes that change stored values read them back from the bot, so the answer shows what
 * it now holds and not what was sent.
 */
#include "web/ApiBotRoutes.h"

#include <array>
#include <initializer_list>

#include "bot/ControlHost.h"
#include "bot/Quorvel.h"
#include "core/ChannelName.h"
#include "util/Errors.h"
#include "util/Text.h"
#include "web/ApiValues.h"

namespace quorvel {

/// One per-bot route: the body keys it needs (without them it does nothing, like an
/// unknown name) and what it does.
struct ApiBotRoutes::Route {
  std::string_view name;
  // The list does not own its strings' array. The array lasts because the table in findRoute is
  // static and brace-initialised in place.
  std::initializer_list<const char*> required;
  // A plain function pointer, so the table's lambdas cannot capture anything; the routes object
  // comes in as a parameter instead.
  void (*run)(ApiBotRoutes& routes, Quorvel& bot, const json::Object& body, json::Object& out);
};

// The pointer refers to a static table and stays valid; null means an unknown name.
const ApiBotRoutes::Route* ApiBotRoutes::findRoute(std::string_view name) {
  using R = ApiBotRoutes;
  // The size must equal the number of entries: with a larger one, the spare Route would have an
  // empty name and a null function.
  static const std::array<Route, 6> routes{{
      {"settings",
       {},
       [](R& r, Quorvel& bot, const json::Object& b, json::Object& o) { r.settings(bot, b, o); }},
      {"preamble",
       {"preamble"},
       [](R& r, Quorvel& bot, const json::Object& b, json::Object& o) { r.preamble(bot, b, o); }},
      {"model",
       {"model"},
       [](R&, Quorvel& bot, const json::Object& b, json::Object& o) {
         bot.facade().setModel(ApiValues::text(b, "model"));
         o.set("model", bot.facade().getModel());
       }},
      {"tools",
       {},
       [](R& r, Quorvel& bot, const json::Object& b, json::Object& o) { r.tools(bot, b, o); }},
      {"notes",
       {},
       [](R& r, Quorvel& bot, const json::Object& b, json::Object& o) { r.notes(bot, b, o); }},
      {"channels",
       {},
       [](R& r, Quorvel& bot, const json::Object& b, json::Object& o) { r.channels(bot, b, o); }},
  }};
  for (const Route& route : routes)
    if (route.name == name) return &route;
  return nullptr;
}

void ApiBotRoutes::run(const ApiRequest& request, ApiAnswer& answer) {
  std::vector<std::string> parts;
  auto bot = ApiValues::routeBot(app_, request.routeKey, answer.object, parts);
  // The size check must come before parts[1] is read.
  if (!bot || parts.size() < 2) return;
  const Route* route = findRoute(parts[1]);
  if (!route) return;
  // Only the presence of the key is checked here; judging its value is left to the route.
  for (const char* key : route->required)
    if (!request.body.contains(key)) return;
  route->run(*this, *bot, request.body, answer.object);
}

bool ApiBotRoutes::isValidNickname(std::string_view nickname) {
  if (nickname.empty()) return false;
  for (char c : nickname) {
    const auto u = static_cast<unsigned char>(c);
    // The comparison needs the unsigned value: where char is signed, the bytes of "é" (0xC3 0xA9)
    // are negative and would count as control characters.
    if (u < 0x20 || Text::isAsciiSpace(c)) return false;
    switch (c) {
      // These have a meaning of their own in IRC: the comma separates targets, the colon starts a
      // trailing parameter, "!" and "@" divide a sender's prefix, and "#", "&" and "+" begin
      // channel names. "#lobby" is thus refused as a nickname.
      case ',':
      case ':':
      case '!':
      case '@':
      case '#':
      case '&':
      case '+':
        return false;
      default:
        break;
    }
  }
  return true;
}

void ApiBotRoutes::settings(Quorvel& bot, const json::Object& body, json::Object& out) {
  // Results are gathered here and moved to the answer only after every step succeeded. A getter
  // that fails after the update leaves no partial result behind, though the update itself is not
  // undone.
  json::Object added;
  const bool done = ApiValues::handled<InvalidArgument, IoError, JsonError>(
      out,
      [&] {
        bot.facade().updateEditorOptions(body);
        added.set("preamble", bot.facade().getPreamble());
        added.set("model", bot.facade().getModel());
        added.set("options", bot.facade().getEditorOptions());
      },
      [this](const std::exception_ptr& failure) { app_.logFailure(failure); });
  if (!done) return;
  for (auto& member : added) out.set(member.key, std::move(member.value));
}

void ApiBotRoutes::preamble(Quorvel& bot, const json::Object& body, json::Object& out) {
  const bool hasModel = body.contains("model");
  // Checked before anything is changed, so a model of blanks leaves the old preamble in place too.
  // Trimming serves the check only; setModel gets the text as sent.
  if (hasModel && Text::trim(ApiValues::text(body, "model")).empty()) {
    out.set("error", "Select a model.");
    return;
  }
  bot.facade().setPreamble(ApiValues::text(body, "preamble"));
  // Either way the new preamble reaches the configuration.
  if (hasModel)
    bot.facade().setModel(ApiValues::text(body, "model"));
  else
    app_.saveSettings();
  out.set("preamble", bot.facade().getPreamble());
  out.set("model", bot.facade().getModel());
}

void ApiBotRoutes::tools(Quorvel& bot, const json::Object& body, json::Object& out) {
  // The route table requires no key for this route, so that a missing or wrongly typed list gets
  // an error and not a silent return.
  const json::Value* sent = body.find("toolUrls");
  if (!sent || !sent->isArray()) {
    out.set("error", "Missing toolUrls.");
    return;
  }
  bot.facade().setToolUrls(*sent);
  json::Array stored = bot.facade().getToolUrls();
  // Only the counts are compared: three entries sent and two stored give the warning.
  const bool dropped = stored.size() != sent->asArray().size();
  out.set("toolUrls", std::move(stored));
  if (dropped) out.set("warning", "Entries without a purpose or an http(s) URL were not saved.");
}

void ApiBotRoutes::notes(Quorvel& bot, const json::Object& body, json::Object& out) {
  const std::string action = ApiValues::text(body, "action");
  const std::string name = Text::trim(ApiValues::text(body, "name"));
  if (action == "save") {
    // The log line is written only if the save went through; a handled failure skips it.
    if (ApiValues::handled<InvalidArgument, IoError>(
            out, [&] { bot.notes().save(name, ApiValues::text(body, "content")); }))
      bot.logAppend("tools.log", "(DASHBOARD SAVE NOTE) " + name);
  } else if (action == "delete") {
    if (ApiValues::handled<InvalidArgument, IoError>(out, [&] { bot.notes().remove(name); }))
      bot.logAppend("tools.log", "(DASHBOARD DELETE NOTE) " + name);
  } else {
    out.set("error", "Invalid notes action.");
  }
  // The list is sent after errors as well, so the client sees the current notes whatever happened.
  out.set("notes", bot.notes().list());
}

void ApiBotRoutes::channels(Quorvel& bot, const json::Object& body, json::Object& out) {
  const std::string action = ApiValues::text(body, "action");
  const std::string channel = Text::trim(ApiValues::text(body, "channel"));
  // Read for every action but checked only for "op"; "join" and "part" ignore it.
  const std::string nickname = Text::trim(ApiValues::text(body, "nickname"));
  if (action != "join" && action != "part" && action != "op") {
    out.set("error", "Invalid channel action.");
    return;
  }
  if (!ChannelName::isValid(channel)) {
    out.set("error", "Enter a channel name such as #lobby.");
    return;
  }
  // The action, the channel name and the connection are all checked before anything is sent to the
  // channel. A bot that is not connected thus gets none of the three actions.
  if (bot.status() != Quorvel::Status::Connected) {
    out.set("error", "The bot is not connected.");
    return;
  }
  if (action == "join") {
    bot.joinChannel(channel);
  } else if (action == "part") {
    bot.partChannel(channel);
  } else if (!isValidNickname(nickname)) {
    // The order of this chain matters: giveOp runs only for a valid nickname in a channel where
    // the bot is an operator, so its false can be reported as the nickname not being there.
    out.set("error", "Enter a valid nickname.");
  } else if (!bot.botIsOp(channel)) {
    out.set("error", bot.settings()->getText("nickname", bot.id()) + " is not an operator in " +
                         channel + ".");
  } else if (!bot.giveOp(channel, nickname)) {
    out.set("error", nickname + " is not in " + channel + ".");
  } else {
    bot.logAppend("tools.log", "(DASHBOARD SET OPERATOR) " + nickname + " in " + channel);
  }
}

}  // namespace quorvel
