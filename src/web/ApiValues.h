#pragma once
// How the control API reads its inputs and turns the failures a route names into "error"
// members: body members as text, as required text or object, the path segments after a
// prefix, blank texts, and the route-level catch. Stateless; any thread.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/Value.h"
#include "util/Errors.h"

namespace quorvel {

class ControlHost;
class Quorvel;

class ApiValues {
 public:
  /// A string as it stands, any other value as its compact JSON text, a missing member or
  /// null as the empty text.
  static std::string text(const json::Object& body, std::string_view key);
  /// The member, which must be a JSON string; JsonError naming the member otherwise.
  static const std::string& requiredText(const json::Object& body, std::string_view key);
  /// The member, which must be a JSON object; JsonError naming the member otherwise.
  static const json::Object& requiredObject(const json::Object& body, std::string_view key);
  /// The JSON true, or a string "true" in any letter case.
  static bool isTrue(const json::Object& body, std::string_view key);
  /// The parts of `path` after `prefix`, split at "/", empty parts skipped.
  static std::vector<std::string> segments(std::string_view path, std::string_view prefix);
  /// The running bot a "/bot/<id>/..." route key names, with the key's parts after "/bot/"
  /// (the identifier first); none when the key names no running bot. The bot's status goes
  /// into the answer as "bot" first, so after a change it still shows the bot as it was.
  static std::shared_ptr<Quorvel> routeBot(ControlHost& app, std::string_view routeKey,
                                           json::Object& answer, std::vector<std::string>& parts);

  /// Runs `route`; when it raises one of the error kinds `Kinds`, appends the failure to the
  /// process "exceptions.log" through `log` (when given) and sets "error" to its message.
  /// Any other failure escapes. True when the route ended without a handled failure.
  template <typename... Kinds, typename Route>
  static bool handled(json::Object& answer, Route&& route,
                      const std::function<void(const std::exception_ptr&)>& log = {}) {
    try {
      route();
      return true;
    } catch (const Error& e) {
      if (!((dynamic_cast<const Kinds*>(&e) != nullptr) || ...)) throw;
      if (log) log(std::current_exception());
      answer.set("error", std::string(e.what()));
      return false;
    }
  }
};

}  // namespace quorvel
