#pragma once
// Which pages may use the control API and the event stream: a request without an "Origin"
// header (not sent by a browser page of another site), the origin "null" (the dashboard
// opened from a file), and a page of this very server, whose scheme is "http" or "https" and
// whose host and port are those of the request's "Host". Everything else is refused, so a page
// of another site cannot drive the server through the visitor's browser. Stateless; any thread.

#include <optional>
#include <string_view>

namespace quorvel {

class OriginPolicy {
 public:
  /// `origin` is the request's "Origin" header (none when absent), `host` its "Host" header.
  static bool allows(std::optional<std::string_view> origin, std::string_view host);
};

}  // namespace quorvel
