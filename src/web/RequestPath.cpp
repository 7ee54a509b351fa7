/*
 * Splits a request target into a canonical path and a raw query, and decodes query parameters on
 * request. parse drops the fragment and any scheme and authority, cuts at the first "?", then
 * decodes the path before resolving its dot segments, so that escaped dots count as dots. A path
 * fault refuses the whole target, while parameters tolerates bad escapes and keeps them as text.
 */
#include "web/RequestPath.h"

#include <vector>

#include "util/Text.h"

namespace quorvel {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The prefix must be given in lower case, since only `s` is folded.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Text::asciiLower(s.substr(0, prefix.size())) == prefix;
}

// Decodes every escape once; none when an escape is malformed or yields a byte that must
// never reach a lookup.
std::optional<std::string> decodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return std::nullopt;
      const int hi = hexValue(raw[i + 1]);
      const int lo = hexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
      // Checked only for escapes: a decoded "%2F" would otherwise become a separator that the
      // sender had written as data.
      if (c == '/' || c == '\0') return std::nullopt;
    }
    // Runs after decoding, so "%5C" is caught as well as a plain backslash.
    if (c == '\\') return std::nullopt;
    out.push_back(c);
  }
  // Needs the finished text, because one character may span several escapes, as in "%C3%A9".
  if (!Text::isValidUtf8(out)) return std::nullopt;
  return out;
}

// Resolves "." and ".." segments; empty segments stay. None when ".." would leave the root.
std::optional<std::string> removeDotSegments(std::string_view path) {
  // The views point into `path`, which must start with "/" and outlive this call. A final "." or
  // ".." leaves an empty segment to keep the trailing slash: "/a/b/.." drops "b" and gives "/a/".
  std::vector<std::string_view> segments;
  std::string_view rest = path.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == ".") {
      if (last) segments.emplace_back();
    } else if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string out;
  for (const auto& s : segments) {
    out.push_back('/');
    out.append(s);
  }
  return out.empty() ? std::string("/") : out;
}

std::string decodeQueryPart(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 &&
               hexValue(raw[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Repaired only after decoding, since escapes can form or break a multi-byte character.
  return Text::sanitizeUtf8(out);
}

}  // namespace

std::optional<RequestPath::Target> RequestPath::parse(std::string_view target) {
  if (const std::size_t hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!startsWithNoCase(target, scheme)) continue;
    target.remove_prefix(scheme.size());
    const std::size_t end = target.find_first_of("/?");
    if (end == 0) return std::nullopt;  // no authority
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
    if (target.empty() || target.front() == '?') {
      Target t{"/", target.empty() ? std::string() : std::string(target.substr(1))};
      return t;
    }
    break;
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  // Split before decoding, so an escaped "%3F" stays part of the path.
  const std::size_t question = target.find('?');
  const std::string_view rawPath = target.substr(0, question);
  auto decoded = decodePath(rawPath);
  if (!decoded) return std::nullopt;
  auto canonical = removeDotSegments(*decoded);
  if (!canonical) return std::nullopt;
  Target t;
  t.path = std::move(*canonical);
  if (question != std::string_view::npos) t.query = std::string(target.substr(question + 1));
  return t;
}

std::map<std::string, std::string> RequestPath::parameters(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    // Pairs and names are split while still raw, so "%26" and "%3D" are data. Only the first "="
    // divides: "a=b=c" gives "a" the value "b=c".
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      std::string name = decodeQueryPart(pair.substr(0, eq));
      std::string value =
          eq == std::string_view::npos ? std::string() : decodeQueryPart(pair.substr(eq + 1));
      out.emplace(std::move(name), std::move(value));  // the first value of a name stays
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace quorvel
