#pragma once
// Reads the provider's published standard prices (a Markdown pricing document, plus the page
// of each long-context model for its threshold) into a proposed price table for
// UsageTracker::previewPrices. Writes no file and keeps no state between calls; fetch runs
// on the caller's thread and several may run at once.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "json/Value.h"

namespace quorvel {

class OpenAIPriceUpdater {
 public:
  /// A source of documents by address; failures are IoError.
  class Documents {
   public:
    virtual ~Documents() = default;
    virtual std::string get(const std::string& url) = 0;
  };
  using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

  /// documentationHost: scheme and host of the provider's documentation, without a
  /// trailing slash.
  explicit OpenAIPriceUpdater(std::string documentationHost = defaultHost(),
                              MonotonicClock clock = std::chrono::steady_clock::now);

  /// The proposed table {"currency", "source", "models", "skipped"}; fails with IoError (or
  /// InvalidArgument for an unreadable threshold) within the overall deadline of 90 s.
  json::Object fetch() const;
  /// Parses the pricing document, fetching model pages from `documents` as needed.
  json::Object parse(std::string_view markdown, Documents& documents) const;

  /// One document body: no redirects, 15 s timeouts, at most 1,000,000 bytes, status 200.
  static std::string fetchDocument(const std::string& url);
  /// "$2.50" -> 2.50; any other form fails with IoError "Invalid OpenAI price: <cell>".
  static json::Decimal dollars(std::string_view cell);

  std::string pricingDocumentUrl() const { return host_ + "/api/docs/pricing.md"; }
  std::string modelPageUrl(std::string_view model) const;
  static std::string defaultHost();

 private:
  std::string host_;
  MonotonicClock clock_;
};

}  // namespace quorvel
