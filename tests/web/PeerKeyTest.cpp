#include <gtest/gtest.h>

#include "web/PeerKey.h"

using quorvel::PeerKey;

TEST(PeerKey, IPv4AsItIsIPv6ByItsSlash64) {
  struct Case {
    const char* address;
    const char* key;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"127.0.0.2", "127.0.0.2"},  // every loopback address a peer of its own
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"2001:db8::", "2001:db8::/64"},
      {"::1", "::1"},
      {"fe80::1", "fe80::1"},  // the link-local /64 is every neighbour's
      {"fe80::2", "fe80::2"},
      {"", ""},  // no address known: one key for all such
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(PeerKey::of(c.address), c.key) << c.address;
  EXPECT_EQ(PeerKey::of(boost::asio::ip::make_address("2001:db8:1:2:3:4:5:6")),
            "2001:db8:1:2::/64");
  EXPECT_EQ(PeerKey::of(boost::asio::ip::make_address("::ffff:10.0.0.1")), "10.0.0.1");
}
