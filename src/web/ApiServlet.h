#pragma once
// The framing of the JSON control API around its routes: the route key, the query or the
// JSON body, the password test, the two levels of failure handling and the written answer.
// Knows nothing of sockets. Holds the application; any thread, several at a time.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/Value.h"
#include "web/ApiRoutes.h"

namespace quorvel {

class ControlHost;

class ApiServlet {
 public:
  /// What the framing reads of one request.
  struct Call {
    /// The decoded path after "/quorvel/api"; none when the path ends there.
    std::optional<std::string> routeKey;
    std::string query;                          // raw query text (GET)
    std::optional<std::string> headerPassword;  // the first "X-API-Password" header
    std::string contentType;                    // the request's Content-Type, or ""
    std::string body;                           // the raw body bytes (POST)
  };
  /// The written answer.
  struct Reply {
    int status = 200;
    std::string contentType;  // with its "; charset=UTF-8"
    std::optional<std::string> cacheControl;
    std::string body;  // compact JSON and one line break
  };

  /// A request read and its password tested, before any route runs.
  struct Checked {
    bool post = false;
    json::Object body;                         // POST
    std::map<std::string, std::string> query;  // GET
    bool presented = false;                    // whether any password was presented
    bool authenticated = false;
  };

  explicit ApiServlet(ControlHost& app) : app_(app), routes_(app) {}

  Reply doGet(const Call& call) { return run(call, check(call, false)); }
  Reply doPost(const Call& call) { return run(call, check(call, true)); }
  /// The first half of doGet and doPost: reads the query or the body, tests the password.
  Checked check(const Call& call, bool post);
  /// The second half: the route the request selects (when authenticated) and the answer.
  Reply run(const Call& call, const Checked& checked);
  /// The answer to a request refused before its password is acted on, in the framing of a
  /// wrong password's answer: {"error": text}.
  static Reply refusal(const std::string& text);
  /// Whether the route the request selects waits on the model provider: the model lists
  /// (GET "/models/" and a bot's "models") and the price preview.
  static bool waitsOnProvider(const Call& call, const Checked& checked);

  /// The presented password: the header alone when present, else the body member
  /// "apiPassword" (POST, `body` given) or the query parameter "apiPassword" (GET).
  static std::optional<std::string> presentedPassword(
      const std::optional<std::string>& header, const json::Object* body,
      const std::map<std::string, std::string>* query);
  /// Whether a stored password that is not empty equals the presented one exactly,
  /// compared in constant time.
  static bool isAuthenticated(std::string_view stored,
                              const std::optional<std::string>& presented) noexcept;
  /// The body as one JSON object: decoded with the charset the content type names (UTF-8
  /// when none), line breaks dropped, and {} (the parse failure printed to standard error)
  /// when the text is not one object.
  static json::Object readJSONObjectPOST(std::string_view contentType, std::string_view body);

 private:
  /// The answer as it is written: its status, its JSON body compact on one line.
  static Reply written(ApiAnswer answer);

  ControlHost& app_;
  ApiRoutes routes_;
};

}  // namespace quorvel
