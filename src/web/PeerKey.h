#pragma once
// The key under which the web server counts a peer: an IPv4 address as it is (an IPv4-mapped
// IPv6 address as its IPv4 address), any other IPv6 address by its /64, the block that one
// host may hold whole. Stateless; any thread.

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>

namespace quorvel {

class PeerKey {
 public:
  /// "192.0.2.7" for 192.0.2.7 and ::ffff:192.0.2.7; "2001:db8:1:2::/64" for every address of
  /// 2001:db8:1:2::/64. Loopback and link-local IPv6 addresses are kept whole: every host of
  /// a link shares the link-local /64, so it says nothing about who is asking.
  static std::string of(const boost::asio::ip::address& address);
  /// The same for an address in text; text that is no address is its own key.
  static std::string of(std::string_view address);
};

}  // namespace quorvel
