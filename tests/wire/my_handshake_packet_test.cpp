// The login packets byte by byte: the server's greeting, the client's handshake response in each
// form the capability flags select, the SSL request and the authentication switch.
#include <gtest/gtest.h>

#include <string>

#include "wire/mysql/my_bytes.h"
#include "wire/mysql/my_handshake_packet.h"

namespace korvex::mywire {
namespace {

using namespace std::string_literals;

const std::string kScramble = "ABCDEFGHIJKLMNOPQRST";

// The expected greeting traced field by field: protocol byte, the version and its zero byte (14
// bytes), a connection id of 1 as four little-endian bytes, the first 8 scramble bytes and a zero
// filler, then the low capability bytes 0x0F 0xA2, character set, status 0x0002, the high
// capability bytes 0x08 0x00 (together 0x0008A20F, the flags the response tests send as 0x8A20F),
// 0x15 = 21 for the 20-byte scramble plus its closing zero, 10 reserved zeros, the last 12
// scramble bytes and the plugin name.
TEST(MyHandshakePacket, GreetingLayout) {
  const std::string p = initialHandshakePayload(kScramble, 1, kServerCapabilities);
  const std::string expected = "\x0A"s + "8.0.30-Korvex" + "\0"s + "\x01\0\0\0"s + "ABCDEFGH" + "\0"s +
                               "\x0F\xA2"s + "\x21"s + "\x02\0"s + "\x08\0"s + "\x15"s + std::string(10, '\0') +
                               "IJKLMNOPQRST" + "\0"s + "mysql_native_password" + "\0"s;
  // The sizes add up as 1 + 14 + 4 + 8 + 1 + 2 + 1 + 2 + 2 + 1 + 10 = 46 bytes before the scramble
  // tail, then 12 + 1 + 21 + 1 = 35 more.
  EXPECT_EQ(p.size(), 81u);
  EXPECT_EQ(p, expected);
}

TEST(MyHandshakePacket, GreetingOffersTlsInTheLowFlags) {
  const std::string p = initialHandshakePayload(kScramble, 1, kServerCapabilities | kCapSSL);
  // Offset 28 is the low capability word: 1 + 14 + 4 + 8 + 1 bytes come before it. The greeting
  // test reads 0xA20F there, so kCapSSL adds only bit 0x0800 to the low word.
  ByteReaderLE r(std::string_view(p).substr(28));
  EXPECT_EQ(r.u16(), 0xAA0F);
}

TEST(MyHandshakePacket, ScrambleIsPrintableAndFresh) {
  Result<std::string> first = newScramble();
  ASSERT_TRUE(first.has_value());
  // Two hundred draws check the length and range of each scramble; the comparison after the loop
  // checks that two draws differ.
  for (int i = 0; i < 200; ++i) {
    Result<std::string> s = newScramble();
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->size(), kScrambleLength);
    for (char ch : *s) {
      // Bytes 33 to 125 exclude zero, so no scramble byte can end early the zero-terminated tail
      // the greeting writes after it.
      ASSERT_GE(static_cast<unsigned char>(ch), 33);
      ASSERT_LE(static_cast<unsigned char>(ch), 125);
    }
  }
  EXPECT_NE(*first, *newScramble());
}

// A handshake response: flags, maximum packet size, character set, 23 reserved bytes, then `rest`.
std::string response(uint32_t caps, const std::string& rest) {
  std::string out;
  putU32(out, caps);
  // 16777216 is 2^24, the maximum packet size the client announces.
  putU32(out, 16777216);
  out.push_back(33);
  out.append(23, '\0');
  return out + rest;
}

// With the secure-connection flag the auth data has a one-byte length (0x14 = 20). A
// length-encoded integer below 0xFB is that same single byte, so the second case's bytes parse the
// same way. Each field is read only when its flag is set: the third case leaves "shop" unread. The
// pre-4.1 case reads the auth data up to a zero byte.
TEST(MyHandshakePacket, ResponseForms) {
  const std::string auth20(20, '\x7F');
  struct Case {
    const char* what;
    std::string payload;
    std::string user, auth, database, plugin;
  } cases[] = {
      {"4.1 with database and plugin", response(0x8A20F, "bob\0"s + "\x14" + auth20 + "shop\0"s + "mysql_native_password\0"s),
       "bob", auth20, "shop", "mysql_native_password"},
      // The server does not offer the length-encoded form, but a client that uses it is understood.
      {"length-encoded auth data", response(0x8A20F | kCapPluginAuthLenencData, "bob\0"s + "\x14" + auth20 + "shop\0"s +
                                                                                    "caching_sha2_password\0"s),
       "bob", auth20, "shop", "caching_sha2_password"},
      {"no database flag: no database read", response(kCapProtocol41 | kCapSecureConnection, "bob\0"s + "\x00"s + "shop\0"s),
       "bob", "", "", ""},
      {"pre-4.1 auth data up to a zero byte", response(kCapConnectWithDB, "bob\0pw\0shop\0"s), "bob", "pw", "shop", ""},
      {"empty password, no database", response(0x8A20F, "root\0\0\0mysql_native_password\0"s), "root", "", "",
       "mysql_native_password"},
  };
  for (const Case& c : cases) {
    // Each case is parsed on its own; the message names the case that failed.
    HandshakeResponse r = parseHandshakeResponse(c.payload);
    EXPECT_EQ(r.user, c.user) << c.what;
    EXPECT_EQ(r.authResponse, c.auth) << c.what;
    EXPECT_EQ(r.database, c.database) << c.what;
    EXPECT_EQ(r.authPlugin, c.plugin) << c.what;
  }
}

// The parser must return what it read so far and leave later fields empty instead of reading past
// the payload.
TEST(MyHandshakePacket, ShortAndGarbledResponsesParseToEmptyFields) {
  struct Case {
    const char* what;
    std::string payload;
  } cases[] = {
      {"empty", ""},
      {"flags only", "\x0F\xA2\x08\x00"s},
      {"auth length past the end", response(0x8A20F, "bob\0\xFF"s)},
      {"length-encoded length of 2^64-1", response(kCapPluginAuthLenencData | kCapSecureConnection,
                                                   "bob\0\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFFxyz"s)},
  };
  for (const Case& c : cases) {
    HandshakeResponse r = parseHandshakeResponse(c.payload);
    EXPECT_TRUE(r.database.empty()) << c.what;
    EXPECT_TRUE(r.authPlugin.empty()) << c.what;
  }
  // A length no signed count can hold gives no bytes rather than the rest of the payload.
  EXPECT_EQ(parseHandshakeResponse(cases[3].payload).authResponse, "");
  // Here the one-byte length 0xFF asks for 255 bytes when none are left.
  EXPECT_EQ(parseHandshakeResponse(cases[2].payload).authResponse, "");
}

TEST(MyHandshakePacket, SslRequestIsExactlyTheFixedPart) {
  // response(..., "") is exactly 32 bytes: 4 flags, 4 maximum size, 1 character set and 23
  // reserved. A request needs this length and the SSL flag.
  EXPECT_TRUE(isSslRequest(response(0x8A20F | kCapSSL, "")));
  EXPECT_FALSE(isSslRequest(response(0x8A20F, "")));
  // A full response that has CLIENT_SSL set is no request to switch.
  EXPECT_FALSE(isSslRequest(response(0x8A20F | kCapSSL, "bob\0\0"s)));
}

TEST(MyHandshakePacket, AuthSwitch) {
  // The switch packet is 0xFE, the plugin name and its zero byte, then the data unchanged.
  EXPECT_EQ(authSwitchPayload(kClearPasswordPlugin, ""), "\xFEmysql_clear_password\0"s);
  // 1 marker byte, 20 name bytes and 1 zero byte: empty data adds nothing.
  EXPECT_EQ(authSwitchPayload(kClearPasswordPlugin, "").size(), 22u);
  // The data passed in already ends in a zero byte, and it is copied as given.
  EXPECT_EQ(authSwitchPayload(kNativePasswordPlugin, kScramble + "\0"s),
            "\xFEmysql_native_password\0"s + kScramble + "\0"s);
}

}  // namespace
}  // namespace korvex::mywire
