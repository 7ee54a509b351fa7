#pragma once
// Calls one operator-configured web service for the model: builds the GET query or POST
// JSON body from the model's arguments and the operator's fixed values, sends it, and
// returns the status line and at most 8000 characters of the answer, writing the exchange
// to the bot's "tools.log" with fixed values hidden. Used on the model worker thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "json/Value.h"
#include "model/ToolHost.h"

namespace quorvel {

class WebServiceTool {
 public:
  static constexpr std::size_t kMaxChars = 8000;

  /// The request for one call of a normalised "toolUrls" entry.
  struct Request {
    std::string method;
    std::string url;
    std::optional<std::string> body;
    std::string logLine;  // "GET url" or "POST url body=...", fixed values as "[redacted]"
  };

  explicit WebServiceTool(ToolHost& host,
                          std::chrono::milliseconds connectTimeout = std::chrono::seconds(10),
                          std::chrono::milliseconds readTimeout = std::chrono::seconds(20))
      : host_(host), connectTimeout_(connectTimeout), readTimeout_(readTimeout) {}

  /// "HTTP " + code [+ " " + reason] + "\n" + the answer; transport failures are raised.
  std::string execute(const json::Object& entry, const json::Object& args) const;

  static Request buildRequest(const json::Object& entry, const json::Object& args);
  /// Form encoding in UTF-8: letters, digits and . - * _ kept, space as "+", other bytes %XX.
  static std::string formEncode(std::string_view text);

 private:
  ToolHost& host_;
  std::chrono::milliseconds connectTimeout_;
  std::chrono::milliseconds readTimeout_;
};

}  // namespace quorvel
