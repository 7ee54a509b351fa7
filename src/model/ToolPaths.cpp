/*
 * Joins a relative name to a base folder and accepts it only if the canonical result is still
 * inside.
 */
#include "model/ToolPaths.h"

namespace quorvel {

namespace fs = std::filesystem;

fs::path ToolPaths::canonical(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::weakly_canonical(path, ec);
  if (ec) return fs::absolute(path).lexically_normal();
  return result;
}

bool ToolPaths::isAtOrBelow(const fs::path& base, const fs::path& path) {
  auto b = base.begin(), p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // trailing separator
    // Whole components are compared, so /logs2 is not below /logs.
    if (p == path.end() || *b != *p) return false;
  }
  return true;
}

std::optional<fs::path> ToolPaths::resolveInside(const fs::path& base, std::string_view relative) {
  fs::path rel{std::string(relative)};
  // Joining an absolute path would discard the base, so such paths are refused beforehand.
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  fs::path canonicalBase = canonical(base);
  fs::path resolved = canonical(canonicalBase / rel);
  if (!isAtOrBelow(canonicalBase, resolved)) return std::nullopt;
  return resolved;
}

}  // namespace quorvel
