#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web/OriginPolicy.h"

using quorvel::OriginPolicy;

TEST(OriginPolicy, OnlyThisServersOwnPagesAndFilesPass) {
  struct Case {
    std::optional<std::string> origin;
    std::string host;
    bool allowed;
  } cases[] = {
      {std::nullopt, "127.0.0.1:6553", true},  // not a page of another site
      {"null", "127.0.0.1:6553", true},        // the dashboard opened from a file
      {"http://127.0.0.1:6553", "127.0.0.1:6553", true},
      {"HTTP://LocalHost:8080", "localhost:8080", true},  // through a tunnel on another port
      {"http://[::1]:6553", "[::1]:6553", true},
      {"http://example.test", "example.test", true},  // both on the default port
      {"http://example.test:80", "example.test", true},
      {"http://example.test", "example.test:80", true},
      {"https://example.test", "example.test", true},  // behind a proxy that keeps the Host
      {"http://example.test:06553", "example.test:6553", true},
      {"http://evil.test", "127.0.0.1:6553", false},
      {"http://127.0.0.1:6554", "127.0.0.1:6553", false},  // another port is another site
      {"http://127.0.0.1", "127.0.0.1:6553", false},
      {"https://127.0.0.1:6553", "127.0.0.1:443", false},
      {"https://example.test", "example.test:80", false},
      {"http://127.0.0.1.evil.test:6553", "127.0.0.1:6553", false},
      {"http://user@127.0.0.1:6553", "127.0.0.1:6553", false},
      {"http://127.0.0.1:6553/", "127.0.0.1:6553", false},
      {"ws://127.0.0.1:6553", "127.0.0.1:6553", false},
      {"file://", "127.0.0.1:6553", false},
      {"", "127.0.0.1:6553", false},
      {"NULL", "127.0.0.1:6553", false},
      {"http://127.0.0.1:6553", "", false},
      {"http://[::1]", "::1", false},
      {"http://127.0.0.1:x", "127.0.0.1:x", false},
      {"http://127.0.0.1:1000000", "127.0.0.1:1000000", false},
  };
  for (const auto& c : cases) {
    // An absent origin must stay distinct from an empty one: the table allows the first and
    // refuses the second. The view points into the row, which outlives the call.
    const auto origin =
        c.origin ? std::optional<std::string_view>(*c.origin) : std::optional<std::string_view>();
    // Streamed output names the row, since the loop runs on after a mismatch.
    EXPECT_EQ(OriginPolicy::allows(origin, c.host), c.allowed)
        << "Origin " << c.origin.value_or("<none>") << ", Host " << c.host;
  }
}
