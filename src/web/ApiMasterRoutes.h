#pragma once
// The control API's POST routes that change the system as a whole: "/master/" (the OpenAI
// key, the API URL overrides, the price preview and apply), "/bots/import/" and
// "/bots/add/". Built per request on the request thread; holds the application.

#include "web/ApiExchange.h"

namespace quorvel {

class ControlHost;

class ApiMasterRoutes {
 public:
  explicit ApiMasterRoutes(ControlHost& app) : app_(app) {}

  /// "/master/": runs the body's "action"; its refusals are logged and answered as "error".
  void master(const ApiRequest& request, ApiAnswer& answer);
  /// "/bots/import/": a disabled bot from an exported or hand-written configuration.
  void importBot(const ApiRequest& request, ApiAnswer& answer);
  /// "/bots/add/": a bot from the launch form ("editor" true) or from settings given whole.
  void addBot(const ApiRequest& request, ApiAnswer& answer);

 private:
  void logFailure(const std::exception_ptr& failure);

  ControlHost& app_;
};

}  // namespace quorvel
