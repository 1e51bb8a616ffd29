#include "rpc/rpc_listen.h"

#include <arpa/inet.h>

#include <charconv>

namespace korvex {
namespace {

enum class RpcHostKind { Invalid, Loopback, Other };

RpcHostKind rpcHostKind(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127 ? RpcHostKind::Loopback : RpcHostKind::Other;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) ? RpcHostKind::Loopback : RpcHostKind::Other;
  }
  return RpcHostKind::Invalid;
}

}  // namespace

std::string RpcListenAddress::text() const {
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return shown + ":" + std::to_string(port);
}

Result<RpcListenAddress> rpcListenAddress(std::string_view addr, bool allowRemote) {
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return fail(Error("missing port in address"));
  std::string_view host = addr.substr(0, colon);
  const std::string_view port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  RpcListenAddress out;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return fail(errorf("invalid port \"{}\"", std::string(port)));
  }
  out.port = static_cast<uint16_t>(value);

  if (host.empty()) {
    out.host = allowRemote ? "0.0.0.0" : "127.0.0.1";
    return out;
  }
  out.host = host == "localhost" ? std::string("127.0.0.1") : std::string(host);
  switch (rpcHostKind(out.host)) {
    case RpcHostKind::Invalid:
      return fail(errorf("host {} is neither an IP address nor localhost", std::string(host)));
    case RpcHostKind::Other:
      if (!allowRemote) {
        return fail(errorf("{} is not a loopback address (add -rpc-remote to serve other hosts)", out.host));
      }
      break;
    case RpcHostKind::Loopback: break;
  }
  return out;
}

}  // namespace korvex
