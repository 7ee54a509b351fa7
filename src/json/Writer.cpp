/*
 * Turns JSON values into text by one recursive walk that appends to a single output string. The
 * walk serves both layouts: a negative indent gives compact text, and 2 gives the indented form.
 * Objects and values call each other for nested content, and both send strings through the same
 * quoting routine. A separate scanner re-indents text that is already compact, following only
 * strings, brackets, commas and colons.
 */
#include "json/Writer.h"

#include <algorithm>

#include "json/Value.h"
#include "util/Text.h"

namespace quorvel::json {
namespace {

void quoteInto(std::string_view raw, std::string& out) {
  std::string sanitized;
  // Views either raw or sanitized, which is why sanitized is declared outside the if: it must
  // outlive the loop below.
  std::string_view text = raw;
  if (!Text::isValidUtf8(raw)) {
    sanitized = Text::sanitizeUtf8(raw);
    text = sanitized;
  }
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Characters that need no escape go in as one run.
    std::size_t run = i;
    while (run < text.size()) {
      // Where char is signed, bytes from 0x80 up would be negative, pass the test c < 0x20 and
      // have multi-byte UTF-8 characters escaped byte by byte.
      unsigned char c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    if (run == text.size()) break;
    // Moves to the character that stopped the run; after its escape is written, the loop's ++i
    // steps past it.
    i = run;
    unsigned char c = static_cast<unsigned char>(text[i]);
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
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out += '"';
}

void newline(std::string& out, int indent, int d) {
  // A negative indent means compact output, so callers need not test for it before asking for a
  // line break.
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(d * indent), ' ');
}

// Declared ahead because writeObject and write call each other.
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
  // Puts the closing brace at the object's own depth, one level above its members. An empty object
  // skips this and stays {}.
  if (!o.empty()) newline(out, indent, depth);
  out += '}';
}

void write(const Value& v, std::string& out, int indent, int depth) {
  // Hides the function of the same name, so the call inside has to be qualified.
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

std::string Writer::indent(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '"': {
        // The string as written, escapes included: nothing inside it is structure.
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        // The scan stops on the closing quote, or at or just past the end when the text breaks off
        // inside a string or after a backslash. The min keeps the range inside the text.
        end = std::min(end + 1, text.size());
        out.append(text.substr(i, end - i));
        i = end - 1;
        break;
      }
      case '{':
      case '[':
        out += c;
        if (i + 1 < text.size() && (text[i + 1] == '}' || text[i + 1] == ']')) {
          out += text[++i];  // an empty object or array stays on its line
        } else {
          // One level deeper for the content: [1,[2]] puts 1 after two spaces and 2 after four,
          // and the closers step back the same way.
          newline(out, 2, ++depth);
        }
        break;
      case '}':
      case ']':
        // A surplus closer must not take depth below zero, because newline converts the product
        // with indent to an unsigned count.
        if (depth > 0) --depth;
        newline(out, 2, depth);
        out += c;
        break;
      case ',':
        out += c;
        newline(out, 2, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void Writer::appendQuoted(std::string& out, std::string_view text) { quoteInto(text, out); }

std::string Writer::quote(std::string_view text) {
  std::string out;
  quoteInto(text, out);
  return out;
}

}  // namespace quorvel::json
