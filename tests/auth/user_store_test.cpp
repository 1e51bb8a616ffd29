/*
 * Exercises the user store: the users.json text that the encoder writes and the decoder reads,
 * names compared without regard to case, and the failed-login count and lock, which are both kept
 * in the file. It also covers the record identity that open sessions depend on after an account is
 * removed, replaced or disabled. BootstrapUser writes accounts straight into users.json in the
 * data directory, and a UserStore loaded afterwards sees them; the fixture builds its starting
 * state that way. A file that cannot be parsed still counts as existing, holds no accounts and is
 * never written over.
 */
#include "auth/user_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "auth/password_hash.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Reads the whole file as text, so tests can search the saved JSON for keys and values.
std::string readWholeUsersFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class UserStoreTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.file("users.json"); }

  // A store holding one account "Alice" (role read, list [shop.kvx]) with password "right".
  std::unique_ptr<UserStore> withAlice() {
    // Arguments are the data directory, the name, the password, the role and the database list.
    // The account is written to disk before the store loads it.
    EXPECT_TRUE(BootstrapUser(dir.path().string(), "Alice", "right", "read", {"shop.kvx"}).has_value());
    auto store = std::make_unique<UserStore>(path());
    EXPECT_TRUE(store->load().has_value());
    return store;
  }

  // Moves the lock one second into the past through the shared record that find() returns, so a
  // test reaches the expired state without waiting.
  void expireLock(UserStore& store, std::string_view name) {
    std::shared_ptr<User> u = store.find(name);
    ASSERT_TRUE(u && u->LockedUntil);
    u->LockedUntil = std::chrono::system_clock::now() - std::chrono::seconds(1);
  }

  testing::TempDir dir;
};

// Defaults in the first text: databases is written as null, an unset lock is written as the zero
// time, and mysql_native, disabled and failed_attempts are left out while they are empty, false or
// zero.
TEST_F(UserStoreTest, FileFormat) {
  User u;
  u.Username = "Bob";
  u.Role = "write";
  u.PasswordHash = "pbkdf2$1$c2FsdA$a2V5";
  EXPECT_EQ(encodeUsersFile({&u}),
            "{\n  \"users\": [\n    {\n      \"username\": \"Bob\",\n      \"password_hash\": \"pbkdf2$1$c2FsdA$a2V5\",\n"
            "      \"role\": \"write\",\n      \"databases\": null,\n"
            "      \"locked_until\": \"0001-01-01T00:00:00Z\"\n    }\n  ]\n}");
  u.Databases = {"*"};
  u.MySQLNative = "abc";
  u.Disabled = true;
  u.FailedAttempts = 3;
  // A half-second fraction is added so the round trip below also checks that LockedUntil keeps its
  // sub-second part.
  u.LockedUntil = TimePoint(std::chrono::seconds(1700000000)) + std::chrono::nanoseconds(500000000);
  const std::string text = encodeUsersFile({&u});
  EXPECT_NE(text.find("\"databases\": [\n        \"*\"\n      ],\n      \"mysql_native\": \"abc\",\n"
                      "      \"disabled\": true,\n      \"failed_attempts\": 3,\n      \"locked_until\": \"20"),
            std::string::npos)
      << text;
  // Read back (keys matched without regard to case, unknown keys ignored).
  auto back = decodeUsersFile(text);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].Username, "Bob");
  EXPECT_EQ((*back)[0].Databases, std::vector<std::string>{"*"});
  EXPECT_TRUE((*back)[0].Disabled);
  EXPECT_EQ((*back)[0].FailedAttempts, 3);
  EXPECT_EQ((*back)[0].LockedUntil, u.LockedUntil);
  auto mixed = decodeUsersFile(R"({"USERS":[{"UserName":"x","ROLE":"read","extra":1}]})");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ((*mixed)[0].Username, "x");
  EXPECT_EQ((*mixed)[0].Role, "read");
  EXPECT_FALSE(decodeUsersFile("not json").has_value());
  // rfind with position 0 tests for a prefix: a decode error message starts with "users.json
  // parse: ".
  EXPECT_EQ(decodeUsersFile("[1]").error().message().rfind("users.json parse: ", 0), 0u);
}

