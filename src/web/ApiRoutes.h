#pragma once
// The control API routes behind the framing: each takes the request and fills the answer,
// switching the framing first where its route table says so. Failures the route names are
// turned into "error" members inside; any other failure escapes to the framing's generic
// handling. Holds the application; any request thread, several at a time.

#include "web/ApiExchange.h"

namespace quorvel {

class ControlHost;

class ApiRoutes {
 public:
  explicit ApiRoutes(ControlHost& app) : app_(app) {}

  /// Runs the GET route the key selects (export, models, master, bots, one bot); an
  /// unknown key leaves the answer {}.
  void get(const ApiRequest& request, ApiAnswer& answer);
  /// Runs the POST route the key selects (master, bots/import, bots/add, one bot).
  void post(const ApiRequest& request, ApiAnswer& answer);

 private:
  ControlHost& app_;
};

}  // namespace quorvel
