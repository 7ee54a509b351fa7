/*
 * Turns the bot editor's form into the changes to store and refuses it at the first bad value. The
 * model, the preamble and the booleans are checked in place, the name lists go through one shared
 * routine, and the remaining keys are left to BotEditorOptions. The result grows in a local object
 * that is returned only at the end, so a refused form yields no partial changes.
 */
#include "core/EditorUpdate.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/BotEditorOptions.h"
#include "core/BuiltinTools.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {
namespace {

// Aliases may hold inner spaces, the other lists may not. Repeats are judged after trimming, and
// case counts: the aliases ["Bob", " Bob ", "bob"] give ["Bob", "bob"]. An empty array passes and
// comes back empty.
json::Array names(const json::Object& update, const char* key) {
  const json::Value& value = update.at(key);
  if (!value.isArray()) throw JsonError(std::string(key) + " must be an array");
  const bool aliases = std::string_view(key) == "aliases";
  const bool tools = std::string_view(key) == "gptTools";
  std::vector<std::string> seen;
  json::Array out;
  for (const auto& element : value.asArray()) {
    // The type is tested first because the text checks need a string.
    bool bad = !element.isString();
    if (!bad) {
      const std::string& s = element.asString();
      bad = Text::isBlank(s) || Text::containsControl(s) || s.find(',') != std::string::npos ||
            (!aliases && Text::containsWhitespace(s));
    }
    if (bad) {
      if (aliases)
        throw InvalidArgument(std::string(key) +
                              " must contain non-empty aliases without commas or control "
                              "characters.");
      throw InvalidArgument(std::string(key) +
                            " must contain non-empty names without spaces or commas.");
    }
    std::string name = Text::trim(element.asString());
    if (tools && !BuiltinTools::contains(name))
      throw InvalidArgument("Unknown built-in tool: " + name);
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    out.emplace_back(name);
  }
  return out;
}

}  // namespace

json::Object EditorUpdate::validate(const json::Object& update) {
  const json::Value& model = update.at("model");
  if (!model.isString() || Text::isBlank(model.asString()))
    throw InvalidArgument("Select a model.");
  const json::Value& preamble = update.at("preamble");
  if (!preamble.isString()) throw InvalidArgument("System preamble must be text.");

  // The form's "preamble" is stored under "systemPreamble"; an empty text is accepted.
  json::Object out{{"model", model}, {"systemPreamble", preamble}};
  for (const char* key : {"acceptInvites", "greet", "privateMessages"}) {
    const json::Value& value = update.at(key);
    if (!value.isBool()) throw InvalidArgument(std::string(key) + " must be true or false.");
    out.set(key, value);
  }
  for (const char* key : {"gptTools", "ignore", "aliases", "botOps"})
    out.set(key, names(update, key));
  BotEditorOptions::validateAdditional(update, out);
  return out;
}

}  // namespace quorvel
