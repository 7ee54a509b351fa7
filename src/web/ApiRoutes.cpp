/*
 * Picks the route for a control API request by testing its key against one of two constant tables,
 * one for GET and one for POST. The first matching entry sets the framing, then runs a route
 * object built for that request alone, which writes into the same ApiAnswer. Exceptions pass
 * straight through to the caller. The tables are only read after start-up, so requests on several
 * threads share them without a lock.
 */
#include "web/ApiRoutes.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "util/Text.h"
#include "web/ApiBotRoutes.h"
#include "web/ApiGetRoutes.h"
#include "web/ApiMasterRoutes.h"

namespace quorvel {

namespace {

// Default leaves the ApiAnswer as constructed: "text/javascript" and no cache header.
enum class Framing { Default, JsonNoStore };

// Holds only function pointers and a flag, so an entry carries no state from one request to the
// next.
struct Route {
  bool (*matches)(std::string_view key);
  Framing framing;
  void (*run)(ControlHost& app, const ApiRequest& request, ApiAnswer& answer);
};

// Every key accepted here also passes isBot, so this entry must stay ahead of it in the GET table;
// otherwise "/bot/x/export/" would be read as a command named "export". It accepts "/bot/export/"
// too, where the two slashes overlap, and exportBot rejects that by length.
bool isExport(std::string_view key) {
  return Text::startsWith(key, "/bot/") && Text::endsWith(key, "/export/");
}
// The slash after "bot" keeps "/bots/" and "/bots/add/" out of this route.
bool isBot(std::string_view key) { return Text::startsWith(key, "/bot/"); }

// In the order they are tested; the first match wins, and an unmatched key answers {}.
const std::array<Route, 5> kGetRoutes{{
    {isExport, Framing::JsonNoStore,
     [](ControlHost& app, const ApiRequest& q, ApiAnswer& a) {
       ApiGetRoutes(app).exportBot(q, a);
     }},
    {[](std::string_view k) { return k == "/models/"; }, Framing::Default,
     [](ControlHost& app, const ApiRequest& q, ApiAnswer& a) { ApiGetRoutes(app).models(q, a); }},
    {[](std::string_view k) { return k == "/master/"; }, Framing::JsonNoStore,
     [](ControlHost& app, const ApiRequest& q, ApiAnswer& a) { ApiGetRoutes(app).master(q, a); }},
    {[](std::string_view k) { return k == "/bots/"; }, Framing::Default,
     [](ControlHost& app, const ApiRequest& q, ApiAnswer& a) { ApiGetRoutes(app).bots(q, a); }},
    {isBot, Framing::Default,
     [](ControlHost& app, const ApiRequest& q, ApiAnswer& a) { ApiGetRoutes(app).bot(q, a); }},
}};

// There is no export entry here, so a POST to "/bot/x/export/" goes to ApiBotRoutes like any other
// bot route.
const std::array<Route, 4> kPostRoutes{{
    {[](std::string_view k) { return k == "/master/"; }, Framing::JsonNoStore,
     [](ControlHost& app, const ApiRequest& q, ApiAnswer& a) {
       ApiMasterRoutes(app).master(q, a);
     }},
    {[](std::string_view k) { return k == "/bots/import/"; }, Framing::JsonNoStore,
     [](ControlHost& app, const ApiRequest& q, ApiAnswer& a) {
       ApiMasterRoutes(app).importBot(q, a);
     }},
    {[](std::string_view k) { return k == "/bots/add/"; }, Framing::Default,
     [](ControlHost& app, const ApiRequest& q, ApiAnswer& a) {
       ApiMasterRoutes(app).addBot(q, a);
     }},
    {isBot, Framing::Default,
     [](ControlHost& app, const ApiRequest& q, ApiAnswer& a) { ApiBotRoutes(app).run(q, a); }},
}};

// N lets the five GET and the four POST entries share one loop.
template <std::size_t N>
void dispatch(const std::array<Route, N>& routes, ControlHost& app, const ApiRequest& request,
              ApiAnswer& answer) {
  // A request for "/quorvel/api" itself has no route key: a generic failure, not a route.
  if (request.routeKey.empty()) throw std::invalid_argument("request without a route key");
  for (const Route& route : routes) {
    if (!route.matches(request.routeKey)) continue;
    // Before the route's own work, so that its failures carry the same framing.
    if (route.framing == Framing::JsonNoStore) answer.useJsonNoStore();
    route.run(app, request, answer);
    return;
  }
}

}  // namespace

void ApiRoutes::get(const ApiRequest& request, ApiAnswer& answer) {
  dispatch(kGetRoutes, app_, request, answer);
}

void ApiRoutes::post(const ApiRequest& request, ApiAnswer& answer) {
  dispatch(kPostRoutes, app_, request, answer);
}

}  // namespace quorvel
