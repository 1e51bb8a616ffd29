// Client addresses: the peer of a connection, and the original client behind a trusted reverse
// proxy. Forwarding headers are believed only from the proxies the operator listed; from anyone
// else they are ignored, since any client can send them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// An IPv4 or IPv6 address; IPv4 is kept in its IPv6-mapped form so both compare alike.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};
  bool v4 = false;
};

std::optional<IpAddress> parseIp(std::string_view text);

// An address block ("10.0.0.0/8", "fd00::/8") or a single address.
struct IpNet {
  IpAddress base;
  int prefixBits = 0;  // counted on the 128-bit form
  bool contains(const IpAddress& ip) const;
};

std::optional<IpNet> parseIpNet(std::string_view text);

// The host part of "ip:port" / "[ip]:port" (the text as given when it has no port).
std::string_view hostOfAddr(std::string_view addr);

// The list of trusted proxies; entries that do not parse are left out.
class TrustedProxies {
 public:
  explicit TrustedProxies(const std::vector<std::string>& entries);
  bool contains(std::string_view ip) const;
  bool empty() const { return nets_.empty(); }

 private:
  std::vector<IpNet> nets_;
};

// The client behind a chain of proxies, read from the X-Forwarded-For values (every header of that
// name, in order). Each proxy appends the address it received the request from, so only the right
// end of the list is trustworthy: the walk goes from the right past the trusted proxies and stops
// at the first other entry. The left entries are whatever the client chose to send. When every
// entry is a trusted proxy the leftmost one is taken; "" when the header holds no entry.
std::string forwardedClient(const std::vector<std::string>& headerValues, const TrustedProxies& trusted);

// Whether a Host header value ("localhost:8080", "127.0.0.1", "[::1]:8080") names this machine's
// loopback interface.
bool hostIsLoopback(std::string_view host);

}  // namespace korvex