// Lookups fold case, so "alice" logs into "Alice". The first spelling is kept and a second account
// that differs only in case is refused.
TEST_F(UserStoreTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  auto store = withAlice();
  EXPECT_TRUE(store->Authenticate("alice", "right").ok);
  EXPECT_TRUE(store->Authenticate("ALICE", "right").ok);
  User again;
  again.Username = "alice";
  again.Role = "read";
  EXPECT_EQ(store->add(again).error().message(), "user already exists");
  EXPECT_EQ(store->list().at(0).Username, "Alice");
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserStoreTest, FifthFailureLocksForFifteenMinutes) {
  auto store = withAlice();
  // Failures one to four are counted without a lock. The fifth sets LockedUntil between 14 and 15
  // minutes ahead, which leaves room for the time the test takes.
  for (int i = 1; i <= 4; ++i) {
    AuthOutcome out = store->Authenticate("alice", "wrong");
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.lockedOut);
  }
  AuthOutcome fifth = store->Authenticate("alice", "wrong");
  EXPECT_TRUE(fifth.lockedOut);
  std::shared_ptr<User> u = store->find("alice");
  ASSERT_TRUE(u->LockedUntil);
  const auto left = *u->LockedUntil - std::chrono::system_clock::now();
  EXPECT_GT(left, std::chrono::minutes(14));
  EXPECT_LE(left, std::chrono::minutes(15));
  // Locked: even the right password fails, and the failure is not counted.
  EXPECT_FALSE(store->Authenticate("alice", "right").ok);
  EXPECT_EQ(u->FailedAttempts, 5);
  EXPECT_TRUE(store->locked("alice"));
  // The file holds the lock.
  UserStore reread(path());
  ASSERT_TRUE(reread.load().has_value());
  EXPECT_EQ(reread.find("alice")->FailedAttempts, 5);
  EXPECT_TRUE(reread.locked("Alice"));

  // After the lock: a wrong password counts as the first failure, not the sixth.
  expireLock(*store, "alice");
  EXPECT_FALSE(store->Authenticate("alice", "wrong").ok);
  EXPECT_EQ(u->FailedAttempts, 1);
  EXPECT_FALSE(u->LockedUntil);
  EXPECT_TRUE(store->Authenticate("alice", "right").ok);
  EXPECT_EQ(u->FailedAttempts, 0);
}

// Four failures are saved as a count of 4. The success resets the count and saves again, and a
// zero count leaves the key out of the file entirely.
TEST_F(UserStoreTest, SuccessClearsTheCountInTheFile) {
  auto store = withAlice();
  for (int i = 0; i < 4; ++i) store->Authenticate("alice", "wrong");
  EXPECT_NE(readWholeUsersFile(path()).find("\"failed_attempts\": 4"), std::string::npos);
  AuthOutcome ok = store->Authenticate("alice", "right");
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.account, store->find("alice"));  // the stored record itself
  EXPECT_EQ(readWholeUsersFile(path()).find("failed_attempts"), std::string::npos);
}

// A disabled account fails even with the right password, and locked() reports it as locked.
TEST_F(UserStoreTest, UnknownAndDisabledAccountsFail) {
  auto store = withAlice();
  EXPECT_FALSE(store->Authenticate("nobody", "right").ok);
  store->find("alice")->Disabled = true;
  EXPECT_FALSE(store->Authenticate("alice", "right").ok);
  EXPECT_TRUE(store->locked("alice"));
}

