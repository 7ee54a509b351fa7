#pragma once
// One control API request as the routes see it, and the answer they build: the route key,
// the query parameters (GET) or the parsed body (POST), the answer object and its framing.
// The framing code fills the request, runs the route, then writes the answer. One thread.

#include <map>
#include <optional>
#include <string>

#include "json/Value.h"

namespace quorvel {

struct ApiRequest {
  /// The decoded path after "/quorvel/api" ("/bots/" for "/quorvel/api/bots/").
  std::string routeKey;
  /// GET: every query parameter present, by name (the first value of a repeated name).
  std::map<std::string, std::string> query;
  /// POST: the body object ({} when the body is not one JSON object).
  json::Object body;
};

struct ApiAnswer {
  json::Object object;  // written once, compact, with one line break after it
  std::string contentType = "text/javascript";
  std::optional<std::string> cacheControl;
  int status = 200;

  /// The framing of the routes that answer "application/json" with "no-store".
  void useJsonNoStore() {
    contentType = "application/json";
    cacheControl = "no-store";
  }
};

}  // namespace quorvel
