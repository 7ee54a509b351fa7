#pragma once
// Containment of paths the model names inside a bot's folder: resolved canonically
// (symbolic links and "." / ".." segments) and compared component by component. Stateless.

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvel {

class ToolPaths {
 public:
  /// The canonical form of base joined with the relative path when it lies at or below the
  /// canonical base; nothing for an absolute path or one that leads outside.
  static std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& base,
                                                            std::string_view relative);
  /// Whether the canonical `path` equals or lies below the canonical `base`.
  static bool isAtOrBelow(const std::filesystem::path& base, const std::filesystem::path& path);
  /// The canonical form of a path that may not exist (existing part resolved).
  static std::filesystem::path canonical(const std::filesystem::path& path);
};

}  // namespace quorvel
