/*
 * Reduces loosely written tool settings to one shape in a single downward pass. normalize filters
 * the entries, normalizeParams unfolds the accepted ways of listing parameters, and putParam
 * validates each parameter and writes it to the output object. Bad names and entries fall out
 * silently, while a bad parameter object throws through all three levels and so abandons the whole
 * result.
 */
#include "core/ToolUrls.h"

#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {
namespace {

bool isParamName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string asciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A missing key reads as empty text, so callers treat absent and blank settings alike.
std::string textOf(const json::Value* v) { return v ? v->settingText("") : std::string(); }

}  // namespace

void ToolUrls::putParam(json::Object& out, std::string_view rawName,
                        const json::Value& definition) {
  std::string name = Text::trim(rawName);
  // This return comes before the definition is looked at, so a bad name is dropped even when its
  // mode would have thrown.
  if (!isParamName(name)) return;
  std::string description;
  if (definition.isObject()) {
    const json::Object& d = definition.asObject();
    const json::Value* mode = d.find("mode");
    // A missing or non-string mode becomes empty text, which matches neither accepted word and
    // ends in the throw below.
    std::string modeText = mode && mode->isString() ? mode->asString() : std::string();
    if (modeText == "exactly") {
      const json::Value* value = d.find("value");
      if (!value || !value->isString())
        throw InvalidArgument("Exact parameter '" + name + "' needs a string value.");
      // The fixed value is stored as given, untrimmed, unlike a description.
      out.set(name, json::Object{{"mode", "exactly"}, {"value", value->asString()}});
      return;
    }
    if (modeText != "interpret")
      throw InvalidArgument("Parameter '" + name + "' mode must be interpret or exactly.");
    description = textOf(d.find("description"));
  } else {
    description = definition.settingText("");
  }
  description = Text::trim(description);
  // A blank description falls back to the name, so "city" with "  " is stored as "city": "city".
  out.set(name, description.empty() ? name : description);
}

json::Object ToolUrls::normalizeParams(const json::Value& params) {
  json::Object out;
  if (params.isObject()) {
    for (const auto& m : params.asObject()) putParam(out, m.key, m.value);
  } else if (params.isArray()) {
    for (const auto& element : params.asArray()) {
      if (element.isString()) {
        putParam(out, element.asString(), json::Value(""));
      } else if (element.isObject()) {
        const json::Object& o = element.asObject();
        if (const json::Value* name = o.find("name")) {
          // With a mode the whole element is the definition; putParam does not look at its "name"
          // key.
          if (o.contains("mode")) {
            putParam(out, name->settingText(""), element);
          } else {
            putParam(out, name->settingText(""), json::Value(textOf(o.find("description"))));
          }
        } else {
          // Without a "name" key, each key is itself a parameter name, as in {"city": "Town to
          // look up"}.
          for (const auto& m : o) putParam(out, m.key, m.value);
        }
      }
    }
  }
  return out;
}

json::Array ToolUrls::normalize(const json::Value* toolUrls) {
  json::Array out;
  if (!toolUrls || !toolUrls->isArray()) return out;
  for (const auto& element : toolUrls->asArray()) {
    if (!element.isObject()) continue;
    const json::Object& entry = element.asObject();
    std::string purpose = Text::trim(textOf(entry.find("purpose")));
    if (purpose.empty()) continue;
    std::string url = Text::trim(textOf(entry.find("url")));
    if (!Text::startsWith(url, "http://") && !Text::startsWith(url, "https://")) continue;
    json::Object normal{{"purpose", purpose}, {"url", url}};
    if (const json::Value* method = entry.find("method")) {
      std::string m = asciiUpper(Text::trim(method->settingText("")));
      // Another method does not cost the entry its place: "put" becomes "PUT", fails the test, and
      // the entry is kept without a "method" key.
      if (m == "GET" || m == "POST") normal.set("method", m);
    }
    const json::Value* params = entry.find("params");
    // The "params" key is set even when there are none, so every entry returned has it.
    normal.set("params", params ? normalizeParams(*params) : json::Object());
    out.emplace_back(std::move(normal));
  }
  return out;
}

}  // namespace quorvel
