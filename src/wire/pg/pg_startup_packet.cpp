/*
 * Classifies the packet that follows a start-up length by its Int32 request code: SSL request, GSS
 * encryption request, cancel, protocol 3 start-up, or Unsupported for anything else. Only a
 * protocol 3 start-up has its body read, as NUL-terminated name/value pairs.
 */
#include "wire/pg/pg_startup_packet.h"

namespace korvex::pgwire {
namespace {

// Kept apart from the connection code so that the parser builds and fuzzes on its own.
int32_t startupInt32(std::string_view p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p.data());
  // Big-endian. Example: bytes 00 03 00 00 give 196608, whose top 16 bits are 3.
  return static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]));
}

}  // namespace

std::unordered_map<std::string, std::string> parseCStringPairs(std::string_view body) {
  std::unordered_map<std::string, std::string> out;
  for (;;) {
    const size_t nameEnd = body.find('\0');
    // A zero position is the empty name that ends the list.
    if (nameEnd == 0 || nameEnd == std::string_view::npos) break;  // empty name, or no value follows
    const std::string_view name = body.substr(0, nameEnd);
    body.remove_prefix(nameEnd + 1);
    const size_t valueEnd = body.find('\0');
    // A value with no closing NUL runs to the end of the body, and the loop then stops.
    const std::string_view value = body.substr(0, valueEnd);
    out.insert_or_assign(std::string(name), std::string(value));
    if (valueEnd == std::string_view::npos) break;
    body.remove_prefix(valueEnd + 1);
  }
  return out;
}

StartupPacket parseStartupPacket(std::string_view packet) {
  StartupPacket out;
  // Returns the defaults: Unsupported with code 0.
  if (packet.size() < 4) return out;
  out.code = startupInt32(packet);
  if (out.code == kSslRequestCode) {
    out.request = StartupRequest::SslRequest;
  } else if (out.code == kGssEncRequestCode) {
    out.request = StartupRequest::GssEncRequest;
  } else if (out.code == kCancelRequestCode) {
    out.request = StartupRequest::Cancel;
  } else if ((static_cast<uint32_t>(out.code) >> 16) == kProtocolMajor3) {
    out.request = StartupRequest::Startup;
    out.params = parseCStringPairs(packet.substr(4));
  }
  return out;
}

}  // namespace korvex::pgwire
