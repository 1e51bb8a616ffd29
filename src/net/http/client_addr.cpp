/*
 * Parses IP addresses and address blocks, tests addresses against the operator's proxy list, and
 * picks the client out of X-Forwarded-For. parseIp stores every address as 16 bytes, with IPv4 as
 * ::ffff:a.b.c.d, so IpNet::contains can compare prefixes on one form. parseIpNet shifts IPv4
 * prefix lengths by 96 to fit that form. TrustedProxies holds the parsed blocks, and
 * forwardedClient checks the header's hops against them from the right.
 */
#include "net/http/client_addr.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace korvex {

std::optional<IpAddress> parseIp(std::string_view text) {
  // inet_pton needs NUL-terminated text. Refusing anything this long keeps the copy and its
  // terminating zero inside buf.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  std::memcpy(buf, text.data(), text.size());
  IpAddress ip;
  in_addr v4;
  if (::inet_pton(AF_INET, buf, &v4) == 1) {
    // Bytes 0 to 9 stay zero from IpAddress's initializer, so these two 0xff bytes complete the
    // IPv4-mapped prefix.
    ip.bytes[10] = 0xff;
    ip.bytes[11] = 0xff;
    std::memcpy(&ip.bytes[12], &v4, 4);
    ip.v4 = true;
    return ip;
  }
  in6_addr v6;
  if (::inet_pton(AF_INET6, buf, &v6) == 1) {
    std::memcpy(ip.bytes.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

bool IpNet::contains(const IpAddress& ip) const {
  int bits = prefixBits;
  for (size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // Whole bytes are compared first, then the leftover bits are masked. For prefixBits 100, bytes
    // 0 to 11 must match fully and byte 12 under 0xF0. A prefix of 0 matches every address.
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((ip.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
  }
  return true;
}

std::optional<IpNet> parseIpNet(std::string_view text) {
  size_t slash = text.find('/');
  auto ip = parseIp(text.substr(0, slash));
  if (!ip) return std::nullopt;
  // Text without a slash is a single address: all 128 bits must match.
  IpNet net{*ip, 128};
  if (slash == std::string_view::npos) return net;
  std::string_view bitsText = text.substr(slash + 1);
  int bits = -1;
  auto [ptr, ec] = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
  // Rejects "", "8x" and "+8". "-1" parses here and is caught by the range check below.
  if (ec != std::errc() || ptr != bitsText.data() + bitsText.size() || bitsText.empty()) return std::nullopt;
  const int max = ip->v4 ? 32 : 128;
  if (bits < 0 || bits > max) return std::nullopt;
  net.prefixBits = ip->v4 ? bits + 96 : bits;
  return net;
}

std::string_view hostOfAddr(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close != std::string_view::npos) return addr.substr(1, close - 1);
    return addr;
  }
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos || addr.find(':') != colon) return addr;  // no port, or bare IPv6
  return addr.substr(0, colon);
}

TrustedProxies::TrustedProxies(const std::vector<std::string>& entries) {
  for (const std::string& e : entries) {
    if (auto net = parseIpNet(e)) nets_.push_back(*net);
  }
}

bool TrustedProxies::contains(std::string_view ipText) const {
  if (nets_.empty()) return false;
  auto ip = parseIp(ipText);
  if (!ip) return false;
  for (const IpNet& n : nets_) {
    if (n.contains(*ip)) return true;
  }
  return false;
}

std::string forwardedClient(const std::vector<std::string>& headerValues, const TrustedProxies& trusted) {
  std::vector<std::string_view> hops;
  for (const std::string& value : headerValues) {
    std::string_view rest = value;
    for (;;) {
      const size_t comma = rest.find(',');
      std::string_view hop = trimBytes(rest.substr(0, comma), " \t");
      if (!hop.empty()) hops.push_back(hop);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    if (!trusted.contains(*it)) return std::string(*it);
  }
  // When every hop is a trusted proxy, the leftmost hop is returned.
  return hops.empty() ? std::string() : std::string(hops.front());
}

bool hostIsLoopback(std::string_view host) {
  std::string_view name = hostOfAddr(host);
  if (name.empty()) return false;
  if (name.back() == '.') name.remove_suffix(1);  // "localhost." is the same name
  if (equalFoldAscii(name, "localhost")) return true;
  // Any name ending in ".localhost" with a label before it counts, such as "a.localhost".
  if (name.size() > 10 && equalFoldAscii(name.substr(name.size() - 10), ".localhost")) return true;
  auto ip = parseIp(name);
  if (!ip) return false;
  if (ip->v4) return ip->bytes[12] == 127;
  static const std::array<uint8_t, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip->bytes == kLoopback6;
}

}  // namespace korvex
