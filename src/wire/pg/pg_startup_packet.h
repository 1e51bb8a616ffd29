// The first packets of a PostgreSQL connection: an Int32 length (counting itself), an Int32 request
// code, then the body. They carry no type byte, since the client cannot know yet what the server
// speaks. Parsing is kept apart from the socket so that it can be tested and fuzzed on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvex::pgwire {

inline constexpr int32_t kSslRequestCode = 80877103;
inline constexpr int32_t kGssEncRequestCode = 80877104;
inline constexpr int32_t kCancelRequestCode = 80877102;
inline constexpr int32_t kProtocolMajor3 = 3;

// The accepted range of a start-up packet's length. The largest packet a real client sends is a
// few hundred bytes of parameters; an unauthenticated peer must not make the server hold more.
inline constexpr int32_t kMinStartupPacket = 8;
inline constexpr int32_t kMaxStartupPacket = 10'000;

enum class StartupRequest : uint8_t {
  Startup,        // protocol 3, any minor version
  SslRequest,     // asks for TLS
  GssEncRequest,  // asks for GSSAPI encryption, which this server does not offer
  Cancel,         // asks to cancel another connection's query; never honoured
  Unsupported,    // any other code, protocol 2 among them
};

struct StartupPacket {
  StartupRequest request = StartupRequest::Unsupported;
  int32_t code = 0;
  // Protocol 3 only: "user", "database", "application_name" and whatever else the client sent.
  std::unordered_map<std::string, std::string> params;
};

// NUL-terminated texts taken two by two as name and value, until an empty name or until fewer
// than two texts remain. A later pair with the same name replaces an earlier one.
std::unordered_map<std::string, std::string> parseCStringPairs(std::string_view body);

// `packet` is what follows the length: the code and the body. Shorter than a code: Unsupported.
StartupPacket parseStartupPacket(std::string_view packet);

}  // namespace korvex::pgwire
