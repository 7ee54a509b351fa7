#include "irc/LineFramer.h"

#include "util/Text.h"

namespace quorvel::irc {

void LineFramer::feed(std::string_view bytes, std::vector<std::string>& out) {
  for (char c : bytes) {
    if (c == '\n') {
      if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
      if (!partial_.empty()) out.push_back(Text::sanitizeUtf8(partial_));
      partial_.clear();
      discarding_ = false;
      continue;
    }
    if (c == '\0' || discarding_) continue;
    if (partial_.size() >= maxLine_) {
      // Keep the line up to the limit; the rest of it up to the next LF is dropped.
      discarding_ = true;
      ++truncated_;
      continue;
    }
    partial_ += c;
  }
}

void LineFramer::reset() {
  partial_.clear();
  discarding_ = false;
}

}  // namespace quorvel::irc