// isLive checks the record pointer itself, not the name. snapshot returns a copy without
// PasswordHash, or null once the record is no longer live.
TEST_F(UserStoreTest, RecordsStopAuthenticatingWhenRemovedReplacedOrDisabled) {
  auto store = withAlice();
  User admin;
  admin.Username = "root";
  admin.Role = "admin";
  ASSERT_TRUE(store->add(admin).has_value());
  std::shared_ptr<User> alice = store->find("alice");
  EXPECT_TRUE(store->isLive(alice.get()));
  ASSERT_NE(store->snapshot(alice), nullptr);
  EXPECT_TRUE(store->snapshot(alice)->PasswordHash.empty());  // copies never carry the hash

  std::shared_ptr<User> removed;
  // The removed record comes back through the out pointer, and it is the same object that find()
  // returned.
  ASSERT_EQ(store->remove("ALICE", &removed), AccountChange::Done);
  EXPECT_EQ(removed, alice);
  EXPECT_FALSE(store->isLive(alice.get()));
  EXPECT_EQ(store->snapshot(alice), nullptr);
  // A new account of the same name does not revive the old record's sessions.
  User again;
  again.Username = "alice";
  again.Role = "read";
  ASSERT_TRUE(store->add(again).has_value());
  EXPECT_FALSE(store->isLive(alice.get()));
  std::shared_ptr<User> fresh = store->find("alice");
  fresh->Disabled = true;
  EXPECT_FALSE(store->isLive(fresh.get()));
}

// An unreadable file still counts as existing, so the store stays in multi-user mode with no
// accounts instead of opening up. Bootstrap, Save and BootstrapUser then all fail, and the broken
// text stays.
TEST_F(UserStoreTest, UnreadableFileMeansMultiUserModeAndIsNeverOverwritten) {
  std::ofstream(path()) << "{\"users\": [oops";
  UserStore store(path());
  Status loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message().rfind("users.json parse: ", 0), 0u);
  EXPECT_TRUE(store.Exists());
  EXPECT_TRUE(store.list().empty());
  User u;
  u.Username = "x";
  u.Role = "admin";
  EXPECT_FALSE(store.Bootstrap(u).has_value());  // kept in memory, never written
  EXPECT_FALSE(store.Save().has_value());
  EXPECT_EQ(readWholeUsersFile(path()), "{\"users\": [oops");
  EXPECT_FALSE(BootstrapUser(dir.path().string(), "x", "pw", "admin", {}).has_value());
  EXPECT_EQ(readWholeUsersFile(path()), "{\"users\": [oops");
}

// An empty user list counts as existing, so nobody can log in. A missing file loads fine but does
// not count as existing.
TEST_F(UserStoreTest, EmptyListIsMultiUserModeWithNobody) {
  std::ofstream(path()) << "{\"users\": []}";
  UserStore store(path());
  ASSERT_TRUE(store.load().has_value());
  EXPECT_TRUE(store.Exists());
  EXPECT_FALSE(store.Authenticate("admin", "").ok);
  UserStore missing(dir.file("none.json"));
  ASSERT_TRUE(missing.load().has_value());
  EXPECT_FALSE(missing.Exists());
}

// Bootstrap works only while the store has no accounts. The record is found by its lower-case name
// but saved with its original spelling.
TEST_F(UserStoreTest, BootstrapOnlyOnce) {
  UserStore store(path());
  ASSERT_TRUE(store.load().has_value());
  User first;
  first.Username = "Root";
  first.Role = "admin";
  ASSERT_TRUE(store.Bootstrap(first).has_value());
  EXPECT_TRUE(store.Exists());
  EXPECT_NE(store.find("root"), nullptr);  // stored under its lower-case name
  EXPECT_EQ(store.Bootstrap(first).error().message(), "RBAC already initialized");
  EXPECT_NE(readWholeUsersFile(path()).find("\"username\": \"Root\""), std::string::npos);
}

// BootstrapUser on an existing name, matched regardless of case, keeps the stored spelling. It
// replaces the role, list and password and clears Disabled and the count, but a lock still running
// stays until it expires. The MySQL native verifier is stored as 40 characters.
TEST_F(UserStoreTest, CommandLineAccountUpdatesButKeepsARunningLock) {
  auto store = withAlice();
  for (int i = 0; i < 5; ++i) store->Authenticate("alice", "wrong");
  store->find("alice")->Disabled = true;
  ASSERT_TRUE(store->Save().has_value());

  ASSERT_TRUE(BootstrapUser(dir.path().string(), "ALICE", "new", "write", {"a.kvx", "b.kvx"}).has_value());
  UserStore after(path());
  ASSERT_TRUE(after.load().has_value());
  std::shared_ptr<User> u = after.find("alice");
  EXPECT_EQ(u->Username, "Alice");
  EXPECT_EQ(u->Role, "write");
  EXPECT_EQ(u->Databases, (std::vector<std::string>{"a.kvx", "b.kvx"}));
  EXPECT_FALSE(u->Disabled);
  EXPECT_EQ(u->FailedAttempts, 0);
  EXPECT_TRUE(u->LockedUntil);  // the lock in force stays until it runs out
  EXPECT_TRUE(VerifyPassword("new", u->PasswordHash));
  EXPECT_EQ(u->MySQLNative.size(), 40u);
}

