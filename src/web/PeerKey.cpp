#include "web/PeerKey.h"

#include <boost/system/error_code.hpp>

namespace quorvel {

namespace ip = boost::asio::ip;

std::string PeerKey::of(const ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_string();
  const ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6).to_string();
  if (v6.is_loopback() || v6.is_link_local()) return v6.to_string();
  ip::address_v6::bytes_type bytes = v6.to_bytes();
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return ip::address_v6(bytes).to_string() + "/64";
}

std::string PeerKey::of(std::string_view address) {
  boost::system::error_code ec;
  const ip::address parsed = ip::make_address(std::string(address), ec);
  if (ec) return std::string(address);
  return of(parsed);
}

}  // namespace quorvel
