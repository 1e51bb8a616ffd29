// Where a TCP front end listens: "host:port", "[v6]:port" or ":port", the host an IP address or
// "localhost".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex::tcp {

struct ListenAddress {
  std::string host;  // an IP address: "127.0.0.1", "::1", "0.0.0.0"
  uint16_t port = 0;

  // "127.0.0.1:8081", "[::1]:8081".
  std::string text() const;
};

// Parses an address; an empty host becomes `emptyHost`, "localhost" 127.0.0.1. Port 0 picks a free
// port. Errors: "missing port in address", "invalid port \"x\"", "host x is neither an IP address
// nor localhost".
Result<ListenAddress> parseListenAddress(std::string_view addr, std::string_view emptyHost);

// Whether an IP address text names the loopback interface (127.0.0.0/8, ::1, and 127.x in its
// IPv4-mapped IPv6 form). Anything that does not parse is not loopback.
bool isLoopbackAddress(std::string_view ip);

}  // namespace korvex::tcp
