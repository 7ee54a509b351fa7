/*
 * Turns a conversation into a block of word definitions in one round trip: lookup posts the
 * uncommon words as JSON, flattens the reply into one line, parses it as an object and hands it to
 * definitionsText for layout. Nothing is kept between calls, and the empty text stands both for no
 * definitions and for a failed exchange.
 */
#include "bot/DefinitionLookup.h"

#include "core/Helpers.h"
#include "json/Parser.h"
#include "net/HttpClient.h"
#include "util/Text.h"

namespace quorvel {

std::string DefinitionLookup::definitionsText(const json::Object& definitions) {
  if (definitions.empty()) return {};
  std::string out = "\n\nDefinitions Below this line\n";
  for (const auto& [term, value] : definitions) {
    // A null value still lists its term, with an empty definition after the tab.
    std::string definition = value.isNull() ? std::string() : value.textOr();
    out += term;
    out += ":\n\t";
    // A tab follows each line break, so "a\nb" is written as "a\n\tb" and stays indented under its
    // term.
    for (char c : definition) {
      out += c;
      if (c == '\n') out += '\t';
    }
    out += "\n\n";
  }
  return out;
}

std::string DefinitionLookup::lookup(const std::string& server, std::string_view conversation,
                                     Timeouts timeouts) noexcept {
  try {
    net::HttpRequest request;
    request.method = "POST";
    request.url = server;
    request.headers = {{"Content-Type", "application/json"}};
    request.body =
        json::Value(json::Object{{"keywords", Helpers::getUncommonWords(conversation)}}).dump();
    request.connectTimeout = timeouts.connect;
    request.readTimeout = timeouts.read;
    net::HttpResponse response = net::HttpClient::send(request);
    if (response.status >= 400) return {};
    // Line breaks of the body disappear: its lines are joined with nothing between them.
    std::string joined;
    joined.reserve(response.body.size());
    for (char c : Text::sanitizeUtf8(response.body))
      if (c != '\n' && c != '\r') joined += c;
    if (joined.empty()) return {};
    return definitionsText(json::Parser::parseObject(joined));
  } catch (...) {
    return {};
  }
}

}  // namespace quorvel
