/*
 * Performs each request by driving a libcurl easy handle through the calling thread's multi handle
 * in a polling loop. While curl_multi_perform runs, the header, body and progress callbacks fill a
 * Transfer on that same thread, so it needs no lock; the loop reads its activity time to enforce
 * the read timeout. When the transfer ends, send turns limits and libcurl codes into the error
 * types or hands out the collected response. Only the connection pool is shared between threads,
 * under its own mutexes.
 */
#include "net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "util/Text.h"

namespace quorvel::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Simultaneous first requests wait here until one of them has finished the process-wide set-up.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

/// The pool of kept-alive connections (with DNS answers and TLS sessions) shared by the
/// requests that keep their connection. Made once and never destroyed.
class ConnectionPool {
 public:
  // The static makes creation happen once even with several threads arriving together. The result
  // is null when libcurl could not create the share; send then leaves the share option unset.
  static CURLSH* handle() {
    static ConnectionPool* pool = new ConnectionPool;
    return pool->share_;
  }

 private:
  ConnectionPool() {
    share_ = curl_share_init();
    if (!share_) return;
    // The lock callbacks and their user pointer must be in place before a request uses the share,
    // because libcurl calls them around its access to the shared data.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // The access mode is ignored, so readers also lock exclusively: the unlock callback is not told
  // which mode was taken.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionPool*>(user)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionPool*>(user)->mutexes_[index(data)].unlock();
  }
  // Lock and unlock both map an unexpected kind to mutex 0, so the pair still matches and stays
  // inside the array.
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* share_ = nullptr;
  std::mutex mutexes_[CURL_LOCK_DATA_LAST];  // one per kind of shared data
};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

/// What the callbacks collect while a transfer runs.
struct Transfer {
  HttpResponse response;
  std::size_t maxBody = 0;
  bool truncate = false;
  bool tooLarge = false;
  // Moved forward by received headers, received body bytes and upload progress; the read timeout
  // is measured from here.
  SteadyClock::time_point lastActivity = SteadyClock::now();
  curl_off_t uploaded = 0;
};

// libcurl passes header lines with their line ending, so " text/html\r\n" becomes "text/html".
std::string trimHeaderValue(std::string_view v) {
  std::size_t b = 0, e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t' || v[e - 1] == '\r' || v[e - 1] == '\n'))
    --e;
  return std::string(v.substr(b, e - b));
}

// The casts matter: std::tolower is undefined for negative char values other than EOF.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

/// Status line "HTTP/1.1 404 Not Found": starts a new response (after 1xx or a redirect).
bool readStatusLine(std::string_view line, HttpResponse& r) {
  if (!Text::startsWith(line, "HTTP/")) return false;
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view rest = line.substr(sp + 1);
  int code = 0;
  std::size_t i = 0;
  for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
    code = code * 10 + (rest[i] - '0');
  // Exactly three digits are required. For "HTTP/2 200\r\n" the code is 200 and the rest trims to
  // an empty reason.
  if (i != 3) return false;
  r.status = code;
  r.reason = i < rest.size() ? trimHeaderValue(rest.substr(i)) : std::string();
  // Dropping what came before leaves the caller with the final response alone, without headers or
  // body of a redirect.
  r.headers.clear();
  r.contentType.reset();
  r.body.clear();
  return true;
}

// libcurl calls this once per complete header line and aborts the transfer unless the full size is
// returned. Lines without a name and colon, such as the blank line ending the headers, are
// therefore accepted and ignored.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->lastActivity = SteadyClock::now();
  std::string_view line(data, n);
  if (readStatusLine(line, t->response)) return n;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string name(line.substr(0, colon));
  std::string value = trimHeaderValue(line.substr(colon + 1));
  // The first Content-Type wins, in agreement with HttpResponse::header.
  if (equalsIgnoreCase(name, "Content-Type") && !t->response.contentType)
    t->response.contentType = value;
  t->response.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->lastActivity = SteadyClock::now();
  // A body that exactly fills the limit passes. With a limit of 10 and 8 bytes held, a block of 5
  // adds 2 and sets truncated, or adds none and sets tooLarge. The stored size never exceeds the
  // limit, so the subtraction below cannot wrap.
  if (t->maxBody != 0 && t->response.body.size() + n > t->maxBody) {
    if (t->truncate) {
      t->response.body.append(data, t->maxBody - t->response.body.size());
      t->response.truncated = true;
    } else {
      t->tooLarge = true;
    }
    return 0;  // aborts the transfer with a write error
  }
  t->response.body.append(data, n);
  return n;
}

