#include "auth/password_hash.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "base/text/hex.h"

namespace korvex {
namespace {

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
  EXPECT_TRUE(VerifyPasswordBytes("secret", *b));
  EXPECT_FALSE(checkPasswordHash("Secret", *a));
  EXPECT_FALSE(checkPasswordHash("secret", "garbage"));
  EXPECT_EQ(base64RawStd("ab"), "YWI");
  std::string back;
  ASSERT_TRUE(base64RawStdDecode("YWI", back));
  EXPECT_EQ(back, "ab");
}

TEST(PasswordHashTest, EmptyPasswordIsAPasswordLikeAnyOther) {
  auto h = HashPassword("");
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(VerifyPassword("", *h));
  EXPECT_FALSE(VerifyPassword(" ", *h));
}

// PBKDF2-HMAC-SHA-256 vectors published for RFC 8018 implementations (RFC 7914 section 11 and the
// widely used set derived from RFC 6070), across counts and key lengths.
TEST(PasswordHashTest, DerivationMatchesPublishedVectors) {
  struct Case {
    std::string password, salt;
    int iterations;
    size_t length;
    std::string hex;
  };
  const Case cases[] = {
      {"password", "salt", 1, 32, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, 32, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, 32, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "89b69d0516f829893c696226650a8687"},
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000, 64,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexEncode(pbkdf2HMACSHA256(c.password, c.salt, c.iterations, c.length)), c.hex)
        << c.iterations << " iterations, " << c.length << " bytes";
    // The same derivation read back from a stored text with that count, salt and key length.
    const std::string stored = "pbkdf2$" + std::to_string(c.iterations) + "$" + base64RawStd(c.salt) + "$" +
                               base64RawStd(*hexDecode(c.hex));
    EXPECT_TRUE(VerifyPassword(c.password, stored)) << stored;
    EXPECT_FALSE(VerifyPassword(c.password + "x", stored)) << stored;
  }
}

TEST(PasswordHashTest, ForeignTextWithOtherCountAndKeyLengthVerifies) {
  // Made by an independent implementation: count 1000, 16-byte salt, 16-byte key.
  const std::string stored = "pbkdf2$1000$MDEyMzQ1Njc4OWFiY2RlZg$pj4T35D2v4tYmC1sTJ1y5g";
  EXPECT_TRUE(VerifyPassword("hunter2", stored));
  EXPECT_TRUE(VerifyPasswordBytes("hunter2", stored));
  EXPECT_FALSE(VerifyPassword("hunter3", stored));
}

TEST(PasswordHashTest, MalformedStoredValuesNeverMatch) {
  const std::string salt = base64RawStd("salt");
  const std::string key = base64RawStd(pbkdf2HMACSHA256("pw", "salt", 1, 32));
  ASSERT_TRUE(VerifyPassword("pw", "pbkdf2$1$" + salt + "$" + key));
  const std::string cases[] = {
      "pbkdf2$1$" + salt + "$" + key + "$extra",  // four parts
      "pbkdf2$1$" + salt,                         // two parts
      "pbkdf2$0$" + salt + "$" + key,
      "pbkdf2$-5$" + salt + "$" + key,
      "pbkdf2$abc$" + salt + "$" + key,
      "pbkdf2$+1$" + salt + "$" + key,
      "pbkdf2$1$" + salt + "=$" + key,  // padded salt
      "pbkdf2$1$" + salt + "$" + key + "=",
      "pbkdf2$1$" + salt + "$" + key.substr(0, key.size() - 1) + "!",
      "pbkdf2$1$$",  // empty salt and key: matches nothing, not even ""
      "PBKDF2$1$" + salt + "$" + key,
      "",
  };
  for (const std::string& stored : cases) {
    EXPECT_FALSE(VerifyPassword("pw", stored)) << stored;
    EXPECT_FALSE(VerifyPasswordBytes("pw", stored)) << stored;
  }
  EXPECT_FALSE(VerifyPassword("", "pbkdf2$1$$"));
}

TEST(PasswordHashTest, NoUnsaltedDigestIsEverAccepted) {
  // A bare SHA-256 of the password is cheap to reverse; no stored form of it is honoured.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>("pw"), 2, digest);
  const std::string raw(reinterpret_cast<const char*>(digest), sizeof digest);
  EXPECT_FALSE(VerifyPasswordBytes("pw", raw));
  EXPECT_FALSE(VerifyPasswordBytes("pw", raw.substr(0, 31)));
  EXPECT_FALSE(VerifyPasswordBytes("pw", raw + "x"));
}

TEST(PasswordHashTest, DummyHashIsAValidTextNobodyKnows) {
  const std::string& dummy = dummyPasswordHash();
  EXPECT_EQ(dummy.rfind("pbkdf2$", 0), 0u);
  EXPECT_EQ(&dummy, &dummyPasswordHash());  // made once
  EXPECT_FALSE(VerifyPassword("", dummy));
  EXPECT_FALSE(VerifyPassword("password", dummy));
}

}  // namespace
}  // namespace korvex
