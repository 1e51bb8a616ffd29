/*
 * Builds and parses the login packets as plain byte strings, with no connection state: the
 * scramble is drawn here, laid out in the handshake as 8 bytes and then 12, and the client's reply
 * is read with ByteReaderLE, so short input yields zeros and empty strings.
 */
#include "wire/mysql/my_handshake_packet.h"

#include <openssl/rand.h>

#include <limits>

#include "wire/mysql/my_bytes.h"

namespace korvex::mywire {

Result<std::string> newScramble() {
  unsigned char raw[kScrambleLength] = {};
  if (RAND_bytes(raw, sizeof raw) != 1) return fail(Error("random source failed"));
  std::string out(kScrambleLength, '\0');
  // Maps each random byte into 33..125; for example 200 % 93 = 14, plus 33 gives 47.
  for (size_t i = 0; i < kScrambleLength; ++i) out[i] = static_cast<char>(raw[i] % 93 + 33);
  return out;
}

std::string initialHandshakePayload(std::string_view scramble, uint32_t connectionID, uint32_t capabilities) {
  std::string out;
  // 81 bytes: 1 + 13 version + 1 + 4 id + 8 + 1 + 2 + 1 + 2 + 2 + 1 + 10 + 12 + 1 + 21 plugin name
  // + 1.
  out.reserve(81);
  out.push_back(0x0A);
  out.append(kServerVersion);
  out.push_back('\0');
  putU32(out, connectionID);
  out.append(scramble.substr(0, 8));
  out.push_back('\0');
  putU16(out, static_cast<uint16_t>(capabilities & 0xFFFF));
  out.push_back(33);      // utf8_general_ci
  putU16(out, 0x0002);    // autocommit
  putU16(out, static_cast<uint16_t>(capabilities >> 16));
  // An auth-data length of 21: the 20 scramble bytes plus the NUL written after the second part.
  out.push_back(static_cast<char>(kScrambleLength + 1));
  out.append(10, '\0');
  out.append(scramble.substr(8, 12));
  out.push_back('\0');
  out.append(kNativePasswordPlugin);
  out.push_back('\0');
  return out;
}

HandshakeResponse parseHandshakeResponse(std::string_view payload) {
  ByteReaderLE r(payload);
  HandshakeResponse out;
  out.capabilities = r.u32();
  (void)r.u32();   // maximum packet size
  (void)r.byte();  // character set
  // The 4 + 4 + 1 bytes already read and these 23 make the 32-byte fixed part, which is all an SSL
  // request holds.
  r.skip(23);
  out.user = std::string(r.cstring());
  if (out.capabilities & kCapPluginAuthLenencData) {
    const uint64_t n = r.lenenc();
    // A length past what a signed 64-bit count can hold is garbage: no bytes.
    if (n <= uint64_t(std::numeric_limits<int64_t>::max())) out.authResponse = std::string(r.bytes(size_t(n)));
  } else if (out.capabilities & kCapSecureConnection) {
    const uint8_t n = r.byte();
    out.authResponse = std::string(r.bytes(n));
  } else {
    out.authResponse = std::string(r.cstring());
  }
  if (out.capabilities & kCapConnectWithDB) out.database = std::string(r.cstring());
  if (out.capabilities & kCapPluginAuth) out.authPlugin = std::string(r.cstring());
  return out;
}

bool isSslRequest(std::string_view payload) {
  if (payload.size() != 32) return false;
  ByteReaderLE r(payload);
  return (r.u32() & kCapSSL) != 0;
}

std::string authSwitchPayload(std::string_view plugin, std::string_view data) {
  std::string out;
  out.push_back(static_cast<char>(0xFE));
  out.append(plugin);
  out.push_back('\0');
  out.append(data);
  return out;
}

}  // namespace korvex::mywire
