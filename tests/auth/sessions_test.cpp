/*
 * Tests the session table in Access and the role gate: the periodic sweep of expired sessions,
 * ending one account's sessions, the login check with neither password nor accounts, and the match
 * between grantsEveryRole and roleAllows. Each test builds a fresh Access on its own data folder
 * with a Metrics attached, and the ActiveSessions gauge is checked to follow the session count.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "auth/access.h"
#include "auth/gates.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.DataDir = dir.path().string();
    auto made = Access::create(config);
    ASSERT_TRUE(made.has_value());
    access = std::move(*made);
    // Metrics are attached before any session exists, so the gauge counts from zero.
    access->attachMetrics(&metrics);
  }
  testing::TempDir dir;
  Config config;
  Metrics metrics;
  std::unique_ptr<Access> access;
};

TEST_F(SessionsTest, EveryHundredthSessionSweepsTheExpired) {
  // Twenty-five hours back, old enough for the sweep to drop these sessions.
  const auto old = std::chrono::system_clock::now() - std::chrono::hours(25);
  for (int i = 0; i < 10; ++i) access->addSession(Session{"old" + std::to_string(i), old, false, nullptr});
  std::string token;
  // 10 old plus 89 new sessions make 99 with no sweep yet, and tokens are 64 characters.
  for (int i = 0; i < 89; ++i) token = access->createSessionFor(nullptr);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(access->sessionCount(), 99u);
  EXPECT_EQ(metrics.ActiveSessions.load(), 99);
  // Creating the hundredth session sweeps, removing the 10 expired ones: 100 − 10 = 90.
  access->createSessionFor(nullptr);  // the hundredth
  EXPECT_EQ(access->sessionCount(), 90u);
  EXPECT_EQ(metrics.ActiveSessions.load(), 90);
  EXPECT_TRUE(access->validSession(token));
  EXPECT_FALSE(access->validSession("old0"));
}

TEST_F(SessionsTest, RemovalEndsAnAccountsSessionsButKeepsTheNamedOne) {
  ASSERT_TRUE(access->users.add(User{.Username = "alice", .Role = "read"}).has_value());
  ASSERT_TRUE(access->users.add(User{.Username = "bob", .Role = "read"}).has_value());
  std::shared_ptr<User> alice = access->users.find("alice");
  std::shared_ptr<User> bob = access->users.find("bob");
  const std::string a1 = access->createSessionFor(alice);
  const std::string a2 = access->createSessionFor(alice);
  const std::string b1 = access->createSessionFor(bob);
  // Every session of alice except a2 ends, bob's is untouched, and two remain.
  access->removeSessionsFor(alice.get(), a2);
  EXPECT_FALSE(access->validSession(a1));
  EXPECT_TRUE(access->validSession(a2));
  EXPECT_TRUE(access->validSession(b1));
  EXPECT_EQ(metrics.ActiveSessions.load(), 2);
  access->removeAllSessions();
  EXPECT_EQ(access->sessionCount(), 0u);
  EXPECT_EQ(metrics.ActiveSessions.load(), 0);
}

TEST_F(SessionsTest, LoginCheckPerMode) {
  // No password, no accounts: local requests only.
  EXPECT_TRUE(access->tryAuthenticate("", "", true).ok);
  // Any name and password are refused when the last argument is false.
  EXPECT_FALSE(access->tryAuthenticate("any", "thing", false).ok);
}

// The query endpoint skips working out what a statement needs for a caller granted every role:
// that must be exactly a caller whom the role gate passes whatever the need.
TEST_F(SessionsTest, EveryRoleIsGrantedExactlyWhereEveryNeedPasses) {
  const std::string_view needs[] = {"read", "write", "ddl", "admin"};
  const auto everyNeedPasses = [&](const std::string& role) {
    return std::all_of(std::begin(needs), std::end(needs), [&](std::string_view need) { return roleAllows(role, need); });
  };
  // With no accounts, a caller without an account passes every gate.
  EXPECT_TRUE(grantsEveryRole(*access, nullptr));  // no accounts: no gate refuses anyone
  ASSERT_TRUE(access->users.Bootstrap(User{.Username = "root", .Role = "admin"}).has_value());
  EXPECT_FALSE(grantsEveryRole(*access, nullptr));  // accounts: one without an account is refused
  // An unknown role and an empty one are included, so a gate refusing them must also deny the full
  // grant.
  for (const std::string role : {"admin", "write", "read", "guest", ""}) {
    const User user{.Username = "u", .Role = role};
    EXPECT_EQ(grantsEveryRole(*access, &user), everyNeedPasses(role)) << role;
  }
}

}  // namespace
}  // namespace korvex
