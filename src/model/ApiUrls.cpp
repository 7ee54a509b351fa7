/*
 * Chooses endpoint addresses by falling through settings in order of precedence, where null and
 * blank count differently in the two steps.
 */
#include "model/ApiUrls.h"

#include "model/OpenAIEndpoints.h"
#include "util/Text.h"

namespace quorvel {

namespace {

// The setting as text in the settings-reading sense: null gives none.
std::optional<std::string> settingText(const json::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.textOr();
}

}  // namespace

std::optional<std::string> ApiUrls::resolve(const json::Value* own,
                                            const std::optional<json::Value>& global,
                                            std::optional<std::string> fallback) {
  // A key that is present but null still shadows the global value and gives the fallback. An empty
  // string counts as a value and is returned as it is.
  if (own) {
    auto text = settingText(*own);
    return text ? text : fallback;
  }
  if (global) {
    auto text = settingText(*global);
    return text ? text : fallback;
  }
  return fallback;
}

std::string ApiUrls::responses(const std::optional<std::string>& responsesUrl,
                               const std::optional<std::string>& completionsUrl) {
  if (responsesUrl && !Text::trim(*responsesUrl).empty()) return *responsesUrl;
  // Turns "/v1/chat/completions" into "/v1/responses" and keeps the rest of the address; an
  // address without that path falls to the built-in endpoint.
  if (completionsUrl && completionsUrl->find("/chat/completions") != std::string::npos)
    return Text::replaceAll(*completionsUrl, "/chat/completions", "/responses");
  return std::string(OpenAIEndpoints::responses);
}

}  // namespace quorvel
