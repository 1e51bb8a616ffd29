/*
 * Checks login over the database wire protocols. A mysql_native_password scramble built here is
 * verified against the stored hex verifier. The wire helpers are then run on an Access built from
 * a Config in three modes: a shared password, no password at all, and stored accounts with role
 * and database checks, locks and the per-address limiter. withAccounts writes its accounts before
 * make() creates the Access, so the store that Access loads already holds them.
 */
#include "auth/wire_auth.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cctype>

#include "auth/access.h"
#include "base/text/hex.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Copies the characters into the byte form that the verifier takes.
std::vector<unsigned char> wireBytes(std::string_view s) { return {s.begin(), s.end()}; }

// What a MySQL client sends for mysql_native_password: SHA1(pw) XOR SHA1(salt + SHA1(SHA1(pw))).
std::vector<unsigned char> nativeScramble(std::string_view password, std::string_view salt) {
  // h1 is SHA1 of the password and h2 is SHA1 of h1. The mask is SHA1 of the salt followed by h2,
  // and the reply is h1 XOR mask, 20 bytes.
  unsigned char h1[20], h2[20], mask[20];
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), h1);
  SHA1(h1, 20, h2);
  std::string mix(salt);
  mix.append(reinterpret_cast<const char*>(h2), 20);
  SHA1(reinterpret_cast<const unsigned char*>(mix.data()), mix.size(), mask);
  std::vector<unsigned char> out(20);
  for (int i = 0; i < 20; ++i) out[i] = h1[i] ^ mask[i];
  return out;
}

TEST(MySQLNativeTest, VerifierAndScramble) {
  EXPECT_EQ(mysqlNativeHashHex(""), "be1bdec0aa74b4dcb079943e70528096cca985f8");
  EXPECT_EQ(mysqlNativeHashHex("secret"), "1494805275c67a296656026c2a5169dd16f02790");
  const std::string salt = "abcdefghij0123456789";
  const std::string stored = mysqlNativeHashHex("secret");
  const auto ok = nativeScramble("secret", salt);
  // The stored hex is accepted in upper case too. A wrong password, a 19-byte scramble, and an
  // empty or 38-character verifier are all refused.
  EXPECT_TRUE(verifyMySQLNativeStored(ok, wireBytes(salt), stored));
  std::string upper = stored;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verifyMySQLNativeStored(ok, wireBytes(salt), upper));
  EXPECT_FALSE(verifyMySQLNativeStored(nativeScramble("Secret", salt), wireBytes(salt), stored));
  EXPECT_FALSE(verifyMySQLNativeStored(std::span(ok).first(19), wireBytes(salt), stored));
  EXPECT_FALSE(verifyMySQLNativeStored(ok, wireBytes(salt), ""));
  EXPECT_FALSE(verifyMySQLNativeStored(ok, wireBytes(salt), stored.substr(0, 38)));
}

class WireAuthTest : public ::testing::Test {
 protected:
  // Sets the data directory and shared password on the fixture's config before creating Access,
  // and fails the test if creation fails.
  std::unique_ptr<Access> make(std::string password = "") {
    config.DataDir = dir.path().string();
    config.Password = std::move(password);
    auto a = Access::create(config);
    EXPECT_TRUE(a.has_value());
    return std::move(*a);
  }
  std::unique_ptr<Access> withAccounts() {
    EXPECT_TRUE(BootstrapUser(dir.path().string(), "root", "pw", "admin", {}).has_value());
    EXPECT_TRUE(BootstrapUser(dir.path().string(), "reader", "pw", "read", {"shop.kvx"}).has_value());
    EXPECT_TRUE(BootstrapUser(dir.path().string(), "writer", "pw", "write", {"*"}).has_value());
    return make();
  }

  testing::TempDir dir;
  Config config;
};

// With a shared password, any user name logs in as an admin account that exists only for the
// connection. The store does not know the name, so the name is never locked.
TEST_F(WireAuthTest, SharedPasswordGivesAConnectionOnlyAdmin) {
  auto a = make("topsecret");
  EXPECT_FALSE(wireAuthenticate(*a, "x", "wrong").ok);
  WireAuthResult r = wireAuthenticate(*a, "anyone", "topsecret");
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.account);
  EXPECT_EQ(r.account->Role, "admin");
  EXPECT_TRUE(wireCheckPermission(*a, r.account, "DROP TABLE t").has_value());
  EXPECT_TRUE(wireCheckDBAccess(*a, r.account, "any.kvx").has_value());
  EXPECT_EQ(wireLookupUser(*a, "anyone"), nullptr);
  EXPECT_FALSE(wireUserLocked(*a, "anyone"));
}

// Without a password or accounts, an empty login succeeds with a null account, and a null account
// may run any statement.
TEST_F(WireAuthTest, NoPasswordNoAccounts) {
  auto a = make();
  WireAuthResult r = wireAuthenticate(*a, "", "");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.account, nullptr);
  EXPECT_TRUE(wireCheckPermission(*a, nullptr, "DROP TABLE t").has_value());
}

