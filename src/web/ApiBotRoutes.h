#pragma once
// The control API's per-bot POST routes, "/bot/" + identifier + "/" + route: the editor
// settings as a whole, the standing instructions and model, the model alone, the
// web-service tools, the notes and the channels. Built per request on the request thread;
// holds the application.

#include <string_view>

#include "web/ApiExchange.h"

namespace quorvel {

class ControlHost;
class Quorvel;

class ApiBotRoutes {
 public:
  explicit ApiBotRoutes(ControlHost& app) : app_(app) {}

  /// Answers "bot" (as it was before the change) and the route's members; {} when the path
  /// names no running bot.
  void run(const ApiRequest& request, ApiAnswer& answer);

  /// Whether the whole text is a nickname the operator command accepts.
  static bool isValidNickname(std::string_view nickname);

 private:
  struct Route;
  static const Route* findRoute(std::string_view name);

  void settings(Quorvel& bot, const json::Object& body, json::Object& out);
  void preamble(Quorvel& bot, const json::Object& body, json::Object& out);
  void tools(Quorvel& bot, const json::Object& body, json::Object& out);
  void notes(Quorvel& bot, const json::Object& body, json::Object& out);
  void channels(Quorvel& bot, const json::Object& body, json::Object& out);

  ControlHost& app_;
};

}  // namespace quorvel
