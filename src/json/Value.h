#pragma once
// The JSON value model of the whole program: null, boolean, exact decimal number, string,
// array and an object that keeps the insertion order of its keys. Plain values with deep
// copies; share one between threads only through SharedObject.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/Decimal.h"

namespace quorvel::json {

class Value;
struct Member;
using Array = std::vector<Value>;

/// A JSON object: members in insertion order; setting an existing key keeps its place.
class Object {
 public:
  // Special members are defined where Member is complete.
  Object();
  ~Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  Object(std::initializer_list<Member> members);
  /// The members in their order, built without a search per key; of duplicate keys the last
  /// value wins, in the first one's place (as `set` one after the other would give).
  static Object fromMembers(std::vector<Member> members);

  bool empty() const noexcept;
  std::size_t size() const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  /// The value under key; throws JsonError naming the key when it is missing.
  const Value& at(std::string_view key) const;
  Value& at(std::string_view key);
  /// The value under key, inserted as null when missing.
  Value& operator[](std::string_view key);
  void set(std::string_view key, Value value);
  bool erase(std::string_view key);
  void clear() noexcept;
  std::vector<std::string> keys() const;

  std::vector<Member>::const_iterator begin() const noexcept;
  std::vector<Member>::const_iterator end() const noexcept;
  std::vector<Member>::iterator begin() noexcept;
  std::vector<Member>::iterator end() noexcept;

  // Reading a setting: a missing key and null give the default (see Value::asSetting*).
  std::string getText(std::string_view key, std::string_view fallback = "") const;
  bool getBool(std::string_view key, bool fallback) const;
  std::int64_t getInt(std::string_view key, std::int64_t fallback) const;

  /// Same keys and equal values under each, numbers by value.
  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

enum class Type { Null, Boolean, Number, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int i) : data_(Decimal(static_cast<std::int64_t>(i))) {}
  Value(long i) : data_(Decimal(static_cast<std::int64_t>(i))) {}
  Value(long long i) : data_(Decimal(static_cast<std::int64_t>(i))) {}
  Value(unsigned i) : data_(Decimal(static_cast<std::int64_t>(i))) {}
  Value(unsigned long i) : data_(Decimal(Decimal::BigInt(i), 0)) {}
  Value(unsigned long long i) : data_(Decimal(Decimal::BigInt(i), 0)) {}
  Value(Decimal d) : data_(std::move(d)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Type type() const noexcept { return static_cast<Type>(data_.index()); }
  bool isNull() const noexcept { return type() == Type::Null; }
  bool isBool() const noexcept { return type() == Type::Boolean; }
  bool isNumber() const noexcept { return type() == Type::Number; }
  bool isString() const noexcept { return type() == Type::String; }
  bool isArray() const noexcept { return type() == Type::Array; }
  bool isObject() const noexcept { return type() == Type::Object; }

  // Typed access; each throws JsonError when the value has another type.
  bool asBool() const;
  const Decimal& asNumber() const;
  const std::string& asString() const;
  const Array& asArray() const;
  Array& asArray();
  const Object& asObject() const;
  Object& asObject();

  /// The string itself for a string, else the compact JSON text ("null" for null).
  std::string textOr() const;

  // Settings reading rules (missing keys are handled by Object::get*):
  /// null gives the default; a string is itself; anything else its JSON text.
  std::string settingText(std::string_view fallback) const;
  /// A boolean is itself; "true"/"false" in any case; anything else the default.
  bool settingBool(bool fallback) const;
  /// A number's integer part, or a string holding a number; anything else the default.
  std::int64_t settingInt(std::int64_t fallback) const;

  /// Compact JSON text.
  std::string dump() const;
  /// JSON text indented by two spaces, followed by one newline.
  std::string pretty() const;

  friend bool operator==(const Value& a, const Value& b);
  static const char* typeName(Type t) noexcept;

 private:
  std::variant<std::nullptr_t, bool, Decimal, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
};

/// A JSON object with a value of any kind built in place: {{"a", 1}, {"b", "x"}}.
inline Object::Object(std::initializer_list<Member> members) {
  for (const auto& m : members) set(m.key, m.value);
}

inline bool Object::empty() const noexcept { return members_.empty(); }
inline std::size_t Object::size() const noexcept { return members_.size(); }
inline void Object::clear() noexcept { members_.clear(); }

inline std::vector<Member>::const_iterator Object::begin() const noexcept {
  return members_.begin();
}
inline std::vector<Member>::const_iterator Object::end() const noexcept { return members_.end(); }
inline std::vector<Member>::iterator Object::begin() noexcept { return members_.begin(); }
inline std::vector<Member>::iterator Object::end() noexcept { return members_.end(); }

}  // namespace quorvel::json
