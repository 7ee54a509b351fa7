#pragma once
// Blocking HTTP and HTTPS requests on libcurl, one request per call. Safe to call from any
// thread at once; each call uses its own handles and blocks its caller. Requests that ask
// for it share one pool of kept-alive connections (guarded by libcurl's share locks).

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/Errors.h"

namespace quorvel::net {

/// An address that does not parse or is not http or https.
class HttpUrlError : public IoError {
 public:
  using IoError::IoError;
  const char* kind() const noexcept override { return "MalformedURLException"; }
};

/// A request or a response timed out (connect, read inactivity or the overall deadline).
class HttpTimeoutError : public IoError {
 public:
  using IoError::IoError;
  const char* kind() const noexcept override { return "SocketTimeoutException"; }
};

/// The response body grew beyond `HttpRequest::maxBodyBytes`.
class HttpBodyTooLargeError : public IoError {
 public:
  using IoError::IoError;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  /// "GET", "POST", "PUT", "DELETE", "PATCH"...
  std::string method = "GET";
  /// An absolute http:// or https:// address; anything else fails before any traffic.
  std::string url;
  /// Sent as given. Never written to any error message or log by this layer.
  HttpHeaders headers;
  /// The request body; sent (even when empty) when present.
  std::optional<std::string> body;
  /// Time allowed to establish the connection (0: the library's own limit).
  std::chrono::milliseconds connectTimeout{0};
  /// Longest wait for the next bytes once connected (0: no limit).
  std::chrono::milliseconds readTimeout{0};
  /// Absolute time after which the whole request fails.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  /// Follows redirects (http and https targets only, at most 20) when set; otherwise the
  /// redirect response itself is returned.
  bool followRedirects = true;
  /// Largest accepted body in bytes (0: no limit); a longer body fails with
  /// HttpBodyTooLargeError as soon as it is exceeded.
  std::size_t maxBodyBytes = 0;
  /// With `maxBodyBytes`: a longer body ends the transfer with its first `maxBodyBytes`
  /// bytes kept and `HttpResponse::truncated` set, instead of failing.
  bool truncateBody = false;
  /// Takes the connection from, and leaves it in, a process-wide pool of kept-alive
  /// connections, so the next request to the same server skips the connect (and TLS).
  bool keepAlive = false;
  /// With a non-empty body: called once on the sending thread as soon as the whole request
  /// has been handed to the connection, while its answer is awaited. Not called for a request
  /// that fails before that. What it throws ends the request.
  std::function<void()> onSent;
};

struct HttpResponse {
  int status = 0;
  /// The reason phrase of the status line ("Not Found"); empty when the server sent none.
  std::string reason;
  /// The Content-Type header value, when the response has one.
  std::optional<std::string> contentType;
  /// The headers of the final response, names as sent.
  HttpHeaders headers;
  /// The body as received, also for statuses of 400 and above.
  std::string body;
  /// The body was cut at `HttpRequest::maxBodyBytes` (only with `truncateBody`).
  bool truncated = false;

  /// The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  /// Performs the request. Every status is returned as a response; failures to connect,
  /// send or read are IoError (HttpUrlError, HttpTimeoutError, HttpBodyTooLargeError for
  /// those cases). Error messages name the failure and never the request's headers.
  static HttpResponse send(const HttpRequest& request);
  /// Fails with HttpUrlError, before any traffic, when the address does not parse or is not
  /// http or https.
  static void checkUrl(const std::string& url);

  static HttpResponse get(const std::string& url, HttpHeaders headers = {});
  static HttpResponse post(const std::string& url, std::string body, HttpHeaders headers = {});
};

}  // namespace quorvel::net
