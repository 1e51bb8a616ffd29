#include <gtest/gtest.h>

#include "support/recording_response.h"
#include "net/http/client_addr.h"
#include "net/http/http.h"
#include "auth/password_hash.h"
#include "service/store_load.h"
#include "support/temp_dir.h"

#include <fstream>

namespace korvex {
namespace {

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
  EXPECT_EQ(http::canonicalHeaderName("sec-fetch-site"), "Sec-Fetch-Site");
  EXPECT_EQ(http::canonicalHeaderName("bad header"), "bad header");
}

TEST(HttpTypesTest, CookiesAndQuery) {
  auto r = testing::makeRequest("GET", "/x?a=1&b=x+y%21&a=2&bad=%zz&semi=1;2");
  r.header.add("Cookie", "other=1; kvx_token=\"abc\"");
  r.header.add("Cookie", "kvx_token=later");
  EXPECT_EQ(r.cookie("kvx_token"), "abc");
  EXPECT_EQ(r.cookie("missing"), std::nullopt);
  EXPECT_EQ(r.queryValue("a"), "1");
  EXPECT_EQ(r.queryValue("b"), "x y!");
  EXPECT_EQ(r.queryValue("bad"), "");
  EXPECT_FALSE(r.hasQueryValue("semi"));
  EXPECT_EQ(http::unescapePath("/a%2Fb%20c"), "/a/b c");
  EXPECT_EQ(http::unescapePath("/a%2"), std::nullopt);
  EXPECT_EQ(http::escapePath("/a b/ü"), "/a%20b/%C3%BC");
}

TEST(HttpTypesTest, SniffsContentType) {
  EXPECT_EQ(http::sniffContentType("  <!DOCTYPE html><html>"), "text/html; charset=utf-8");
  EXPECT_EQ(http::sniffContentType("<p>hi</p>"), "text/html; charset=utf-8");
  EXPECT_EQ(http::sniffContentType("{\"a\":1}"), "text/plain; charset=utf-8");
  EXPECT_EQ(http::sniffContentType(std::string("\x00\x01\x02", 3)), "application/octet-stream");
}

TEST(HttpTypesTest, CancelToken) {
  http::CancelToken t;
  EXPECT_FALSE(t.waitFor(std::chrono::milliseconds(1)));
  t.cancel();
  EXPECT_TRUE(t.cancelled());
  EXPECT_TRUE(t.waitFor(std::chrono::milliseconds(0)));
}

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
  for (const char* h : {"localhost", "LOCALHOST:8080", "127.0.0.1:8080", "127.5.5.5", "[::1]:8080", "app.localhost:1"}) {
    EXPECT_TRUE(hostIsLoopback(h)) << h;
  }
  for (const char* h : {"", "example.com", "10.0.0.1:8080", "localhost.example.com", "[::2]:80", "0.0.0.0"}) {
    EXPECT_FALSE(hostIsLoopback(h)) << h;
  }
}

TEST(PasswordHashTest, SaltedAndVerifiable) {
  auto a = HashPassword("secret");
  auto b = HashPassword("secret");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);  // a fresh salt every time
  const std::string head = fmt::format("pbkdf2${}$", kHashIterations);
  EXPECT_EQ(a->rfind(head, 0), 0u);
  // 16-byte salt and 32-byte key in unpadded base64: 22 and 43 characters.
  size_t salt = a->find('$', head.size());
  EXPECT_EQ(salt, head.size() + 22u);
  EXPECT_EQ(a->size(), salt + 1 + 43);
  EXPECT_TRUE(checkPasswordHash("secret", *a));
  EXPECT_FALSE(checkPasswordHash("Secret", *a));
  EXPECT_FALSE(checkPasswordHash("secret", "garbage"));
  EXPECT_EQ(base64RawStd("ab"), "YWI");
  std::string back;
  ASSERT_TRUE(base64RawStdDecode("YWI", back));
  EXPECT_EQ(back, "ab");
}

class StoreLoadTest : public ::testing::Test {
 protected:
  struct FakeStore : DataStore {
    std::string file;
    bool failLoad = false;
    bool emptied = false;
    bool loaded = false;
    const std::string& path() const override { return file; }
    Status load() override {
      if (failLoad) return fail(Error("x.json parse: invalid character 'x' at offset 0"));
      loaded = true;
      return {};
    }
    void resetEmpty(bool markLoaded) override {
      emptied = true;
      loaded = markLoaded;
    }
  };
  testing::TempDir dir;
};

TEST_F(StoreLoadTest, UnreadableFileIsMovedAsideBeforeStartingEmpty) {
  FakeStore store;
  store.file = dir.file("dashboards.json");
  std::ofstream(store.file) << "xx";
  store.failLoad = true;
  loadStoreOrStartEmpty(store, "dashboards load failed; starting with an empty store");
  EXPECT_TRUE(store.emptied);
  EXPECT_TRUE(store.loaded);
  EXPECT_FALSE(std::filesystem::exists(store.file));
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().rfind("dashboards.json.corrupt-", 0) == 0) {
      ++aside;
      std::ifstream in(e.path());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "xx");
    }
  }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(corruptFileName("/d/a.json", *parseRfc3339("2025-03-01T14:05:09Z")), "/d/a.json.corrupt-20250301T140509Z");
}

TEST_F(StoreLoadTest, StoreThatCannotBeMovedAsideRefusesToSave) {
  FakeStore store;
  // The name fits, but not with the suffix added: the rename fails while the file stays.
  store.file = dir.file(std::string(240, 'n'));
  std::ofstream(store.file) << "xx";
  store.failLoad = true;
  loadStoreOrStartEmpty(store, "x load failed");
  EXPECT_TRUE(store.emptied);
  EXPECT_FALSE(store.loaded);
  EXPECT_TRUE(std::filesystem::exists(store.file));
}

}  // namespace
}  // namespace korvex
