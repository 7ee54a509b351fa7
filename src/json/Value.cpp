/*
 * Implements an ordered JSON object as a flat vector of members searched from the front, and a
 * value that is one variant with strict and lenient readers. Lookup by key goes through find,
 * which returns the first match, so the rest relies on a key occurring once. The object's setting
 * getters only locate the member and leave null and conversion to the value's own setting readers.
 * Text output goes to Writer, which reads values back through the typed accessors.
 */
#include "json/Value.h"

#include <algorithm>
#include <unordered_map>

#include "json/Writer.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel::json {

Object::Object() = default;
Object::~Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;

Object Object::fromMembers(std::vector<Member> members) {
  Object out;
  // Maps each kept key to its slot. The views point into the members' own strings, so no key is
  // copied, but a view is good only while its string stays put.
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(members.size());
  // Slots below kept hold the unique keys so far, and kept never exceeds i, so members move only
  // towards the front. For keys a, b, a, c the second a gives its value to slot 0, c moves from
  // slot 3 to slot 2, and kept ends at 3.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto [at, fresh] = seen.emplace(members[i].key, kept);
    if (fresh) {
      // Until the first duplicate both indexes are equal and a member would be moved onto itself.
      // A short string may store its characters inside the string object, so a move changes their
      // address.
      if (kept != i) members[kept] = std::move(members[i]);
      // The view must follow the key to its new place.
      seen.erase(at);
      seen.emplace(members[kept].key, kept);
      ++kept;
    } else {
      members[at->second].value = std::move(members[i].value);
    }
  }
  // Drops the tail, which holds only duplicates and members already moved forward.
  members.resize(kept);
  members.shrink_to_fit();
  out.members_ = std::move(members);
  return out;
}

const Value* Object::find(std::string_view key) const noexcept {
  for (const auto& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

Value* Object::find(std::string_view key) noexcept {
  for (auto& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

const Value& Object::at(std::string_view key) const {
  if (const Value* v = find(key)) return *v;
  throw JsonError("No value for key \"" + std::string(key) + "\"");
}

Value& Object::at(std::string_view key) {
  if (Value* v = find(key)) return *v;
  throw JsonError("No value for key \"" + std::string(key) + "\"");
}

Value& Object::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  // The vector may reallocate here, so pointers and references got earlier from find, at or []
  // must not be used after an insert.
  members_.push_back(Member{std::string(key), Value()});
  return members_.back().value;
}

// The value is a parameter of its own, so it stays intact even when it was copied from a member of
// this object and the insert relocates the members.
void Object::set(std::string_view key, Value value) { (*this)[key] = std::move(value); }

bool Object::erase(std::string_view key) {
  auto it =
      std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; });
  if (it == members_.end()) return false;
  // Later members shift down one place, which keeps the order but invalidates pointers to them.
  members_.erase(it);
  return true;
}

std::vector<std::string> Object::keys() const {
  std::vector<std::string> out;
  out.reserve(members_.size());
  for (const auto& m : members_) out.push_back(m.key);
  return out;
}

std::string Object::getText(std::string_view key, std::string_view fallback) const {
  const Value* v = find(key);
  return v ? v->settingText(fallback) : std::string(fallback);
}

bool Object::getBool(std::string_view key, bool fallback) const {
  const Value* v = find(key);
  return v ? v->settingBool(fallback) : fallback;
}

std::int64_t Object::getInt(std::string_view key, std::int64_t fallback) const {
  const Value* v = find(key);
  return v ? v->settingInt(fallback) : fallback;
}

bool operator==(const Object& a, const Object& b) {
  // Key order does not count. With equal sizes and unique keys it is enough to find each key of a
  // in b; each search is a scan, so the cost grows with the square of the size.
  if (a.size() != b.size()) return false;
  for (const auto& m : a) {
    const Value* other = b.find(m.key);
    if (!other || !(m.value == *other)) return false;
  }
  return true;
}

const char* Value::typeName(Type t) noexcept {
  switch (t) {
    case Type::Null:
      return "null";
    case Type::Boolean:
      return "boolean";
    case Type::Number:
      return "number";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Object:
      return "object";
  }
  return "unknown";
}

namespace {
// Never returns, which lets the typed accessors end on this call without a return statement.
[[noreturn]] void wrongType(Type actual, Type expected) {
  throw JsonError(std::string("JSON value is ") + Value::typeName(actual) + ", not " +
                  Value::typeName(expected));
}
}  // namespace

bool Value::asBool() const {
  if (auto* p = std::get_if<bool>(&data_)) return *p;
  wrongType(type(), Type::Boolean);
}
const Decimal& Value::asNumber() const {
  if (auto* p = std::get_if<Decimal>(&data_)) return *p;
  wrongType(type(), Type::Number);
}
const std::string& Value::asString() const {
  if (auto* p = std::get_if<std::string>(&data_)) return *p;
  wrongType(type(), Type::String);
}
const Array& Value::asArray() const {
  if (auto* p = std::get_if<Array>(&data_)) return *p;
  wrongType(type(), Type::Array);
}
Array& Value::asArray() {
  if (auto* p = std::get_if<Array>(&data_)) return *p;
  wrongType(type(), Type::Array);
}
const Object& Value::asObject() const {
  if (auto* p = std::get_if<Object>(&data_)) return *p;
  wrongType(type(), Type::Object);
}
Object& Value::asObject() {
  if (auto* p = std::get_if<Object>(&data_)) return *p;
  wrongType(type(), Type::Object);
}

std::string Value::textOr() const { return isString() ? asString() : dump(); }

std::string Value::settingText(std::string_view fallback) const {
  if (isNull()) return std::string(fallback);
  return textOr();
}

bool Value::settingBool(bool fallback) const {
  if (isBool()) return asBool();
  if (isString()) {
    // Case is ignored but blanks are not trimmed, unlike in settingInt: "TRUE" gives true, while
    // "true " gives the fallback.
    std::string lower = Text::asciiLower(asString());
    if (lower == "true") return true;
    if (lower == "false") return false;
  }
  return fallback;
}

std::int64_t Value::settingInt(std::int64_t fallback) const {
  // An Error from parsing or from integerPart is swallowed, so control reaches the fallback below,
  // as it does for types that match neither branch.
  try {
    if (isNumber()) return asNumber().integerPart();
    if (isString()) return Decimal::parse(Text::trim(asString())).integerPart();
  } catch (const Error&) {
  }
  return fallback;
}

std::string Value::dump() const { return Writer::compact(*this); }
std::string Value::pretty() const { return Writer::pretty(*this); }

bool operator==(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::Null:
      return true;
    case Type::Boolean:
      return a.asBool() == b.asBool();
    case Type::Number:
      // An Error raised while comparing two decimals counts as unequal instead of leaving the
      // operator.
      try {
        return a.asNumber() == b.asNumber();
      } catch (const Error&) {
        return false;
      }
    case Type::String:
      return a.asString() == b.asString();
    case Type::Array:
      // The vector comparison comes back to this operator for each pair of elements, so it
      // recurses with the nesting; unlike object keys, array order matters.
      return a.asArray() == b.asArray();
    case Type::Object:
      return a.asObject() == b.asObject();
  }
  return false;
}

}  // namespace quorvel::json
