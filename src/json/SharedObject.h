#pragma once
// A JSON object that several threads share (a bot's live settings): every read and change
// runs under the object's own mutex, and copies are deep. Owned by whoever holds it.

#include <functional>
#include <mutex>
#include <utility>

#include "json/Value.h"

namespace quorvel::json {

class SharedObject {
 public:
  SharedObject() = default;
  explicit SharedObject(Object initial) : object_(std::move(initial)) {}
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;

  /// A deep copy taken under the lock.
  Object snapshot() const {
    std::lock_guard lock(mutex_);
    return object_;
  }
  /// Replaces the whole object.
  void replace(Object next) {
    std::lock_guard lock(mutex_);
    object_ = std::move(next);
  }
  /// Runs fn with the object under the lock and returns its result.
  template <typename F>
  auto read(F&& fn) const -> decltype(fn(std::declval<const Object&>())) {
    std::lock_guard lock(mutex_);
    return fn(static_cast<const Object&>(object_));
  }
  template <typename F>
  auto update(F&& fn) -> decltype(fn(std::declval<Object&>())) {
    std::lock_guard lock(mutex_);
    return fn(object_);
  }

  std::string getText(std::string_view key, std::string_view fallback = "") const {
    return read([&](const Object& o) { return o.getText(key, fallback); });
  }
  bool getBool(std::string_view key, bool fallback) const {
    return read([&](const Object& o) { return o.getBool(key, fallback); });
  }
  std::int64_t getInt(std::string_view key, std::int64_t fallback) const {
    return read([&](const Object& o) { return o.getInt(key, fallback); });
  }
  std::optional<Value> get(std::string_view key) const {
    return read([&](const Object& o) -> std::optional<Value> {
      const Value* v = o.find(key);
      return v ? std::optional<Value>(*v) : std::nullopt;
    });
  }
  void set(std::string_view key, Value value) {
    update([&](Object& o) { o.set(key, std::move(value)); });
  }
  bool erase(std::string_view key) {
    return update([&](Object& o) { return o.erase(key); });
  }

 private:
  mutable std::mutex mutex_;  // guards object_
  Object object_;
};

}  // namespace quorvel::json
