#pragma once
// The request target of one HTTP request taken apart and canonicalised before any handler
// sees it: the path percent-decoded once with its dot segments resolved, and the raw query.
// Targets that could reach outside the served names are refused. Stateless; any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

class RequestPath {
 public:
  struct Target {
    std::string path;   // decoded, canonical, always starting with "/"
    std::string query;  // raw, without the "?"
  };

  /// Accepts an origin-form target ("/a/b?q") or an absolute one ("http://host:1/a");
  /// an absolute target without a path has the path "/". Refused (none): any other form,
  /// a malformed percent escape, an escaped "/" or NUL, a backslash in any form, decoded
  /// bytes that are not UTF-8, and dot segments that would climb above the root. Doubled
  /// slashes are kept as they are.
  static std::optional<Target> parse(std::string_view target);

  /// The query parameters by name, each with its first value ("+" and escapes decoded,
  /// bad escapes kept as written, bad UTF-8 replaced); a name without "=" has the value "".
  static std::map<std::string, std::string> parameters(std::string_view query);
};

}  // namespace quorvel
