// libFuzzer target for the request target parser and the query parameter reader: any bytes
// either are refused or give a canonical path that parses again to itself, starts with "/",
// holds no dot segment, no backslash and no NUL of an escape, and is valid UTF-8; every query
// parameter name and value is valid UTF-8. Build: see tests/fuzz/CMakeLists.txt.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/Text.h"
#include "web/RequestPath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvel::RequestPath;
  using quorvel::Text;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto target = RequestPath::parse(input)) {
    const std::string& path = target->path;
    if (path.empty() || path.front() != '/') std::abort();
    if (path.find('\\') != std::string::npos) std::abort();
    // An escape never yields a NUL (a raw one the HTTP parser refuses before this one runs).
    if (path.find('\0') != std::string::npos && input.find('\0') == std::string_view::npos)
      std::abort();
    if (!Text::isValidUtf8(path)) std::abort();
    const std::string segments = path + "/";
    if (segments.find("/./") != std::string::npos || segments.find("/../") != std::string::npos)
      std::abort();
    // A canonical path without escapes, queries or fragments is its own canonical form.
    if (path.find_first_of("%?#") == std::string::npos) {
      auto again = RequestPath::parse(path);
      if (!again || again->path != path) std::abort();
    }
  }
  for (const auto& [name, value] : RequestPath::parameters(input))
    if (!Text::isValidUtf8(name) || !Text::isValidUtf8(value)) std::abort();
  return 0;
}
