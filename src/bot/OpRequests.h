#pragma once
// The pending self-op request of each channel of one bot ("MODE" or "SAMODE"), keyed by the
// lower-cased channel name. Every transition is one atomic operation. Any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class OpRequests {
 public:
  /// Stores value unless the key has an entry; true when it was stored.
  bool putIfAbsent(const std::string& key, const std::string& value);
  /// Replaces the entry when it holds expected; true when replaced.
  bool replace(const std::string& key, std::string_view expected, const std::string& value);
  /// Removes the entry when it holds expected; true when removed.
  bool remove(const std::string& key, std::string_view expected);
  void remove(const std::string& key);
  /// Removes every entry holding value and returns their keys.
  std::vector<std::string> removeAll(std::string_view value);
  std::optional<std::string> get(const std::string& key) const;
  void clear();

 private:
  mutable std::mutex mutex_;  // guards entries_
  std::map<std::string, std::string> entries_;
};

}  // namespace quorvel
