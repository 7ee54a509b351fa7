#include "web/ApiServlet.h"

#include <exception>
#include <iostream>

#include "bot/ControlHost.h"
#include "core/MasterSettings.h"
#include "json/Parser.h"
#include "json/Writer.h"
#include "util/Errors.h"
#include "util/Text.h"
#include "web/ApiValues.h"
#include "web/RequestPath.h"
#include "web/SecretCompare.h"

namespace quorvel {
namespace {

// The charset parameter of a content type, lower-cased; "" when it names none.
std::string charsetOf(std::string_view contentType) {
  // For text/json; charset="UTF-8"; x=1 the value goes from "utf-8"; x=1 to "utf-8" in quotes,
  // then to the bare utf-8. Without a semicolon, find gives npos and the whole rest is kept.
  const std::string lower = Text::asciiLower(contentType);
  std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return "";
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = Text::trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

// The body as UTF-8 text; none when its charset is one this server cannot decode.
std::optional<std::string> decodeBody(std::string_view contentType, std::string_view body) {
  const std::string charset = charsetOf(contentType);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return Text::sanitizeUtf8(body);
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" ||
      charset == "ascii") {
    std::string out;
    // Each byte is its own code point in Latin-1: 0xE9 becomes U+00E9, two bytes in UTF-8. The
    // loop variable is unsigned because a plain char may be negative from 0x80 up.
    for (unsigned char c : body) out += Text::encode(static_cast<char32_t>(c));
    return out;
  }
  // The caller then parses an empty text, which is not a JSON object, so the request goes on with
  // {}.
  return std::nullopt;
}

void printFailure(const std::exception_ptr& failure) {
  std::cerr << ErrorText::describe(failure) << std::flush;
}

}  // namespace

std::optional<std::string> ApiServlet::presentedPassword(
    const std::optional<std::string>& header, const json::Object* body,
    const std::map<std::string, std::string>* query) {
  // A header that is present decides alone: if it is empty or wrong, the body and the query are
  // not tried.
  if (header) return header;
  if (body) {
    const json::Value* member = body->find("apiPassword");
    // A null member counts as no password presented, the same as a missing one.
    if (!member || member->isNull()) return std::nullopt;
    return member->textOr();
  }
  if (query) {
    auto it = query->find("apiPassword");
    if (it != query->end()) return it->second;
  }
  return std::nullopt;
}

bool ApiServlet::isAuthenticated(std::string_view stored,
                                 const std::optional<std::string>& presented) noexcept {
  // An empty stored password matches nothing, so until one is set every request is refused, even
  // one that presents an empty password.
  if (stored.empty() || !presented) return false;
  return SecretCompare::equals(stored, *presented);
}

json::Object ApiServlet::readJSONObjectPOST(std::string_view contentType, std::string_view body) {
  std::string text;
  if (auto decoded = decodeBody(contentType, body)) {
    text.reserve(decoded->size());
    // JSON ignores line breaks between tokens, so these change nothing there; a raw break inside a
    // string disappears and the text around it joins up.
    for (char c : *decoded)
      if (c != '\n' && c != '\r') text.push_back(c);
  }
  try {
    return json::Parser::parseObject(text);
  } catch (...) {
    printFailure(std::current_exception());
    // With {} there is no "apiPassword" member, so a POST whose body cannot be parsed passes the
    // test only by its header.
    return {};
  }
}

ApiServlet::Checked ApiServlet::check(const Call& call, bool post) {
  Checked checked;
  checked.post = post;
  if (post)
    checked.body = readJSONObjectPOST(call.contentType, call.body);
  else
    checked.query = RequestPath::parameters(call.query);
  const auto presented = presentedPassword(call.headerPassword, post ? &checked.body : nullptr,
                                           post ? nullptr : &checked.query);
  checked.presented = presented.has_value();
  // A missing setting reads as "" and is therefore refused like an empty one.
  checked.authenticated = isAuthenticated(app_.master().getText("apiPassword", ""), presented);
  return checked;
}

ApiServlet::Reply ApiServlet::run(const Call& call, const Checked& checked) {
  ApiAnswer answer;
  if (!checked.authenticated) {
    answer.object.set("error", "Invalid apiPassword!");
  } else {
    try {
      if (!call.routeKey) throw IllegalState("The request names no control API route.");
      ApiRequest request;
      request.routeKey = *call.routeKey;
      if (checked.post) {
        request.body = checked.body;
        routes_.post(request, answer);
      } else {
        request.query = checked.query;
        routes_.get(request, answer);
      }
    } catch (...) {
      printFailure(std::current_exception());
      if (checked.post) answer.object.set("error", "Unable to complete the bot command.");
    }
  }
  return written(std::move(answer));
}

ApiServlet::Reply ApiServlet::refusal(const std::string& text) {
  ApiAnswer answer;
  answer.object.set("error", text);
  return written(std::move(answer));
}

ApiServlet::Reply ApiServlet::written(ApiAnswer answer) {
  Reply reply;
  reply.status = answer.status;
  reply.contentType = answer.contentType + "; charset=UTF-8";
  reply.cacheControl = answer.cacheControl;
  reply.body = json::Writer::compact(json::Value(std::move(answer.object))) + "\n";
  return reply;
}

bool ApiServlet::waitsOnProvider(const Call& call, const Checked& checked) {
  // A request that failed the password test runs no route, so it never waits.
  if (!call.routeKey || !checked.authenticated) return false;
  const std::string& key = *call.routeKey;
  if (checked.post) {
    // The type is tested before asString, since the body may hold any JSON value under "action".
    const json::Value* action = checked.body.find("action");
    return key == "/master/" && action && action->isString() &&
           action->asString() == "previewPricing";
  }
  if (key == "/models/") return true;
  // The bot's command, as the route reads it: "/bot/" + identifier + "/models".
  const std::vector<std::string> parts = ApiValues::segments(key, "/bot/");
  // Only the second segment counts, and the bot is not looked up, so an identifier with no running
  // bot gives true as well.
  return parts.size() >= 2 && parts[1] == "models";
}

}  // namespace quorvel
