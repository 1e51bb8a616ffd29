/*
 * Parses "host:port" listen addresses and checks IP address text for loopback, with inet_pton
 * deciding what counts as an IPv4 or IPv6 address.
 */
#include "net/tcp/listen_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace korvex::tcp {

std::string ListenAddress::text() const {
  // A host containing a colon is IPv6 and is bracketed so the port separator stays clear: "::1"
  // with port 8081 gives "[::1]:8081".
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return shown + ":" + std::to_string(port);
}

Result<ListenAddress> parseListenAddress(std::string_view addr, std::string_view emptyHost) {
  // The last colon splits host from port, so "[::1]:8081" gives host "[::1]" and port "8081". The
  // brackets are stripped below, leaving "::1".
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return fail(Error("missing port in address"));
  std::string_view host = addr.substr(0, colon);
  const std::string_view port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  ListenAddress out;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars takes only digits, so "", "+80" and "80x" fail. A value past unsigned range sets
  // ec, and "65536" fails the bound.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return fail(errorf("invalid port \"{}\"", std::string(port)));
  }
  out.port = static_cast<uint16_t>(value);
  if (host.empty()) host = emptyHost;
  out.host = host == "localhost" ? std::string("127.0.0.1") : std::string(host);
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, out.host.c_str(), &v4) != 1 && ::inet_pton(AF_INET6, out.host.c_str(), &v6) != 1) {
    return fail(errorf("host {} is neither an IP address nor localhost", std::string(host)));
  }
  return out;
}

bool isLoopbackAddress(std::string_view ip) {
  const std::string text(ip);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace korvex::tcp
