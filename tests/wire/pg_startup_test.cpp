// The start-up of a PostgreSQL connection, byte by byte over loopback: encryption and cancel
// requests, the greeting, password-less local mode, SCRAM with the shared password and with user
// accounts, the database checks and the caps.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/server.h"
#include "auth/user_store.h"
#include "service/services.h"
#include "service/wire_db.h"
#include "support/temp_dir.h"
#include "wire/pg/pg_server.h"
#include "wire/pg_test_client.h"

namespace korvex {
namespace {

using testing::PgReply;
using testing::PgTestClient;
using testing::be32;
using testing::readBe32;
using testing::startupMessage;
using testing::startupPacket;

// Protocol strings travel NUL-terminated.
std::string cstr(std::string_view s) { return std::string(s) + '\0'; }

// Builds an ErrorResponse body: severity, SQLSTATE and message fields, each a type letter plus a
// NUL-terminated value, then one more NUL ending the list. For example, errorBody("08P01", "x")
// gives SERROR, C08P01 and Mx, each NUL-terminated, and a final NUL.
std::string errorBody(std::string_view code, std::string_view message) {
  return cstr("SERROR") + cstr("C" + std::string(code)) + cstr("M" + std::string(message)) + '\0';
}

// Everything the server sends after a successful authentication, for application_name "app".
std::string greeting() {
  // AuthenticationOk: an 'R' whose body is the 32-bit code 0.
  std::string out = testing::typed('R', be32(0));
  // The greeting is compared byte for byte, so the order of these ParameterStatus messages counts.
  // The last one echoes the application_name the client sent, which is why every login here sends
  // "app".
  for (auto [name, value] : {std::pair{"server_version", "15.0 (Korvex)"}, {"server_encoding", "UTF8"},
                             {"client_encoding", "UTF8"}, {"DateStyle", "ISO, MDY"},
                             {"standard_conforming_strings", "on"}, {"integer_datetimes", "on"},
                             {"application_name", "app"}}) {
    out += testing::typed('S', cstr(name) + cstr(value));
  }
  // BackendKeyData with the two fixed values the server is expected to send, then ReadyForQuery
  // with the idle status.
  out += testing::typed('K', be32(12345) + be32(0x4b565831));
  out += testing::typed('Z', "I");
  return out;
}

class PgStartupTest : public ::testing::Test {
 protected:
  // The wire server is stopped before the pool is closed; each step is skipped when start() never
  // filled its pointer.
  void TearDown() override {
    if (pg) pg->stop();
    if (s) s->services().pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }
  // An empty password selects password-less local mode. Port 0 lets the system pick a free port,
  // which port() reads back from the listening address.
  void start(std::string password = {}, PgWireOptions options = {}, std::string host = "127.0.0.1") {
    cfg.DataDir = dir.path().string();
    cfg.Password = std::move(password);
    // cfg is moved out, so start() runs once per test; fields set on cfg before the call, such as
    // LoginRatePerMinute, take effect here.
    auto made = Server::NewServer(std::move(cfg));
    ASSERT_TRUE(made.has_value());
    s = std::move(*made);
    options.addr = host + ":0";
    auto started = startPgWireServer(s->services(), s->access(), std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    pg = std::move(*started);
  }
  std::string port() const {
    const std::string a = pg->localAddress();
    // The port is whatever follows the last colon of the local address.
    return a.substr(a.rfind(':') + 1);
  }
  // Clients always dial loopback, even when the server listens on every interface.
  std::string address() const { return "127.0.0.1:" + port(); }
  bool fileExists(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }

  // A SCRAM login: what the server sends after the exchange (its final 'R' 12 left out), up to
  // the end of the greeting or the connection.
  std::string scramLogin(const std::string& user, const std::string& password, const std::string& database) {
    PgTestClient client(address());
    EXPECT_TRUE(client.sendRaw(startupMessage({{"user", user}, {"database", database}, {"application_name", "app"}})));
    std::optional<PgReply> ask = client.next();
    // Code 10 is AuthenticationSASL. The returned phrases are not server messages, so a comparison
    // against expected bytes fails with a readable reason.
    if (!ask || ask->type != 'R' || readBe32(ask->body) != 10) return "no SASL request";
    std::optional<PgReply> after = client.scram(password);
    if (!after) return "closed during SCRAM";
    // Any reply other than SASLFinal (code 12), such as the password failure, is returned as the
    // whole typed message; that is what refusal() builds without authentication.
    if (after->type != 'R' || readBe32(after->body) != 12) return testing::typed(after->type, after->body);
    std::string rest;
    while (std::optional<PgReply> m = client.next()) {
      rest += testing::typed(m->type, m->body);
      // Stop at ReadyForQuery or an error: a logged-in connection then waits for the client, so
      // reading on would not return.
      if (m->type == 'Z' || m->type == 'E') break;
    }
    return rest;
  }
  // With authenticated set, the refusal follows an AuthenticationOk, the form taken when a
  // database check fails after a correct password.
  static std::string refusal(std::string_view code, std::string_view message, bool authenticated = false) {
    return (authenticated ? testing::typed('R', be32(0)) : "") + testing::typed('E', errorBody(code, message));
  }

  Config cfg;
  testing::TempDir dir;
  std::unique_ptr<Server> s;
  std::unique_ptr<PgWireServer> pg;
};

TEST_F(PgStartupTest, PasswordlessLocalGreetingIsExact) {
  start();
  PgTestClient c(address());
  // No "database": the user's name is the database, created in this mode.
  ASSERT_TRUE(c.sendRaw(startupMessage({{"user", "alice"}, {"application_name", "app"}, {"extra", "x"}})));
  // The extra start-up parameter is ignored, and the greeting arrives without any password
  // exchange.
  EXPECT_EQ(c.readExact(greeting().size()), greeting());
  // With no database named, the user name picks the database file, alice.kvx, which is created on
  // the spot.
  EXPECT_TRUE(fileExists("alice.kvx"));
}

TEST_F(PgStartupTest, EncryptionRequestsWithoutCertificateGetN) {
  start();
  PgTestClient c(address());
  ASSERT_TRUE(c.sendRaw(startupPacket(80877103)));  // SSLRequest
  EXPECT_EQ(c.readExact(1), "N");
  // Two requests sent together are each answered with 'N', and the start-up message after them is
  // handled as usual.
  ASSERT_TRUE(c.sendRaw(startupPacket(80877103)));
  ASSERT_TRUE(c.sendRaw(startupPacket(80877104)));  // GSSENCRequest
  EXPECT_EQ(c.readExact(2), "NN");
  ASSERT_TRUE(c.sendRaw(startupMessage({{"user", "u"}, {"database", "postgres"}, {"application_name", "app"}})));
  EXPECT_EQ(c.readExact(greeting().size()), greeting());
}

TEST_F(PgStartupTest, RequestsThatEndTheConnection) {
  start();
  struct Case {
    std::string packet;
    std::string answer;
  };
  // A cancel request ends the connection with no reply, and protocol 2.0 gets one error in 3.0
  // form. Length 7, below the 8 bytes of length and code, and length 10001 are both dropped
  // silently.
  const Case cases[] = {
      {startupPacket(80877102, be32(1) + be32(2)), ""},                                      // CancelRequest
      {startupPacket(131072, cstr("user") + cstr("u") + '\0'), testing::typed('E', errorBody("08P01", "unsupported frontend protocol"))},  // 2.0
      {be32(7) + be32(196608), ""},                                                          // too short
      {be32(10'001) + be32(196608), ""},                                                     // too long
  };
  for (const Case& c : cases) {
    PgTestClient client(address());
    ASSERT_TRUE(client.sendRaw(c.packet));
    // readToEnd returns once the server closes, so an empty answer means it closed without sending
    // a byte.
    EXPECT_EQ(client.readToEnd(), c.answer);
  }
}

TEST_F(PgStartupTest, Protocol31IsAcceptedLike30) {
  start();
  PgTestClient c(address());
  std::string body = cstr("user") + cstr("u") + cstr("application_name") + cstr("app") + '\0';
  // 196609 is protocol 3.1: major 3 in the high 16 bits, minor 1.
  ASSERT_TRUE(c.sendRaw(startupPacket(196609, body)));
  EXPECT_EQ(c.readExact(greeting().size()), greeting());
}

TEST_F(PgStartupTest, SharedPasswordUsesScram) {
  start("s3cret");
  const auto login = [&](std::string_view password, std::string_view db) {
    PgTestClient c(address());
    EXPECT_TRUE(c.sendRaw(startupMessage({{"user", "anyone"}, {"database", std::string(db)}, {"application_name", "app"}})));
    std::optional<PgReply> ask = c.next();
    // AuthenticationSASL lists one mechanism: code 10, the NUL-terminated name, then a NUL ending
    // the list.
    EXPECT_TRUE(ask && ask->type == 'R' && ask->body == be32(10) + cstr("SCRAM-SHA-256") + '\0');
    std::optional<PgReply> final = c.scram(password);
    // A logged-in connection waits for the client's next message: end it the protocol's way.
    (void)c.sendRaw(std::string("X") + be32(4));
    // After a refusal the server has already closed, so rest is empty; after a login, anything
    // past the greeting is cut off.
    std::string rest = c.readToEnd().substr(0, greeting().size());
    return std::pair{final ? std::string(1, final->type) + final->body : "", rest};
  };
  auto [ok, greeted] = login("s3cret", "postgres");
  // The final message starts with 'R' and code 12, five bytes in all, and the v= server signature
  // follows right after.
  EXPECT_EQ(ok.substr(0, 5), "R" + be32(12));
  EXPECT_EQ(ok.substr(5, 2), "v=");
  EXPECT_EQ(greeted, greeting());

  auto [refused, nothing] = login("wrong", "postgres");
  // A wrong password gets the error in place of SASLFinal and nothing after it.
  EXPECT_EQ(refused, "E" + errorBody("28P01", "password authentication failed"));
  EXPECT_EQ(nothing, "");

  // Outside password-less local mode a connection never creates a database.
  auto [passed, missing] = login("s3cret", "nosuch");
  // The password passes, so the database refusal comes after an AuthenticationOk.
  EXPECT_EQ(passed.substr(0, 5), "R" + be32(12));
  EXPECT_EQ(missing, testing::typed('R', be32(0)) + testing::typed('E', errorBody("3D000", "database \"nosuch\" does not exist")));
  EXPECT_FALSE(fileExists("nosuch.kvx"));
}

TEST_F(PgStartupTest, AccountsUnknownNamesAndDatabaseLists) {
  // This read account's list names shop.kvx and gone.kvx. Only shop is made to exist below, so
  // gone.kvx stays listed but absent.
  ASSERT_TRUE(BootstrapUser(dir.path().string(), "reader", "pw", "read", {"shop.kvx", "gone.kvx"}).has_value());
  start();
  ASSERT_TRUE(resolveWireDB(s->services(), "shop", true).has_value());
  struct Case {
    std::string user, password, database;
    std::string expected;
  };
  // stock is refused for permission even though it does not exist either, so the list check comes
  // before the existence check. shop and shop.kvx reach the same database.
  const Case cases[] = {
      // A system name leads to the server's own database, which this account may not use.
      {"reader", "pw", "postgres", refusal("42501", "permission denied for database \"default.kvx\"", true)},
      {"reader", "pw", "shop.kvx", greeting()},
      {"reader", "pw", "shop", greeting()},
      {"reader", "pw", "stock", refusal("42501", "permission denied for database \"stock\"", true)},
      {"reader", "pw", "gone.kvx", refusal("3D000", "database \"gone.kvx\" does not exist", true)},
      // The same exchange and the same answer for a wrong password and for a name nobody has.
      {"reader", "nope", "shop", refusal("28P01", "password authentication failed")},
      {"ghost", "pw", "shop", refusal("28P01", "password authentication failed")},
  };
  for (const Case& c : cases) EXPECT_EQ(scramLogin(c.user, c.password, c.database), c.expected) << c.user << " " << c.database;
  // A database that is listed but absent is not created by a login.
  EXPECT_FALSE(fileExists("gone.kvx"));
}

TEST_F(PgStartupTest, FifthWrongPasswordLocksTheAccount) {
  ASSERT_TRUE(BootstrapUser(dir.path().string(), "reader", "pw", "read", {"default.kvx"}).has_value());
  start();
  EXPECT_EQ(scramLogin("reader", "pw", "postgres"), greeting());
  // Each wrong password is refused the same way; the count reaching five shows only through the
  // lock.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(scramLogin("reader", "bad", "postgres"), refusal("28P01", "password authentication failed"));
  // Once the account is locked, even the right password gets the plain password failure, so the
  // answer does not reveal the lock.
  EXPECT_EQ(scramLogin("reader", "pw", "postgres"), refusal("28P01", "password authentication failed"));
  EXPECT_TRUE(s->access().users.locked("reader"));
}

TEST_F(PgStartupTest, LoginLimiterCountsWrongPasswordsOnly) {
  ASSERT_TRUE(BootstrapUser(dir.path().string(), "reader", "pw", "read", {"default.kvx"}).has_value());
  cfg.LoginRatePerMinute = 2;
  start();
  // Right passwords give their token back.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(scramLogin("reader", "pw", "postgres"), greeting());
  // Two failures, one for an existing account and one for an unknown name, use up the two attempts
  // a minute allows.
  ASSERT_EQ(scramLogin("reader", "bad", "postgres"), refusal("28P01", "password authentication failed"));
  ASSERT_EQ(scramLogin("ghost", "bad", "postgres"), refusal("28P01", "password authentication failed"));
  PgTestClient c(address());
  ASSERT_TRUE(c.sendRaw(startupMessage({{"user", "reader"}, {"database", "postgres"}})));
  // The next attempt is refused right after the start-up message, with no SASL request and no
  // AuthenticationOk.
  EXPECT_EQ(c.readToEnd(), refusal("28000", "too many login attempts, try again later"));
}

TEST_F(PgStartupTest, TenantClaimsDecideOverDatabaseLists) {
  ASSERT_TRUE(BootstrapUser(dir.path().string(), "listed", "pw", "write", {"shop.kvx"}).has_value());
  ASSERT_TRUE(BootstrapUser(dir.path().string(), "member", "pw", "write", {"other.kvx"}).has_value());
  ASSERT_TRUE(BootstrapUser(dir.path().string(), "root", "pw", "admin", {}).has_value());
  start();
  ASSERT_TRUE(resolveWireDB(s->services(), "shop", true).has_value());
  // The tenant acme lists member, and below it claims shop.kvx.
  ASSERT_TRUE(s->access().tenants.Upsert("acme", "Acme", {}, {"member"}, {}, "").has_value());
  ASSERT_TRUE(s->access().tenants.ClaimDB("acme", "shop.kvx").has_value());
  // listed names shop.kvx in its own list but is refused once a tenant claims it. member, whose
  // list names only other.kvx, gets in through the tenant, and the admin root gets in with an
  // empty list.
  EXPECT_EQ(scramLogin("listed", "pw", "shop.kvx"), refusal("42501", "permission denied for database \"shop.kvx\"", true));
  EXPECT_EQ(scramLogin("member", "pw", "shop.kvx"), greeting());
  EXPECT_EQ(scramLogin("root", "pw", "shop.kvx"), greeting());
  // "postgres" reaches the unclaimed default database, which the account's list does not name.
  EXPECT_EQ(scramLogin("listed", "pw", "postgres"),
            refusal("42501", "permission denied for database \"default.kvx\"", true));
}

TEST_F(PgStartupTest, SilentClientIsDroppedAtTheStartupDeadline) {
  PgWireOptions options;
  // A client that connects and sends nothing is closed once this start-up time runs out.
  options.startupTimeout = std::chrono::milliseconds(50);
  start({}, options);
  PgTestClient c(address());
  EXPECT_EQ(c.readToEnd(), "");  // returns once the server has closed the connection
}

TEST_F(PgStartupTest, ConnectionsPastTheCapAreRefused) {
  PgWireOptions options;
  options.maxConnections = 1;
  start({}, options);
  PgTestClient first(address());
  ASSERT_TRUE(first.sendRaw(startupPacket(80877103)));
  // Reading the 'N' proves the first connection was taken in and holds the only slot.
  ASSERT_EQ(first.readExact(1), "N");  // admitted and waiting for its start-up message
  PgTestClient second(address());
  // The second connection gets SQLSTATE 53300 and is closed without sending anything itself.
  EXPECT_EQ(second.readToEnd(), testing::typed('E', errorBody("53300", "sorry, too many clients already")));
}

// A peer on another interface of this machine is not local: without a password it is refused.
TEST_F(PgStartupTest, PasswordlessModeRefusesOtherHosts) {
  std::string other;
  ifaddrs* list = nullptr;
  // Looks for an IPv4 address of this machine outside 127.x, to dial as a peer that is not local.
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i && other.empty(); i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      char buf[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
      if (std::string_view(buf).rfind("127.", 0) != 0) other = buf;
    }
    ::freeifaddrs(list);
  }
  // A machine with only loopback cannot run this test.
  if (other.empty()) GTEST_SKIP() << "no interface besides loopback";
  // Listening on every interface lets the other address reach the server.
  start({}, {}, "0.0.0.0");
  PgTestClient c(other + ":" + port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.sendRaw(startupMessage({{"user", "u"}, {"database", "x"}})));
  EXPECT_EQ(c.readToEnd(), testing::typed('E', errorBody("28000", "no password is set: only connections from this machine are accepted")));
  // The refused start-up creates no database file.
  EXPECT_FALSE(fileExists("x.kvx"));
}

}  // namespace
}  // namespace korvex
