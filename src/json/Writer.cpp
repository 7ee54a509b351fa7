#include "json/Writer.h"

#include "json/Value.h"
#include "util/Text.h"

namespace quorvel::json {
namespace {

void quoteInto(std::string_view raw, std::string& out) {
  std::string sanitized;
  std::string_view text = raw;
  if (!Text::isValidUtf8(raw)) {
    sanitized = Text::sanitizeUtf8(raw);
    text = sanitized;
  }
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void newline(std::string& out, int indent, int d) {
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(d * indent), ' ');
}

void write(const Value& v, std::string& out, int indent, int depth);

void writeObject(const Object& o, std::string& out, int indent, int depth) {
  out += '{';
  bool first = true;
  for (const auto& m : o) {
    if (!first) out += ',';
    first = false;
    newline(out, indent, depth + 1);
    quoteInto(m.key, out);
    out += indent < 0 ? ":" : ": ";
    write(m.value, out, indent, depth + 1);
  }
  if (!o.empty()) newline(out, indent, depth);
  out += '}';
}

void write(const Value& v, std::string& out, int indent, int depth) {
  auto newline = [&](int d) { quorvel::json::newline(out, indent, d); };
  switch (v.type()) {
    case Type::Null:
      out += "null";
      break;
    case Type::Boolean:
      out += v.asBool() ? "true" : "false";
      break;
    case Type::Number:
      out += v.asNumber().toString();
      break;
    case Type::String:
      quoteInto(v.asString(), out);
      break;
    case Type::Array: {
      const Array& a = v.asArray();
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ',';
        newline(depth + 1);
        write(a[i], out, indent, depth + 1);
      }
      if (!a.empty()) newline(depth);
      out += ']';
      break;
    }
    case Type::Object:
      writeObject(v.asObject(), out, indent, depth);
      break;
  }
}

}  // namespace

std::string Writer::compact(const Value& value) {
  std::string out;
  write(value, out, -1, 0);
  return out;
}

std::string Writer::pretty(const Value& value) {
  std::string out;
  write(value, out, 2, 0);
  out += '\n';
  return out;
}

std::string Writer::compact(const Object& object) {
  std::string out;
  writeObject(object, out, -1, 0);
  return out;
}

std::string Writer::pretty(const Object& object) {
  std::string out;
  writeObject(object, out, 2, 0);
  out += '\n';
  return out;
}

void Writer::appendQuoted(std::string& out, std::string_view text) { quoteInto(text, out); }

std::string Writer::quote(std::string_view text) {
  std::string out;
  quoteInto(text, out);
  return out;
}

}  // namespace quorvel::json
