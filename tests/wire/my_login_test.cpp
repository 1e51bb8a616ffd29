// Logins to the MySQL front end over loopback, packet by packet, in the three access modes: the
// answers to right and wrong passwords, the method switches, the database a connection may reach,
// and the limits a client meets before it has logged in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/server.h"
#include "auth/access.h"
#include "auth/password_hash.h"
#include "auth/user_store.h"
#include "service/services.h"
#include "support/temp_dir.h"
#include "wire/mysql/my_server.h"
#include "wire/my_test_client.h"

namespace korvex {
namespace {

using testing::errCode;
using testing::isOk;
using testing::MyTestClient;

// Each test builds a fresh server on its own temporary data directory, then starts a MySQL front
// end on it. wire and s start empty, so TearDown checks both before using them.
class MyLoginTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (wire) wire->stop();
    // The pool is closed after the front end has stopped, with a deadline 60 seconds ahead.
    if (s) s->services().pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }

  // An empty password runs the server without one; options come in by value so the address can be
  // overwritten.
  void startServer(std::string password = "", MySQLWireOptions options = {}) {
    Config cfg;
    cfg.DataDir = dir.path().string();
    cfg.Password = std::move(password);
    auto made = Server::NewServer(std::move(cfg));
    ASSERT_TRUE(made.has_value());
    s = std::move(*made);
    // Port 0 lets the system choose a free port; tests connect through wire->localAddress().
    options.addr = "127.0.0.1:0";
    auto started = startMySQLWireServer(s->services(), s->access(), std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    wire = std::move(*started);
  }

  // root (admin, every database), reader (read, shop.kvx only) and old (admin, no stored verifier).
  void startWithAccounts() {
    const std::string d = dir.path().string();
    // These accounts are written into the data directory before startServer, which builds the
    // server on that directory.
    ASSERT_TRUE(BootstrapUser(d, "root", "root-pw", "admin", {"*"}).has_value());
    ASSERT_TRUE(BootstrapUser(d, "reader", "reader-pw", "read", {"shop.kvx"}).has_value());
    startServer();
    // "old" is added through the running server's user store with only a password hash, so it has
    // no native-password verifier.
    User old;
    old.Username = "old";
    old.Role = "admin";
    old.Databases = {"*"};
    old.PasswordHash = *HashPassword("old-pw");
    ASSERT_TRUE(s->access().users.upsert(std::move(old)).has_value());
  }

  bool dbFileExists(const std::string& name) { return std::filesystem::exists(dir.path() / name); }

  void createDB(const std::string& name, bool current = false) {
    // open creates the database file if needed; current=true also makes it the server's current
    // database.
    ASSERT_TRUE(s->services().pool.open(name, current).has_value());
  }

  testing::TempDir dir;
  std::unique_ptr<Server> s;
  std::unique_ptr<MySQLWireServer> wire;
};

TEST_F(MyLoginTest, PasswordlessLocalClientGetsItsDatabase) {
  startServer();
  MyTestClient c(wire->localAddress());
  ASSERT_TRUE(c.readGreeting());
  // The greeting is sequence 0, the client's response 1 and the server's answer 2.
  EXPECT_EQ(c.lastSeq(), 0);
  // The auth data is empty, and any user name is taken without a password.
  ASSERT_TRUE(c.write(MyTestClient::response("anyone", "", "shop"), 1));
  std::optional<std::string> answer = c.read();
  EXPECT_TRUE(isOk(answer));
  EXPECT_EQ(c.lastSeq(), 2);
  // Without a password this machine's clients are trusted as on HTTP: a named database is made.
  EXPECT_TRUE(dbFileExists("shop.kvx"));
}

TEST_F(MyLoginTest, SharedPassword) {
  startServer("s3cret");
  // The database is made first, so only the password or the name in the case can cause a refusal.
  createDB("shop");
  {
    MyTestClient c(wire->localAddress());
    EXPECT_TRUE(isOk(c.login("whoever", "s3cret", "shop")));
  }
  struct Case {
    const char* what;
    std::string password, db;
    uint16_t code;
  } refused[] = {
      {"wrong password", "wrong", "shop", 1045},
      {"empty password", "", "shop", 1045},
      {"missing database", "s3cret", "nosuch", 1049},
  };
  for (const Case& k : refused) {
    MyTestClient c(wire->localAddress());
    std::optional<std::string> answer = c.login("whoever", k.password, k.db);
    EXPECT_EQ(errCode(answer), k.code) << k.what;
    // Every refusal arrives as the answer to the response, at sequence 2.
    EXPECT_EQ(c.lastSeq(), 2) << k.what;
  }
  // With a password set, a missing database is refused and not created.
  EXPECT_FALSE(dbFileExists("nosuch.kvx"));
}

TEST_F(MyLoginTest, OtherMethodIsSwitchedToNativePassword) {
  startServer("s3cret");
  MyTestClient c(wire->localAddress());
  ASSERT_TRUE(c.readGreeting());
  // 32 bytes of data for another method. The server keeps the greeting's scramble and asks for a
  // native-password answer in a switch packet.
  ASSERT_TRUE(c.write(MyTestClient::response("u", std::string(32, 'x'), "", "caching_sha2_password"), 1));
  std::optional<std::string> ask = c.read();
  ASSERT_TRUE(ask.has_value());
  EXPECT_EQ(*ask, mywire::authSwitchPayload(mywire::kNativePasswordPlugin, c.scramble + std::string(1, '\0')));
  EXPECT_EQ(c.lastSeq(), 2);
  // The answer to the switch continues the sequence at 3, so the result comes at 4.
  ASSERT_TRUE(c.write(MyTestClient::nativeAnswer("s3cret", c.scramble), 3));
  EXPECT_TRUE(isOk(c.read()));
  EXPECT_EQ(c.lastSeq(), 4);
}

TEST_F(MyLoginTest, ClearTextIsTakenOnLoopback) {
  startServer("s3cret");
  MyTestClient c(wire->localAddress());
  ASSERT_TRUE(c.readGreeting());
  // The clear password is sent with its closing zero byte: 7 bytes, length byte 7.
  ASSERT_TRUE(c.write(MyTestClient::response("u", std::string("s3cret\0", 7), "", "mysql_clear_password"), 1));
  EXPECT_TRUE(isOk(c.read()));
}

TEST_F(MyLoginTest, AccountsAndTheirDatabases) {
  startWithAccounts();
  createDB("shop");
  createDB("other");
  struct Case {
    const char* what;
    std::string user, password, db;
    uint16_t code;  // 0: OK
  } cases[] = {
      {"admin, any database", "root", "root-pw", "other", 0},
      {"name in any letter case", "ROOT", "root-pw", "", 0},
      {"wrong password", "root", "nope", "", 1045},
      {"reader, its database by stem", "reader", "reader-pw", "shop", 0},
      {"reader, its database by file name", "reader", "reader-pw", "shop.kvx", 0},
      {"reader, another database", "reader", "reader-pw", "other", 1044},
      {"reader, a database that does not exist", "reader", "reader-pw", "nosuch", 1044},
      {"reader, no database: falls back to its own", "reader", "reader-pw", "", 0},
      {"reader, a system name: falls back to its own", "reader", "reader-pw", "mysql", 0},
  };
  for (const Case& k : cases) {
    MyTestClient c(wire->localAddress());
    std::optional<std::string> answer = c.login(k.user, k.password, k.db);
    if (k.code == 0) {
      EXPECT_TRUE(isOk(answer)) << k.what;
    } else {
      EXPECT_EQ(errCode(answer), k.code) << k.what;
    }
  }
  EXPECT_FALSE(dbFileExists("nosuch.kvx"));
}

TEST_F(MyLoginTest, SystemNamesNeverReachAForbiddenDatabase) {
  startWithAccounts();
  // The server's current database is one the reader may not use, and its own does not exist.
  createDB("other", /*current=*/true);
  // Surrounding spaces do not make " Postgres " a reachable name either.
  for (std::string db : {"", "mysql", "information_schema", " Postgres "}) {
    MyTestClient c(wire->localAddress());
    EXPECT_EQ(errCode(c.login("reader", "reader-pw", db)), 1044) << '"' << db << '"';
  }
  MyTestClient admin(wire->localAddress());
  // The admin's "mysql" is accepted even though no such file was made.
  EXPECT_TRUE(isOk(admin.login("root", "root-pw", "mysql")));
}

TEST_F(MyLoginTest, UnknownUserGoesThroughTheSameExchange) {
  startWithAccounts();
  // An account that exists with a wrong password and a name that does not exist get the same code
  // at the same sequence number.
  for (const char* user : {"root", "nobody"}) {
    MyTestClient c(wire->localAddress());
    std::optional<std::string> answer = c.login(user, "guess", "");
    EXPECT_EQ(errCode(answer), 1045) << user;
    EXPECT_EQ(c.lastSeq(), 2) << user;
  }
}

TEST_F(MyLoginTest, AccountWithoutVerifierIsAskedForItsClearPassword) {
  startWithAccounts();
  MyTestClient c(wire->localAddress());
  // login sends a native-password answer. With no verifier to check it, the server answers with a
  // switch to the clear-password method and empty data.
  std::optional<std::string> ask = c.login("old", "old-pw", "");
  ASSERT_TRUE(ask.has_value());
  EXPECT_EQ(*ask, mywire::authSwitchPayload(mywire::kClearPasswordPlugin, ""));
  // The client's reply to the switch is sequence 3: the raw password and a zero byte.
  ASSERT_TRUE(c.write(std::string("old-pw\0", 7), 3));
  EXPECT_TRUE(isOk(c.read()));
  EXPECT_EQ(c.lastSeq(), 4);
}

TEST_F(MyLoginTest, FifthFailureLocksTheAccount) {
  startWithAccounts();
  // Four failures leave the account open; the fifth locks it.
  for (int i = 0; i < 4; ++i) {
    MyTestClient c(wire->localAddress());
    ASSERT_EQ(errCode(c.login("reader", "wrong", "shop")), 1045);
  }
  EXPECT_FALSE(s->access().users.locked("reader"));
  MyTestClient fifth(wire->localAddress());
  ASSERT_EQ(errCode(fifth.login("reader", "wrong", "shop")), 1045);
  EXPECT_TRUE(s->access().users.locked("reader"));
  // The database exists now, so the refusal that follows can come only from the lock.
  createDB("shop");
  MyTestClient right(wire->localAddress());
  // Once locked, even the right password gets 1045.
  EXPECT_EQ(errCode(right.login("reader", "reader-pw", "shop")), 1045);
}

TEST_F(MyLoginTest, FailuresSpendTheAddressBudget) {
  startServer("s3cret");
  // The number of failures one address may make before it is refused.
  const int budget = static_cast<int>(s->access().loginLimiter.capacity());
  // Right passwords give their token back: they never use the budget up.
  for (int i = 0; i < budget + 2; ++i) {
    MyTestClient c(wire->localAddress());
    ASSERT_TRUE(isOk(c.login("u", "s3cret", ""))) << i;
  }
  // Each failure spends one token; after capacity() failures none are left.
  for (int i = 0; i < budget; ++i) {
    MyTestClient c(wire->localAddress());
    ASSERT_EQ(errCode(c.login("u", "wrong", "")), 1045);
  }
  MyTestClient throttled(wire->localAddress());
  // The right password is refused too, and the ERR message names the reason.
  std::optional<std::string> answer = throttled.login("u", "s3cret", "");
  ASSERT_EQ(errCode(answer), 1045);
  EXPECT_NE(answer->find("too many login attempts"), std::string::npos);
}

TEST_F(MyLoginTest, SilentClientIsDroppedAtTheDeadline) {
  MySQLWireOptions options;
  // Once the greeting is sent, a client that stays silent is closed after 50 ms.
  options.handshakeTimeout = std::chrono::milliseconds(50);
  startServer("", options);
  MyTestClient c(wire->localAddress());
  ASSERT_TRUE(c.readGreeting());
  // The read returns nothing because the server closed the connection.
  EXPECT_FALSE(c.read().has_value());
}

TEST_F(MyLoginTest, LargePacketBeforeLoginEndsTheConnection) {
  startServer();
  MyTestClient c(wire->localAddress());
  ASSERT_TRUE(c.readGreeting());
  // A header announcing 1 MiB: refused before any of it is read.
  ASSERT_TRUE(c.writeRaw(std::string("\x00\x00\x10\x01", 4)));
  EXPECT_FALSE(c.read().has_value());
}

TEST_F(MyLoginTest, ClientsPastTheCapAreToldWhy) {
  MySQLWireOptions options;
  options.maxConnections = 1;
  startServer("", options);
  // The first client holds the only slot while it waits in the handshake.
  MyTestClient first(wire->localAddress());
  ASSERT_TRUE(first.readGreeting());
  MyTestClient second(wire->localAddress());
  // The second client's first packet is an ERR with code 1040 in place of a greeting.
  EXPECT_EQ(errCode(second.read()), 1040);
}

TEST_F(MyLoginTest, StopClosesIdleConnections) {
  startServer();
  MyTestClient loggedIn(wire->localAddress());
  ASSERT_TRUE(isOk(loggedIn.login("u", "", "")));
  MyTestClient waiting(wire->localAddress());
  ASSERT_TRUE(waiting.readGreeting());
  // Both the logged-in connection and the one still in its handshake are closed.
  wire->stop();
  EXPECT_FALSE(loggedIn.read().has_value());
  EXPECT_FALSE(waiting.read().has_value());
  wire->stop();  // a second stop does nothing
}

}  // namespace
}  // namespace korvex
