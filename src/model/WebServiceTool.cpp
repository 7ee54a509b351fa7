/*
 * Turns a configured entry and the model's arguments into one HTTP exchange and its text answer.
 * execute has buildRequest prepare the address, body and log line, sends them through HttpClient,
 * then clips the answer and logs the outcome, failed or not. buildRequest fills two parallel
 * objects, one with the real values for the wire and one for the log, so a fixed value reaches the
 * service without reaching the log line.
 */
#include "model/WebServiceTool.h"

#include <unicode/unistr.h>

#include "net/HttpClient.h"
#include "util/Errors.h"
#include "util/Text.h"

namespace quorvel {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Keeps the later lines of an answer indented under their log entry: "a\nb" becomes "a\n    b".
// The first line gets its indent from the caller.
std::string indentBody(const std::string& body) {
  std::string out;
  for (char c : body) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

// name=value pairs joined by "&"; a null value stands for a fixed value hidden in logs.
std::string query(const json::Object& values) {
  std::string q;
  for (const auto& m : values) {
    if (!q.empty()) q += '&';
    q += WebServiceTool::formEncode(m.key) + "=" +
         (m.value.isNull() ? std::string(kRedacted)
                           : WebServiceTool::formEncode(m.value.asString()));
  }
  return q;
}

}  // namespace

// Works on bytes, so a two-byte character gives two escapes: "é" (C3 A9) becomes "%C3%A9", and "a
// b&c" becomes "a+b%26c". The loop variable must stay unsigned, as a negative char would index
// before the start of hex.
std::string WebServiceTool::formEncode(std::string_view text) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '*' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

WebServiceTool::Request WebServiceTool::buildRequest(const json::Object& entry,
                                                     const json::Object& args) {
  const json::Value* paramsValue = entry.find("params");
  static const json::Object noParams;
  const json::Object& params =
      paramsValue && paramsValue->isObject() ? paramsValue->asObject() : noParams;
  Request request;
  request.url = entry.getText("url", "");
  request.method = entry.contains("method") ? entry.getText("method", "")
                   : params.empty()         ? "GET"
                                            : "POST";
  // Both objects get the same keys in the same order, so the log line mirrors what is sent.
  json::Object values, logged;
  for (const auto& p : params) {
    if (p.value.isObject()) {
      values.set(p.key, p.value.asObject().getText("value", ""));
      logged.set(p.key, nullptr);  // the model may read tools.log; fixed values stay private
    } else {
      // An argument the model left out is sent as an empty text instead of being dropped.
      std::string value = args.getText(p.key, "");
      values.set(p.key, value);
      logged.set(p.key, value);
    }
  }
  if (request.method == "GET") {
    // An address that already has a query is extended: "p?x=1" with q=2 gives "p?x=1&q=2".
    std::string logUrl = request.url;
    if (!values.empty()) {
      std::string separator = request.url.find('?') != std::string::npos ? "&" : "?";
      request.url += separator + query(values);
      logUrl += separator + query(logged);
    }
    request.logLine = "GET " + logUrl;
  } else {
    request.body = json::Value(values).dump();
    // query() replaces nulls itself, but dump() would print them as null, so the body's log copy
    // needs this pass.
    for (auto& m : logged)
      if (m.value.isNull()) m.value = kRedacted;
    request.logLine = "POST " + request.url + " body=" + json::Value(logged).dump();
  }
  return request;
}

std::string WebServiceTool::execute(const json::Object& entry, const json::Object& args) const {
  std::string purpose = entry.getText("purpose", "");
  Request request = buildRequest(entry, args);
  net::HttpRequest http;
  http.method = request.method;
  http.url = request.url;
  http.headers = {{"Accept", "application/json, text/plain, */*"}, {"User-Agent", "quorvel"}};
  if (request.body) {
    http.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    http.body = request.body;
  }
  http.connectTimeout = connectTimeout_;
  http.readTimeout = readTimeout_;
  http.followRedirects = true;
  // Enough bytes for one character more than is kept, however the text is encoded.
  http.maxBodyBytes = (kMaxChars + 2) * 4;
  // The cut falls at 32008 bytes and counts as success, where HttpClient would otherwise throw
  // HttpBodyTooLargeError.
  http.truncateBody = true;
  net::HttpResponse response;
  try {
    response = net::HttpClient::send(http);
  } catch (const std::exception& e) {
    // Logged before rethrowing, so a failed call leaves a trace too.
    host_.logAppend("tools.log",
                    "\"" + purpose + "\" " + request.logLine + "\n    -> FAILED: " + e.what());
    throw;
  }
  // The byte limit can split a character, so the text is sanitised before conversion. kMaxChars
  // counts UTF-16 units: a character outside the basic plane uses two.
  icu::UnicodeString units = icu::UnicodeString::fromUTF8(Text::sanitizeUtf8(response.body));
  std::string body;
  if (static_cast<std::size_t>(units.length()) > kMaxChars) {
    units.tempSubString(0, static_cast<int32_t>(kMaxChars)).toUTF8String(body);
    body += "...(truncated)";
  } else {
    units.toUTF8String(body);
  }
  std::string status = "HTTP " + std::to_string(response.status);
  if (!response.reason.empty()) status += " " + response.reason;
  host_.logAppend("tools.log", "\"" + purpose + "\" " + request.logLine + "\n    -> " + status +
                                   " (" + response.contentType.value_or("null") + ")\n    " +
                                   indentBody(body));
  return status + "\n" + body;
}

}  // namespace quorvel