// Name and password are both required and the role must be one of the three. An empty role becomes
// admin with the list ["*"].
TEST_F(UserStoreTest, CommandLineAccountChecks) {
  const std::string d = dir.path().string();
  EXPECT_EQ(BootstrapUser(d, "", "pw", "admin", {}).error().message(), "username and password are required");
  EXPECT_EQ(BootstrapUser(d, "x", "", "admin", {}).error().message(), "username and password are required");
  EXPECT_EQ(BootstrapUser(d, "x", "pw", "owner", {}).error().message(), "role must be admin, write, or read");
  ASSERT_TRUE(BootstrapUser(d, "x", "pw", "", {}).has_value());
  UserStore store(path());
  ASSERT_TRUE(store.load().has_value());
  EXPECT_EQ(store.find("x")->Role, "admin");
  EXPECT_EQ(store.find("x")->Databases, std::vector<std::string>{"*"});
}

// A null user is refused, admin and "*" reach everything, and list entries match without regard to
// case but keep their suffix, so "Shop.KVX" opens "shop.kvx" but not "shop".
TEST(CanAccessDBTest, Rules) {
  User admin{.Username = "a", .Role = "admin"};
  User star{.Username = "s", .Role = "read", .Databases = {"*"}};
  User shop{.Username = "p", .Role = "write", .Databases = {"Shop.KVX"}};
  EXPECT_FALSE(CanAccessDB(nullptr, "x.kvx"));
  EXPECT_TRUE(CanAccessDB(&admin, "anything.kvx"));
  EXPECT_TRUE(CanAccessDB(&star, "anything.kvx"));
  EXPECT_TRUE(CanAccessDB(&shop, "shop.kvx"));
  EXPECT_FALSE(CanAccessDB(&shop, "shop"));
  EXPECT_FALSE(CanAccessDB(&shop, "other.kvx"));
}

// modify checks the whole change before applying any of it, so an invalid role also drops the new
// hash. The last admin cannot be demoted or removed.
TEST_F(UserStoreTest, ChangesAreAllOrNothing) {
  auto store = withAlice();
  User root{.Username = "root", .Role = "admin"};
  ASSERT_TRUE(store->add(root).has_value());
  UserStore::Changes bad;
  bad.passwordHash = "pbkdf2$1$x$y";
  bad.role = "owner";
  EXPECT_EQ(store->modify("alice", false, bad), AccountChange::InvalidRole);
  EXPECT_TRUE(store->Authenticate("alice", "right").ok);  // the old password still works
  UserStore::Changes demote;
  demote.role = "read";
  EXPECT_EQ(store->modify("root", true, demote), AccountChange::LastAdminDemotion);
  EXPECT_EQ(store->modify("ghost", false, demote), AccountChange::NotFound);
  EXPECT_EQ(store->remove("root"), AccountChange::LastAdminDeletion);
  UserStore::Changes noDatabases;
  // A Changes with databases set to an empty vector clears the list, while a default Changes
  // leaves the list as it is.
  noDatabases.databases = std::vector<std::string>{};
  EXPECT_EQ(store->modify("alice", false, noDatabases), AccountChange::Done);
  EXPECT_TRUE(store->find("alice")->Databases.empty());
  EXPECT_EQ(store->modify("alice", false, UserStore::Changes{}), AccountChange::Done);
  EXPECT_TRUE(store->find("alice")->Databases.empty());
}

}  // namespace
}  // namespace korvex
