/*
 * Keeps the editable bot settings as constant key tables and derives the defaults, the editor
 * view, the update checks and the import checks from them, so a key added to a table takes part in
 * each loop over that table. A view starts from the defaults and takes over stored values, while
 * secrets are reduced to has-flags. An update is checked table by table, and accepted values go
 * into the caller's object, with null meaning removal. An import is laid over the defaults, passed
 * through EditorUpdate, and then reduced again to the keys it brought. The only shared state is
 * the constant tables.
 */
#include "core/BotEditorOptions.h"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <limits>

#include "core/BotIdentifier.h"
#include "core/BuiltinTools.h"
#include "core/ChannelName.h"
#include "core/EditorUpdate.h"
#include "core/JsonNumbers.h"
#include "core/ToolUrls.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {
namespace {

// A boolean setting with two defaults: existing applies when a stored bot lacks the key, fresh
// when a new bot is being set up. A stored bot without "greet" is therefore shown as false,
// whereas a new one starts with true.
struct BoolKey {
  const char* key;
  bool existing;
  bool fresh;
};
constexpr std::array<BoolKey, 7> kBoolKeys = {{{"acceptInvites", false, true},
                                               {"greet", false, true},
                                               {"privateMessages", false, true},
                                               {"greetPublic", false, true},
                                               {"secure", false, false},
                                               {"gptEnabled", true, true},
                                               {"enabled", true, true}}};

// Each key here is trimmed and checked as text by validateAdditional; isNameKey and isUrlKey
// choose the stricter rules, so a new key that needs one of them must also match there.
constexpr std::array<const char*, 8> kTextKeys = {
    "server",       "nickname",         "user",         "realName",
    "operatorName", "definitionServer", "modelsApiUrl", "responsesApiUrl"};

// An integer setting with its two defaults and an inclusive range. With no stored "contextDepth"
// an existing bot shows 5 and a new one 15; both must lie within min and max, because
// importedConfig sends defaults through validation too.
struct IntKey {
  const char* key;
  std::int64_t existing;
  std::int64_t fresh;
  std::int64_t min;
  std::int64_t max;
};
constexpr std::int64_t kIntMax = 2147483647;
constexpr std::array<IntKey, 6> kIntKeys = {{{"port", 6667, 6667, 1, 65535},
                                             {"contextDepth", 5, 15, 0, 255},
                                             {"followUpSeconds", 120, 120, 0, kIntMax},
                                             {"replyCooldownSeconds", 15, 15, 0, kIntMax},
                                             {"openQuestionSeconds", 60, 60, 0, kIntMax},
                                             {"maxToolRounds", 5, 5, 1, kIntMax}}};

// Ties a secret's settings key to the update flag that removes it and the view flag that reports
// it. The secret keys are absent from defaults(), which is what keeps their values out of view().
struct SecretKey {
  const char* key;
  const char* clear;
  const char* has;
};
constexpr std::array<SecretKey, 2> kSecretKeys = {
    {{"password", "clearPassword", "hasPassword"},
     {"operatorPassword", "clearOperatorPassword", "hasOperatorPassword"}}};

// Keys that mark an object as the master settings. Their mere presence makes importedConfig refuse
// it, even with a null value.
constexpr std::array<const char*, 6> kMasterKeys = {"bots",      "openAiKey", "apiPassword",
                                                    "apiServer", "apiPort",   "logPath"};

// These values may hold neither white space nor commas. "realName" is left out, so it may contain
// spaces.
bool isNameKey(std::string_view key) {
  return key == "server" || key == "nickname" || key == "user" || key == "operatorName";
}

bool isUrlKey(std::string_view key) {
  return Text::endsWith(key, "ApiUrl") || key == "definitionServer";
}

// The limit of ten characters keeps the later std::stoll from overflowing: the largest accepted
// text, 9999999999, fits in 64 bits. Signs are refused, and the range of the setting is not
// checked here.
bool isDigits(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// The views refer to string literals, so they stay valid after the returned vector is gone; the
// same holds for the three lists below.
std::vector<std::string_view> BotEditorOptions::textKeys() {
  return {kTextKeys.begin(), kTextKeys.end()};
}

std::vector<std::string_view> BotEditorOptions::numberKeys() {
  std::vector<std::string_view> out;
  for (const auto& i : kIntKeys) out.emplace_back(i.key);
  return out;
}

std::vector<std::string_view> BotEditorOptions::booleanKeys() {
  std::vector<std::string_view> out;
  for (const auto& b : kBoolKeys) out.emplace_back(b.key);
  return out;
}

std::vector<std::string_view> BotEditorOptions::secretKeys() {
  std::vector<std::string_view> out;
  for (const auto& s : kSecretKeys) out.emplace_back(s.key);
  return out;
}

// Looks the flag up in the table instead of building it from the key, and throws for a key that is
// not a listed secret.
std::string BotEditorOptions::clearFlag(std::string_view secretKey) {
  for (const auto& s : kSecretKeys)
    if (secretKey == s.key) return s.clear;
  throw InvalidArgument("Unknown secret key: " + std::string(secretKey));
}

std::string BotEditorOptions::hasFlag(std::string_view secretKey) {
  for (const auto& s : kSecretKeys)
    if (secretKey == s.key) return s.has;
  throw InvalidArgument("Unknown secret key: " + std::string(secretKey));
}

// "nickname" is the only text key with a non-empty default. Secrets, "model" and "preamble" are
// not set here; importedConfig adds the latter two itself.
json::Object BotEditorOptions::defaults(std::string_view nickname, bool newBot) {
  json::Object out;
  for (const auto& b : kBoolKeys) out.set(b.key, newBot ? b.fresh : b.existing);
  for (const char* key : kTextKeys)
    out.set(key, std::string_view(key) == "nickname" ? json::Value(nickname) : json::Value(""));
  for (const auto& i : kIntKeys) out.set(i.key, newBot ? i.fresh : i.existing);
  out.set("ignore", json::Array());
  out.set("aliases", json::Array());
  out.set("botOps", json::Array());
  out.set("gptTools", BuiltinTools::array());
  return out;
}

json::Object BotEditorOptions::view(const json::Object& settings, std::string_view id) {
  json::Object result = defaults(id, false);
  // Walks the default keys rather than the stored ones, so secrets and unknown keys cannot slip
  // into the view. A null counts as unset: {"port": null} is shown as 6667. The has-flags must be
  // added after this loop, or a stored key of the same name could overwrite them.
  for (auto& m : result) {
    const json::Value* v = settings.find(m.key);
    if (v && !v->isNull()) m.value = *v;
  }
  for (const auto& s : kSecretKeys) {
    const json::Value* v = settings.find(s.key);
    result.set(s.has, v && !v->isNull() && !v->textOr().empty());
  }
  return result;
}

json::Object BotEditorOptions::apiUrls(const json::Object& master) {
  json::Object out;
  for (const char* key : {"modelsApiUrl", "responsesApiUrl", "completionsApiUrl"})
    out.set(key, master.getText(key, ""));
  return out;
}

// The control character test comes before the return for empty text and before parsing, so such
// characters get their own message.
void BotEditorOptions::validateUrl(std::string_view key, std::string_view value) {
  const std::string k(key);
  if (Text::containsControl(value))
    throw InvalidArgument(k + " cannot contain control characters.");
  if (value.empty()) return;
  auto parsed = boost::urls::parse_uri_reference(value);
  if (!parsed) throw InvalidArgument("Invalid URL for " + k + ".");
  const auto& url = *parsed;
  bool web = url.has_scheme() && (url.scheme() == "http" || url.scheme() == "https");
  if (!web || !url.has_authority() || url.encoded_host().empty())
    throw InvalidArgument(k + " must be an HTTP or HTTPS URL.");
}

// Values are written to out as soon as they pass, so after an exception out may hold part of the
// update and must not be stored. Keys missing from the update leave out untouched.
void BotEditorOptions::validateAdditional(const json::Object& update, json::Object& out) {
  // Only the type is checked; "reconnect" is not copied to out, so it does not become a setting
  // here.
  if (const json::Value* v = update.find("reconnect"); v && !v->isBool())
    throw InvalidArgument("reconnect must be true or false.");

  for (const auto& b : kBoolKeys) {
    const json::Value* v = update.find(b.key);
    if (!v) continue;
    if (!v->isBool()) throw InvalidArgument(std::string(b.key) + " must be true or false.");
    out.set(b.key, *v);
  }

  for (const char* key : kTextKeys) {
    const json::Value* v = update.find(key);
    if (!v) continue;
    const std::string k(key);
    if (!v->isString()) throw InvalidArgument(k + " must be text.");
    std::string s = Text::trim(v->asString());
    if (Text::containsControl(s)) throw InvalidArgument(k + " cannot contain control characters.");
    if (isNameKey(k) && (Text::containsWhitespace(s) || s.find(',') != std::string::npos))
      throw InvalidArgument(k + " must not contain spaces or commas.");
    // This must run before empty text is turned into null below, otherwise a blank "server" or
    // "nickname" would be accepted as a removal.
    if ((k == "server" || k == "nickname") && s.empty()) throw InvalidArgument("Enter " + k + ".");
    if (isUrlKey(k)) validateUrl(k, s);
    out.set(k, s.empty() ? json::Value() : json::Value(s));
  }

  for (const auto& i : kIntKeys) {
    if (!update.contains(i.key)) continue;
    std::int64_t n = JsonNumbers::integer(update, i.key);
    if (n < i.min || n > i.max)
      throw InvalidArgument(std::string(i.key) + " must be between " + std::to_string(i.min) +
                            " and " + std::to_string(i.max) + ".");
    out.set(i.key, n);
  }

  for (const auto& s : kSecretKeys) {
    const std::string key(s.key), clearKey(s.clear);
    const json::Value* clear = update.find(s.clear);
    if (clear && !clear->isBool()) throw InvalidArgument(clearKey + " must be true or false.");
    const json::Value* secret = update.find(s.key);
    if (secret && !secret->isNull() && !secret->isString())
      throw InvalidArgument(key + " must be text.");
    // Null, empty and missing secrets all end up as empty text, which means no change, so an
    // editor can send a blank field without losing the saved secret. Unlike the text keys, a
    // secret is not trimmed.
    std::string v = secret && secret->isString() ? secret->asString() : std::string();
    if (Text::containsControl(v))
      throw InvalidArgument(key + " cannot contain control characters.");
    bool clearing = clear && clear->asBool();
    // Clearing together with an empty replacement is allowed; only a non-empty one contradicts the
    // flag.
    if (clearing && !v.empty())
      throw InvalidArgument("Choose either replacing or clearing " + key + ".");
    if (clearing)
      out.set(key, json::Value());
    else if (!v.empty())
      out.set(key, v);
  }
}

// Validates a full set of settings but returns only what the import contained. Defaults fill the
// gaps in merged, while result starts as a copy of config, so a missing key stays missing instead
// of being frozen at today's default.
json::Object BotEditorOptions::importedConfig(const json::Object& config, std::string_view id) {
  BotIdentifier::validate(id);
  for (const char* key : kMasterKeys)
    if (config.contains(key))
      throw InvalidArgument("Import a single bot configuration, not master settings (" +
                            std::string(key) + ").");
  if (config.empty()) throw InvalidArgument("The bot configuration is empty.");

  json::Object merged = defaults(id, false);
  merged.set("model", kDefaultModel);
  merged.set("preamble", "");
  for (const auto& m : config) merged.set(m.key, m.value);
  // Integers written as text are accepted: " 6697 " becomes 6697, while "-5" and "6.5" are
  // refused. The conversion must precede the validation, which then sees a number.
  for (const auto& i : kIntKeys) {
    json::Value* v = merged.find(i.key);
    if (!v || !v->isString()) continue;
    std::string digits = Text::trim(v->asString());
    if (!isDigits(digits)) throw InvalidArgument(std::string(i.key) + " must be a whole number.");
    *v = json::Value(static_cast<std::int64_t>(std::stoll(digits)));
  }
  // The stored key "systemPreamble" is validated under the name "preamble". It is set after the
  // copy loop, so it wins if the import holds both.
  if (const json::Value* preamble = config.find("systemPreamble"))
    merged.set("preamble", *preamble);

  json::Object validated = EditorUpdate::validate(merged);
  json::Object result = config;
  // Takes the normalised value for keys the import held and skips those that came from the
  // defaults. A null means removal, so the key is erased rather than stored as null.
  for (const auto& m : validated) {
    if (!config.contains(m.key)) continue;
    if (m.value.isNull())
      result.erase(m.key);
    else
      result.set(m.key, m.value);
  }

  // This key is not in kTextKeys, so validateAdditional does not look at it and it needs its own
  // check.
  if (const json::Value* url = config.find("completionsApiUrl")) {
    if (!url->isString()) throw JsonError("completionsApiUrl must be a string");
    validateUrl("completionsApiUrl", Text::trim(url->asString()));
  }
  if (const json::Value* channels = config.find("channels")) {
    if (!channels->isObject()) throw JsonError("channels must be an object");
    for (const auto& c : channels->asObject()) {
      if (!ChannelName::isValid(c.key)) throw InvalidArgument("Invalid channel name: " + c.key);
      if (!c.value.isObject()) throw JsonError("channels entry " + c.key + " must be an object");
      const json::Object& entry = c.value.asObject();
      if (const json::Value* join = entry.find("join"); join && !join->isBool())
        throw InvalidArgument("Channel join must be true or false.");
      // A channel key may be absent, but if present it must be text; null is refused as well.
      if (const json::Value* key = entry.find("key");
          key && (!key->isString() || Text::containsControl(key->asString())))
        throw InvalidArgument("Channel key must be text without control characters.");
    }
  }
  if (const json::Value* tools = config.find("toolUrls")) {
    if (!tools->isArray()) throw JsonError("toolUrls must be an array");
    // A normalised list shorter than the input means that entries were dropped, so the whole
    // import is refused instead of losing them silently.
    if (ToolUrls::normalize(tools).size() < tools->asArray().size())
      throw InvalidArgument("Invalid URL tool configuration.");
  }
  return result;
}

std::optional<std::int64_t> BotEditorOptions::parseInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // Accumulate towards the negative side, which holds one more value than the positive one.
  std::int64_t value = 0;
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests for overflow before it can happen. With value at -922337203685477580, digit 8 gives a
    // limit of the same number and passes, reaching exactly min; digit 9 gives a limit of
    // -922337203685477579 and is refused.
    if (value < (min + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // 9223372036854775808 without a minus sign arrives here as min, whose negation does not fit in
    // 64 bits.
    if (value == min) return std::nullopt;
    value = -value;
  }
  return value;
}

// Repeats are compared exactly, case included, and the first occurrence keeps its place. "a, b,,a"
// gives a and b; with aliases set, "Big Bot, bb" keeps "Big Bot" whole.
json::Array BotEditorOptions::splitNames(std::string_view text, bool aliases) {
  auto separator = [aliases](char c) {
    return c == ',' || (aliases ? (c == '\r' || c == '\n') : Text::isAsciiSpace(c));
  };
  json::Array out;
  std::vector<std::string> seen;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !separator(text[end])) ++end;
    std::string piece = Text::trim(text.substr(start, end - start));
    if (!piece.empty() && std::find(seen.begin(), seen.end(), piece) == seen.end()) {
      seen.push_back(piece);
      out.emplace_back(piece);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace quorvel
