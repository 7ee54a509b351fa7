#pragma once
// A proposed price change waiting to be applied: the preview shown to the operator (with its
// token and expiry) and the price table as it was read when the preview was made. Held by
// UsageTracker under its lock.

#include "json/Value.h"

namespace quorvel {

struct PricingPreview {
  /// "source", "changes", "skipped", "modelCount", "expiresAt" (epoch millis) and "token".
  json::Object preview;
  /// The content of "pricing.json" when the preview was made.
  json::Object snapshot;
};

}  // namespace quorvel
