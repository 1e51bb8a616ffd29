// The packets of a MySQL login, as bytes: the server's initial handshake (protocol version 10),
// the client's handshake response (or its request to switch to TLS first) and the authentication
// switch request. Pure functions of their arguments, so that tests and the fuzzer reach them
// without a connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex::mywire {

// Capability flags.
inline constexpr uint32_t kCapLongPassword = 0x1;
inline constexpr uint32_t kCapFoundRows = 0x2;
inline constexpr uint32_t kCapLongFlag = 0x4;
inline constexpr uint32_t kCapConnectWithDB = 0x8;
inline constexpr uint32_t kCapProtocol41 = 0x200;
inline constexpr uint32_t kCapSSL = 0x800;
inline constexpr uint32_t kCapTransactions = 0x2000;
inline constexpr uint32_t kCapSecureConnection = 0x8000;
inline constexpr uint32_t kCapPluginAuth = 0x80000;
inline constexpr uint32_t kCapPluginAuthLenencData = 0x200000;

// What the server offers: no CLIENT_DEPRECATE_EOF, so result sets always end with EOF packets.
// CLIENT_SSL is added when the server has a certificate.
inline constexpr uint32_t kServerCapabilities = kCapLongPassword | kCapFoundRows | kCapLongFlag | kCapConnectWithDB |
                                                kCapProtocol41 | kCapTransactions | kCapSecureConnection |
                                                kCapPluginAuth;

inline constexpr std::string_view kServerVersion = "8.0.30-Korvex";
inline constexpr std::string_view kNativePasswordPlugin = "mysql_native_password";
inline constexpr std::string_view kClearPasswordPlugin = "mysql_clear_password";
inline constexpr size_t kScrambleLength = 20;

// 20 printable bytes from "!" to "}" (never 0x00, which would end the text in some clients) drawn
// from the secure random source.
Result<std::string> newScramble();

// The initial handshake payload (81 bytes) for a 20-byte scramble.
std::string initialHandshakePayload(std::string_view scramble, uint32_t connectionID, uint32_t capabilities);

struct HandshakeResponse {
  uint32_t capabilities = 0;  // as the client sent them
  std::string user;
  std::string authResponse;
  std::string database;  // empty when none was sent
  std::string authPlugin;
};

// Parses the client's handshake response. Missing bytes read as zero or empty: a short or garbled
// payload gives a response that fails authentication, never an error here.
HandshakeResponse parseHandshakeResponse(std::string_view payload);

// The SSL request: the first 32 bytes of a handshake response, with CLIENT_SSL, and nothing else.
bool isSslRequest(std::string_view payload);

// Asks the client to answer again with another authentication method: 0xFE, the method's name, a
// 0x00, then the method's data (for mysql_native_password the scramble and a 0x00; for
// mysql_clear_password nothing).
std::string authSwitchPayload(std::string_view plugin, std::string_view data);

}  // namespace korvex::mywire
