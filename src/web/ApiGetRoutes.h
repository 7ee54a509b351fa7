#pragma once
// The control API's GET routes: a bot's settings for export, the model list with the
// new-bot defaults, the master summary, the bot list, and one bot with the commands given
// as query parameters. Built per request on the request thread; holds the application.

#include <string_view>

#include "web/ApiExchange.h"

namespace quorvel {

class ControlHost;
class Quorvel;

class ApiGetRoutes {
 public:
  explicit ApiGetRoutes(ControlHost& app) : app_(app) {}

  /// "/bot/" + identifier + "/export/": the live settings whole; 404 for no running bot.
  void exportBot(const ApiRequest& request, ApiAnswer& answer);
  /// "/models/": the global model list, the new-bot options and the built-in tool names.
  void models(const ApiRequest& request, ApiAnswer& answer);
  /// "/master/": whether a key is set, the URL overrides and the pricing status.
  void master(const ApiRequest& request, ApiAnswer& answer);
  /// "/bots/": every running bot's status object by identifier.
  void bots(const ApiRequest& request, ApiAnswer& answer);
  /// "/bot/" + identifier [+ "/" + command]: "bot", then the command's effect and members.
  void bot(const ApiRequest& request, ApiAnswer& answer);

 private:
  struct Command;
  static const Command* findCommand(std::string_view name);

  void preamble(Quorvel& bot, const ApiRequest& request, ApiAnswer& answer);
  void botModels(Quorvel& bot, const ApiRequest& request, ApiAnswer& answer);
  void channel(Quorvel& bot, const ApiRequest& request, ApiAnswer& answer);
  void notes(Quorvel& bot, const ApiRequest& request, ApiAnswer& answer);

  ControlHost& app_;
};

}  // namespace quorvel
