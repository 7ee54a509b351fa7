/*
 * Holds one text value per key in a mutex-guarded map and offers compare-and-change steps on it.
 * The test and the change happen under one lock, so when several threads race over an entry, the
 * returned bool tells each whether its own step took effect.
 */
#include "bot/OpRequests.h"

namespace quorvel {

bool OpRequests::putIfAbsent(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  // emplace leaves an existing entry untouched and reports false.
  return entries_.emplace(key, value).second;
}

bool OpRequests::replace(const std::string& key, std::string_view expected,
                         const std::string& value) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second != expected) return false;
  it->second = value;
  return true;
}

bool OpRequests::remove(const std::string& key, std::string_view expected) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second != expected) return false;
  entries_.erase(it);
  return true;
}

void OpRequests::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

std::vector<std::string> OpRequests::removeAll(std::string_view value) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> removed;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second == value) {
      // The key is copied before erase destroys it; erase then gives the next valid position.
      removed.push_back(it->first);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

std::optional<std::string> OpRequests::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // Returns a copy, which stays valid after the lock is released.
  return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void OpRequests::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace quorvel
