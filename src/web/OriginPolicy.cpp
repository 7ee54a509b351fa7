#include "web/OriginPolicy.h"

#include <string>

#include "util/Text.h"

namespace quorvel {
namespace {

struct Authority {
  std::string host;  // lower case; an IPv6 literal keeps its brackets
  std::string port;  // digits without leading zeros, or "" when not given
};

// "host", "host:port", "[v6]" or "[v6]:port"; none for anything else.
std::optional<Authority> authorityOf(std::string_view text) {
  if (text.empty() || text.find_first_of("/?#@\\ \t") != std::string_view::npos)
    return std::nullopt;
  Authority out;
  std::string_view port;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = Text::asciiLower(text.substr(0, close + 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = text.find(':');
    out.host = Text::asciiLower(text.substr(0, colon));
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
    if (out.host.empty()) return std::nullopt;
  }
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  // Leading zeros name the same port.
  const std::size_t first = port.find_first_not_of('0');
  if (first != std::string_view::npos) port = port.substr(first);
  if (port.size() > 5) return std::nullopt;
  if (!port.empty()) out.port = std::to_string(std::stoul(std::string(port)));
  return out;
}

}  // namespace

bool OriginPolicy::allows(std::optional<std::string_view> origin, std::string_view host) {
  if (!origin || *origin == "null") return true;
  const std::string lower = Text::asciiLower(*origin);
  std::string_view rest = lower;
  std::string defaultPort;
  if (Text::startsWith(rest, "http://")) {
    rest.remove_prefix(7);
    defaultPort = "80";
  } else if (Text::startsWith(rest, "https://")) {
    rest.remove_prefix(8);
    defaultPort = "443";
  } else {
    return false;
  }
  const auto page = authorityOf(rest);
  const auto server = authorityOf(Text::trim(host));
  if (!page || !server) return false;
  // A port left out is the default of the page's scheme on both sides.
  return page->host == server->host && (page->port.empty() ? defaultPort : page->port) ==
                                           (server->port.empty() ? defaultPort : server->port);
}

}  // namespace quorvel
