#include "web/ApiServlet.h"

#include <exception>
#include <iostream>

#include "bot/ControlHost.h"
#include "core/MasterSettings.h"
#include "json/Parser.h"
#include "json/Writer.h"
#include "util/Errors.h"
#include "util/Text.h"
#include "web/RequestPath.h"
#include "web/SecretCompare.h"

namespace quorvel {
namespace {

// The charset parameter of a content type, lower-cased; "" when it names none.
std::string charsetOf(std::string_view contentType) {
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
    for (unsigned char c : body) out += Text::encode(static_cast<char32_t>(c));
    return out;
  }
  return std::nullopt;
}

void printFailure(const std::exception_ptr& failure) {
  std::cerr << ErrorText::describe(failure) << std::flush;
}

}  // namespace

std::optional<std::string> ApiServlet::presentedPassword(
    const std::optional<std::string>& header, const json::Object* body,
    const std::map<std::string, std::string>* query) {
  if (header) return header;
  if (body) {
    const json::Value* member = body->find("apiPassword");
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
  if (stored.empty() || !presented) return false;
  return SecretCompare::equals(stored, *presented);
}

json::Object ApiServlet::readJSONObjectPOST(std::string_view contentType, std::string_view body) {
  std::string text;
  if (auto decoded = decodeBody(contentType, body)) {
    text.reserve(decoded->size());
    for (char c : *decoded)
      if (c != '\n' && c != '\r') text.push_back(c);
  }
  try {
    return json::Parser::parseObject(text);
  } catch (...) {
    printFailure(std::current_exception());
    return {};
  }
}

template <typename Run>
ApiServlet::Reply ApiServlet::answer(const Call& call, const json::Object* body,
                                     const std::map<std::string, std::string>* query, bool post,
                                     Run&& run) {
  ApiAnswer answer;
  const std::string stored = app_.master().getText("apiPassword", "");
  if (!isAuthenticated(stored, presentedPassword(call.headerPassword, body, query))) {
    answer.object.set("error", "Invalid apiPassword!");
  } else {
    try {
      if (!call.routeKey) throw IllegalState("The request names no control API route.");
      run(*call.routeKey, answer);
    } catch (...) {
      printFailure(std::current_exception());
      if (post) answer.object.set("error", "Unable to complete the bot command.");
    }
  }
  Reply reply;
  reply.status = answer.status;
  reply.contentType = answer.contentType + "; charset=UTF-8";
  reply.cacheControl = answer.cacheControl;
  reply.body = json::Writer::compact(json::Value(std::move(answer.object))) + "\n";
  return reply;
}

ApiServlet::Reply ApiServlet::doGet(const Call& call) {
  const auto query = RequestPath::parameters(call.query);
  return answer(call, nullptr, &query, false, [&](const std::string& key, ApiAnswer& out) {
    ApiRequest request;
    request.routeKey = key;
    request.query = query;
    routes_.get(request, out);
  });
}

ApiServlet::Reply ApiServlet::doPost(const Call& call) {
  const json::Object body = readJSONObjectPOST(call.contentType, call.body);
  return answer(call, &body, nullptr, true, [&](const std::string& key, ApiAnswer& out) {
    ApiRequest request;
    request.routeKey = key;
    request.body = body;
    routes_.post(request, out);
  });
}

}  // namespace quorvel