// libcurl also calls this when nothing moves, so only a changed upload count is activity. Without
// it a long upload would run into the read timeout.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (ulnow != t->uploaded) {
    t->uploaded = ulnow;
    t->lastActivity = SteadyClock::now();
  }
  return 0;
}

// An address without a scheme is malformed here, since no flag lets libcurl guess one. A scheme
// libcurl knows but this client does not accept gets past parsing and fails at the last check.
void checkUrl(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) throw IoError("out of memory");
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw HttpUrlError("malformed URL");
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
    throw HttpUrlError("malformed URL");
  std::string s = Text::asciiLower(scheme);
  curl_free(scheme);
  if (s != "http" && s != "https") throw HttpUrlError("unsupported URL scheme: " + s);
}

// curl_easy_setopt is variadic and cannot convert its argument, so T must be exactly the type the
// option expects: numbers are passed as 0L, 1L, long or curl_off_t, not int.
template <typename T>
void set(CURL* h, CURLoption option, T value) {
  if (curl_easy_setopt(h, option, value) != CURLE_OK) throw IoError("HTTP client setup failed");
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

std::string failureText(CURLcode code, const char* errorBuffer) {
  std::string detail = errorBuffer;
  return detail.empty() ? std::string(curl_easy_strerror(code)) : detail;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoreCase(key, name)) return value;
  return std::nullopt;
}

void HttpClient::checkUrl(const std::string& url) { net::checkUrl(url); }

