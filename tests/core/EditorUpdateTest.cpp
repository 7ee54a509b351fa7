/*
 * Checks how EditorUpdate::validate judges the settings object an editor submits. One helper
 * builds a valid update with a single key changed, another turns the result of validation into a
 * string, and a table pairs the two. A second test follows accepted input through to the object
 * that validate returns.
 */
#include <gtest/gtest.h>

#include "bot/Quorvel.h"
#include "core/EditorUpdate.h"
#include "json/Parser.h"
#include "model/JsonPrinting.h"
#include "util/Errors.h"

using namespace quorvel;

namespace {

// A complete, valid editor update with one key replaced (or removed when value is empty).
json::Object update(const char* key = nullptr, const char* value = nullptr) {
  // This baseline has to stay valid by itself, or the refusal cases would fail for reasons other
  // than the key they change.
  json::Object u = json::Parser::parseObject(
      R"({"model":"gpt-4o","preamble":"Be brief.","acceptInvites":true,"greet":false,
          "privateMessages":true,"gptTools":["read_note"],"ignore":[],"aliases":[],"botOps":[]})");
  if (key) {
    if (value)
      u.set(key, json::Parser::parse(value));
    else
      u.erase(key);
  }
  return u;
}

// Folds the three endings into one comparable string: the message of an InvalidArgument, a fixed
// mark for a JsonError, or a mark for acceptance. Other exceptions escape and fail the test.
std::string outcome(const json::Object& u) {
  try {
    EditorUpdate::validate(u);
  } catch (const InvalidArgument& e) {
    return e.what();
  } catch (const JsonError&) {
    return "<json>";
  }
  return "<accepted>";
}

}  // namespace

// A required key that is missing, or a list that is not an array, surfaces as JsonError. A present
// value of the wrong type or form gets a readable message instead, so "gptTools" missing gives
// "<json>" but ["READ_NOTE"] names the unknown tool.
TEST(EditorUpdate, Refusals) {
  struct Case {
    const char* key;
    const char* value;  // nullptr: key missing
    const char* result;
  } cases[] = {
      {"model", nullptr, "<json>"},
      {"model", R"("   ")", "Select a model."},
      {"model", "5", "Select a model."},
      {"preamble", nullptr, "<json>"},
      {"preamble", "null", "System preamble must be text."},
      {"greet", nullptr, "<json>"},
      {"greet", R"("true")", "greet must be true or false."},
      {"privateMessages", "1", "privateMessages must be true or false."},
      {"gptTools", nullptr, "<json>"},
      {"botOps", R"("bob")", "<json>"},
      {"gptTools", R"(["READ_NOTE"])", "Unknown built-in tool: READ_NOTE"},
      {"gptTools", R"(["read note"])",
       "gptTools must contain non-empty names without spaces or commas."},
      {"ignore", R"([" bob"])", "ignore must contain non-empty names without spaces or commas."},
      {"ignore", R"(["a b"])", "ignore must contain non-empty names without spaces or commas."},
      {"ignore", R"(["  "])", "ignore must contain non-empty names without spaces or commas."},
      {"ignore", R"([5])", "ignore must contain non-empty names without spaces or commas."},
      {"botOps", R"(["a,b"])", "botOps must contain non-empty names without spaces or commas."},
      {"aliases", R"(["a,b"])",
       "aliases must contain non-empty aliases without commas or control characters."},
      {"aliases", R"(["a\u0001"])",
       "aliases must contain non-empty aliases without commas or control characters."},
      {"aliases", R"([""])",
       "aliases must contain non-empty aliases without commas or control characters."},
      {"port", "70000", "port must be between 1 and 65535."},
      {"nickname", R"("a b")", "nickname must not contain spaces or commas."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(update(c.key, c.value)), c.result) << c.key;
}

TEST(EditorUpdate, Normalises) {
  // Aliases are trimmed before duplicates are removed, so " big bot " and "big bot" leave one
  // entry. Inner spaces are allowed here, unlike in ignore or botOps.
  json::Object u = update("aliases", R"([" big bot ","big bot"])");
  // Duplicates are compared with case, so "Bob" survives beside "bob".
  u.set("ignore", json::Parser::parse(R"(["bob","bob","Bob"])"));
  u.set("gptTools", json::Array());
  // The model is tested for being blank but passed on untrimmed.
  u.set("model", " gpt-4o ");
  // Neither reconnect nor other appears in the result, whereas port does; preamble comes back
  // under the key systemPreamble.
  u.set("reconnect", true);
  u.set("port", 6697);
  u.set("other", 1);
  json::Object out = EditorUpdate::validate(u);
  EXPECT_EQ(out, json::Parser::parseObject(
                     R"({"model":" gpt-4o ","systemPreamble":"Be brief.","acceptInvites":true,
                         "greet":false,"privateMessages":true,"gptTools":[],
                         "ignore":["bob","Bob"],"aliases":["big bot"],"botOps":[],"port":6697})"));
}
