/*
 * Checks the HTTP value types in isolation. Header names are canonicalised on every call, so
 * lookups ignore case and entries come out sorted. Query and path text is unescaped with different
 * rules for '+'. Body bytes are sniffed into a content type, a cancel token reports cancellation,
 * and client addresses are matched against networks and loopback host names.
 */
#include <gtest/gtest.h>

#include "support/recording_response.h"
#include "net/http/client_addr.h"
#include "net/http/http.h"
#include "support/temp_dir.h"

#include <fstream>

namespace korvex {
namespace {

// set replaces and add appends under the canonical name, so both X-Token spellings fold into one
// entry holding 1 then 2; entries() comes back alphabetical, not in insertion order.
TEST(HttpTypesTest, HeadersAreCanonicalAndSorted) {
  http::Headers h;
  h.set("content-type", "a");
  h.add("X-TOKEN", "1");
  h.add("x-token", "2");
  h.set("Accept", "b");
  EXPECT_EQ(h.get("Content-Type"), "a");
  ASSERT_NE(h.values("X-Token"), nullptr);
  EXPECT_EQ(*h.values("X-Token"), (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(h.entries().size(), 3u);
  EXPECT_EQ(h.entries()[0].name, "Accept");
  EXPECT_EQ(h.entries()[1].name, "Content-Type");
  EXPECT_EQ(h.entries()[2].name, "X-Token");
  h.del("CONTENT-TYPE");
  EXPECT_FALSE(h.has("Content-Type"));
  // Each dash-separated word gets an upper-case first letter and a lower-case rest, so ETag
  // becomes Etag and x--a becomes X--A; a name containing a space comes back unchanged.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"sec-fetch-site", "Sec-Fetch-Site"}, {"bad header", "bad header"},  {"X-Frame-Options", "X-Frame-Options"},
      {"Content-type", "Content-Type"},     {"X-FRAME-options", "X-Frame-Options"}, {"x--a", "X--A"},
      {"ETag", "Etag"},                     {"", ""},
  };
  for (const auto& [in, want] : names) EXPECT_EQ(http::canonicalHeaderName(in), want) << in;
}

TEST(HttpTypesTest, CookiesAndQuery) {
  // The target holds a repeated key, a '+' with a %21 escape, a malformed %zz escape and a value
  // containing ';'.
  auto r = testing::makeRequest("GET", "/x?a=1&b=x+y%21&a=2&bad=%zz&semi=1;2");
  r.header.add("Cookie", "other=1; kvx_token=\"abc\"");
  r.header.add("Cookie", "kvx_token=later");
  // Only the first matching cookie across all Cookie lines counts, and its surrounding double
  // quotes are dropped.
  EXPECT_EQ(r.cookie("kvx_token"), "abc");
  EXPECT_EQ(r.cookie("missing"), std::nullopt);
  // With a repeated key, the first value wins: a=1 over a=2.
  EXPECT_EQ(r.queryValue("a"), "1");
  EXPECT_EQ(r.queryValue("b"), "x y!");
  // A value with a malformed escape reads as an empty string.
  EXPECT_EQ(r.queryValue("bad"), "");
  // A pair containing ';' is not taken at all, so the key counts as absent.
  EXPECT_FALSE(r.hasQueryValue("semi"));
  EXPECT_EQ(http::unescapePath("/a%2Fb%20c"), "/a/b c");
  // A truncated escape at the end fails the whole path with nullopt.
  EXPECT_EQ(http::unescapePath("/a%2"), std::nullopt);
  // '+' is a space only in queries; any malformed escape spoils the whole text.
  struct Case {
    const char* raw;
    std::optional<std::string> path, query;
  };
  // %00 decodes to a real NUL byte kept inside the string, and %C3%A9 decodes byte by byte into
  // the UTF-8 form of é.
  const Case cases[] = {
      {"a+b%41", "a+bA", "a bA"},   {"%zz", std::nullopt, std::nullopt}, {"a%", std::nullopt, std::nullopt},
      {"%00x", std::string("\0x", 2), std::string("\0x", 2)},     {"%C3%A9", "\u00e9", "\u00e9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::unescapePath(c.raw), c.path) << c.raw;
    EXPECT_EQ(http::unescapeQuery(c.raw), c.query) << c.raw;
  }
  // '/' is left alone, while the space and each UTF-8 byte of ü are percent-encoded.
  EXPECT_EQ(http::escapePath("/a b/ü"), "/a%20b/%C3%BC");
}

// Leading whitespace is skipped before the HTML markers are matched; JSON text falls back to
// text/plain, and control bytes fall back to application/octet-stream.
TEST(HttpTypesTest, SniffsContentType) {
  EXPECT_EQ(http::sniffContentType("  <!DOCTYPE html><html>"), "text/html; charset=utf-8");
  EXPECT_EQ(http::sniffContentType("<p>hi</p>"), "text/html; charset=utf-8");
  EXPECT_EQ(http::sniffContentType("{\"a\":1}"), "text/plain; charset=utf-8");
  EXPECT_EQ(http::sniffContentType(std::string("\x00\x01\x02", 3)), "application/octet-stream");
}

// waitFor tells whether cancellation happened within the wait: false after a 1 ms timeout on a
// fresh token, true at once with a zero wait after cancel().
TEST(HttpTypesTest, CancelToken) {
  http::CancelToken t;
  EXPECT_FALSE(t.waitFor(std::chrono::milliseconds(1)));
  t.cancel();
  EXPECT_TRUE(t.cancelled());
  EXPECT_TRUE(t.waitFor(std::chrono::milliseconds(0)));
}

// A v6 network never contains a v4 address, and a prefix past 32 bits is refused. TrustedProxies
// skips the unparseable entry, and a bare address matches only itself.
TEST(ClientAddrTest, NetsAndLoopbackHosts) {
  auto net = parseIpNet("10.0.0.0/8");
  ASSERT_TRUE(net.has_value());
  EXPECT_TRUE(net->contains(*parseIp("10.200.1.1")));
  EXPECT_FALSE(net->contains(*parseIp("11.0.0.1")));
  auto v6 = parseIpNet("fd00::/8");
  ASSERT_TRUE(v6.has_value());
  EXPECT_TRUE(v6->contains(*parseIp("fd12::1")));
  EXPECT_FALSE(v6->contains(*parseIp("10.0.0.1")));
  EXPECT_FALSE(parseIpNet("10.0.0.0/33").has_value());
  EXPECT_FALSE(parseIpNet("nonsense").has_value());
  TrustedProxies single({"192.168.1.1", "bad entry"});
  EXPECT_TRUE(single.contains("192.168.1.1"));
  EXPECT_FALSE(single.contains("192.168.1.2"));

  EXPECT_EQ(hostOfAddr("127.0.0.1:80"), "127.0.0.1");
  EXPECT_EQ(hostOfAddr("[::1]:80"), "::1");
  EXPECT_EQ(hostOfAddr("::1"), "::1");
  // Loopback covers the localhost name in any case and its subdomains, any 127.x address and ::1,
  // with or without a port.
  for (const char* h : {"localhost", "LOCALHOST:8080", "127.0.0.1:8080", "127.5.5.5", "[::1]:8080", "app.localhost:1"}) {
    EXPECT_TRUE(hostIsLoopback(h)) << h;
  }
  for (const char* h : {"", "example.com", "10.0.0.1:8080", "localhost.example.com", "[::2]:80", "0.0.0.0"}) {
    EXPECT_FALSE(hostIsLoopback(h)) << h;
  }
}

}  // namespace
}  // namespace korvex