HttpResponse HttpClient::send(const HttpRequest& request) {
  globalInit();
  net::checkUrl(request.url);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  // One multi handle per thread, reused request after request (it holds no connection of
  // a request that keeps none: those close with their easy handle).
  thread_local std::unique_ptr<CURLM, MultiDeleter> threadMulti(curl_multi_init());
  std::unique_ptr<CURLM, MultiDeleter>& multi = threadMulti;
  if (!easy || !multi) throw IoError("HTTP client setup failed");
  CURL* h = easy.get();

  Transfer transfer;
  transfer.maxBody = request.maxBodyBytes;
  transfer.truncate = request.truncateBody;
  // Zeroed so that failureText can tell an unwritten buffer and fall back to libcurl's general
  // text for the code.
  char errorBuffer[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  // On failure curl_slist_append leaves the old list intact and still owned. On success it usually
  // returns the same head, so ownership is released first; reset alone would free the list being
  // kept.
  auto addHeader = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
    if (!next) throw IoError("HTTP client setup failed");
    headerList.release();
    headerList.reset(next);
  };
  // libcurl reads "Name:" as an order to remove a header; "Name;" sends it with an empty value.
  for (const auto& [name, value] : request.headers)
    addHeader(value.empty() ? name + ";" : name + ": " + value);
  // Waiting for "100 Continue" only adds a round trip.
  if (!hasHeader(request.headers, "Expect")) addHeader("Expect:");

  set(h, CURLOPT_VERBOSE, 0L);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_ERRORBUFFER, errorBuffer);
  set(h, CURLOPT_URL, request.url.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.keepAlive) {
    if (CURLSH* pool = ConnectionPool::handle()) set(h, CURLOPT_SHARE, pool);
  } else {
    set(h, CURLOPT_FORBID_REUSE, 1L);  // closed when the request ends, kept by no cache
  }
  // GET and POST are set as such so that a followed 301/302/303 turns into a GET.
  static const std::string emptyBody;
  // A pointer is enough because libcurl does not copy CURLOPT_POSTFIELDS: the request's body must
  // stay alive and unchanged until send returns.
  const std::string* body = request.body ? &*request.body : nullptr;
  if (request.method == "GET") {
    set(h, CURLOPT_HTTPGET, 1L);
    body = nullptr;
  } else if (request.method == "HEAD") {
    set(h, CURLOPT_NOBODY, 1L);
    body = nullptr;
  } else {
    // A POST without a body gets the empty one, as libcurl would otherwise ask its read callback
    // for data. Setting the post fields below is what selects POST; other methods replace the
    // method name.
    if (request.method == "POST" && !body)
      body = &emptyBody;
    else if (request.method != "POST")
      set(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (body) {
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    set(h, CURLOPT_POSTFIELDS, body->data());
  }
  set(h, CURLOPT_HTTPHEADER, headerList.get());
  set(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  if (request.followRedirects) {
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_MAXREDIRS, 20L);
  }
  if (request.connectTimeout.count() > 0)
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  set(h, CURLOPT_HEADERFUNCTION, onHeader);
  set(h, CURLOPT_HEADERDATA, &transfer);
  set(h, CURLOPT_WRITEFUNCTION, onBody);
  set(h, CURLOPT_WRITEDATA, &transfer);
  set(h, CURLOPT_NOPROGRESS, 0L);
  set(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  set(h, CURLOPT_XFERINFODATA, &transfer);

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) throw IoError("HTTP client setup failed");
  // Declared last so that it runs first on every exit, exceptions included: the easy handle leaves
  // the multi handle before the header list, the buffers and the handle itself are destroyed.
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{multi.get(), h};

  const auto step = std::chrono::milliseconds(50);
  bool connected = false;
  // Starts as true when there is nothing to report, which also keeps body from being dereferenced
  // when null.
  bool sent = !request.onSent || !body || body->empty();
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
      throw IoError("HTTP transfer failed");
    // Checked before the end of the transfer, so an exchange completed within a single perform
    // call still reports. The flag is set before the callback, which therefore runs at most once.
    if (!sent) {
      curl_off_t uploaded = 0;
      if (curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
          uploaded >= static_cast<curl_off_t>(body->size())) {
        sent = true;
        request.onSent();
      }
    }
    if (running == 0) {
      // A finished transfer leaves a message with its result code; if none is found, the request
      // counts as a receive failure.
      int pending = 0;
      CURLMsg* msg = curl_multi_info_read(multi.get(), &pending);
      result = msg && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_RECV_ERROR;
      break;
    }
    // Reached only while the transfer is running, so an answer completed by the last perform is
    // returned even if the deadline has just passed.
    auto now = SteadyClock::now();
    if (request.deadline && now >= *request.deadline)
      throw HttpTimeoutError("HTTP request deadline passed");
    if (request.readTimeout.count() > 0) {
      if (!connected) {
        // The read timer starts once the connection (with TLS) is up.
        curl_off_t pretransfer = 0;
        if (curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
            pretransfer > 0) {
          connected = true;
          // Connecting does not use up the read timeout: after 15 seconds of connecting, a 20
          // second read timeout still has its full 20 seconds.
          transfer.lastActivity = std::max(transfer.lastActivity, now);
        }
      } else if (now - transfer.lastActivity >= request.readTimeout) {
        throw HttpTimeoutError("Read timed out");
      }
    }
    auto wait = step;
    // With 12 ms left the poll lasts at most 13 ms instead of 50. The extra millisecond makes up
    // for rounding down: 0.4 ms would become 0 and make the loop spin.
    if (request.deadline)
      wait = std::min(
          wait, std::chrono::duration_cast<std::chrono::milliseconds>(*request.deadline - now) +
                    std::chrono::milliseconds(1));
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) !=
        CURLM_OK)
      throw IoError("HTTP transfer failed");
  }

  // Tested before the result code, because the abort in onBody also shows up as a write error and
  // would end as a plain IoError.
  if (transfer.tooLarge)
    throw HttpBodyTooLargeError("HTTP response body exceeds " +
                                std::to_string(request.maxBodyBytes) + " bytes");
  // A write error is the expected end of a truncated body; other failures still count.
  if (transfer.response.truncated && result == CURLE_WRITE_ERROR) result = CURLE_OK;
  if (result == CURLE_OPERATION_TIMEDOUT) throw HttpTimeoutError(failureText(result, errorBuffer));
  if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT)
    throw HttpUrlError(failureText(result, errorBuffer));
  if (result != CURLE_OK) throw IoError(failureText(result, errorBuffer));
  if (transfer.response.status == 0) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    transfer.response.status = static_cast<int>(code);
  }
  // The response is a member, not a local variable, so without std::move it would be copied, body
  // included.
  return std::move(transfer.response);
}

// Like post, keeps the HttpRequest defaults: no deadline, read timeout or body limit, redirects
// followed and the connection not pooled.
HttpResponse HttpClient::get(const std::string& url, HttpHeaders headers) {
  HttpRequest r;
  r.url = url;
  r.headers = std::move(headers);
  return send(r);
}

HttpResponse HttpClient::post(const std::string& url, std::string body, HttpHeaders headers) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return send(r);
}

}  // namespace quorvel::net