// The reader's list holds "shop.kvx", so "shop" is refused. System database names and an empty
// name pass whatever their case or padding.
TEST_F(WireAuthTest, DatabaseAndStatementChecks) {
  auto a = withAccounts();
  WireAuthResult reader = wireAuthenticate(*a, "READER", "pw");
  ASSERT_TRUE(reader.ok);
  EXPECT_EQ(wireCheckDBAccess(*a, reader.account, "shop").error().message(),
            "permission denied for database \"shop\"");
  EXPECT_TRUE(wireCheckDBAccess(*a, reader.account, "shop.kvx").has_value());
  for (const char* system : {"", " postgres ", "Template1", "mysql", "INFORMATION_SCHEMA"}) {
    EXPECT_TRUE(wireCheckDBAccess(*a, reader.account, system).has_value()) << system;
  }
  for (const char* ok : {"SELECT 1", "SHOW TABLES", "EXPLAIN SELECT 1", "WITH x AS (SELECT 1) SELECT * FROM x"}) {
    EXPECT_TRUE(wireCheckPermission(*a, reader.account, ok).has_value()) << ok;
  }
  EXPECT_EQ(wireCheckPermission(*a, reader.account, "INSERT INTO t VALUES (1)").error().message(),
            "permission denied: role \"read\" may not modify data");
  EXPECT_EQ(wireCheckPermission(*a, reader.account, "CREATE TABLE t (a INT)").error().message(),
            "permission denied: role \"read\" may not run DDL");
  // An unknown statement needs the write role, so the read role is refused.
  EXPECT_FALSE(wireCheckPermission(*a, reader.account, "VACUUM").has_value());  // unknown: write
  WireAuthResult writer = wireAuthenticate(*a, "writer", "pw");
  EXPECT_TRUE(wireCheckPermission(*a, writer.account, "INSERT INTO t VALUES (1)").has_value());
  EXPECT_EQ(wireCheckPermission(*a, writer.account, "/* x */ DROP TABLE t").error().message(),
            "permission denied: role \"write\" may not run DDL");
}

// The result holds the stored record. After removal or disabling, the next check fails even for a
// system database.
TEST_F(WireAuthTest, RemovedOrDisabledAccountIsRefusedOnItsNextStatement) {
  auto a = withAccounts();
  WireAuthResult writer = wireAuthenticate(*a, "writer", "pw");
  ASSERT_TRUE(writer.ok);
  ASSERT_EQ(a->users.remove("writer"), AccountChange::Done);
  EXPECT_FALSE(wireCheckPermission(*a, writer.account, "SELECT 1").has_value());
  EXPECT_FALSE(wireCheckDBAccess(*a, writer.account, "postgres").has_value());
  WireAuthResult reader = wireAuthenticate(*a, "reader", "pw");
  a->users.find("reader")->Disabled = true;
  EXPECT_FALSE(wireCheckPermission(*a, reader.account, "SELECT 1").has_value());
}

// wireNoteAuthResult counts failures as HTTP logins do: five failures lock the account, and then
// even the right password fails.
TEST_F(WireAuthTest, ScrambleOutcomesLockLikeHttpLogins) {
  auto a = withAccounts();
  EXPECT_NE(wireLookupUser(*a, "Reader"), nullptr);
  for (int i = 0; i < 5; ++i) wireNoteAuthResult(*a, "reader", false);
  EXPECT_TRUE(wireUserLocked(*a, "reader"));
  EXPECT_FALSE(wireAuthenticate(*a, "reader", "pw").ok);
  // Once the lock has run out, one more failure is the first of a new count, as over HTTP.
  a->users.find("reader")->LockedUntil = std::chrono::system_clock::now() - std::chrono::seconds(1);
  wireNoteAuthResult(*a, "reader", false);
  EXPECT_FALSE(wireUserLocked(*a, "reader"));
  EXPECT_EQ(a->users.find("reader")->FailedAttempts, 1);
  wireNoteAuthResult(*a, "reader", true);
  EXPECT_EQ(a->users.find("reader")->FailedAttempts, 0);
  wireNoteAuthResult(*a, "nobody", false);  // unknown names change nothing
}

// Ten attempts per address pass and the eleventh fails. The HTTP limiter sees the same bucket, and
// a refund gives back one attempt.
TEST_F(WireAuthTest, WireLoginsShareTheAddressLimiter) {
  auto a = make("pw");
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(wireLoginAllowed(*a, "10.0.0.9")) << i;
  EXPECT_FALSE(wireLoginAllowed(*a, "10.0.0.9"));
  EXPECT_FALSE(a->loginLimiter.Allow("10.0.0.9"));  // the same buckets as HTTP logins
  wireLoginRefund(*a, "10.0.0.9");
  EXPECT_TRUE(wireLoginAllowed(*a, "10.0.0.9"));
}

}  // namespace
}  // namespace korvex
