// The role a statement needs over the MySQL front end is read the way MySQL reads the text: a
// quote inside a "#" comment or behind a backslash does not open a literal that would hide what
// follows, and the statements MySQL clients send as housekeeping are reads.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/server.h"
#include "auth/access.h"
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

constexpr char kComQuery = 0x03;

class MyStatementRolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = dir.path().string();
    ASSERT_TRUE(BootstrapUser(d, "root", "root-pw", "admin", {"*"}).has_value());
    ASSERT_TRUE(BootstrapUser(d, "reader", "reader-pw", "read", {"shop.kvx"}).has_value());
    Config cfg;
    cfg.DataDir = d;
    auto made = Server::NewServer(std::move(cfg));
    ASSERT_TRUE(made.has_value());
    s = std::move(*made);
    ASSERT_TRUE(s->services().pool.open("shop", false).has_value());
    MySQLWireOptions options;
    options.addr = "127.0.0.1:0";
    auto started = startMySQLWireServer(s->services(), s->access(), std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    wire = std::move(*started);
    MyTestClient root(wire->localAddress());
    ASSERT_TRUE(isOk(root.login("root", "root-pw", "shop")));
    ASSERT_TRUE(isOk(query(root, "CREATE TABLE t (a INT)")));
    ASSERT_TRUE(isOk(query(root, "INSERT INTO t VALUES (1)")));
  }

  void TearDown() override {
    if (wire) wire->stop();
    if (s) s->services().pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }

  // The first packet of the answer to one COM_QUERY.
  static std::optional<std::string> query(MyTestClient& c, std::string_view sql) {
    std::string payload(1, kComQuery);
    payload.append(sql);
    if (!c.write(payload, 0)) return std::nullopt;
    return c.read();
  }

  testing::TempDir dir;
  std::unique_ptr<Server> s;
  std::unique_ptr<MySQLWireServer> wire;
};

TEST_F(MyStatementRolesTest, ReadUserStatements) {
  struct Case {
    const char* sql;
    uint16_t code;  // 0: answered with OK
  } cases[] = {
      // Housekeeping that runs nothing, whatever stands before it.
      {"LOCK TABLES t READ", 0},
      {"/* driver */ SET autocommit = 0", 0},
      {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED", 0},
      {"FLUSH TABLES", 0},
      // The quote in the comment opens nothing, so the DELETE is a statement of its own: refused
      // for the role, not passed on as a read.
      {"SELECT 1 # it's\n; DELETE FROM t; -- '", 1142},
      {"# note\nDELETE FROM t", 1142},
      {"INSERT INTO `t` VALUES (2)", 1142},
      {"-- x\nCREATE TABLE u (a INT)", 1142},
  };
  MyTestClient c(wire->localAddress());
  ASSERT_TRUE(isOk(c.login("reader", "reader-pw", "shop")));
  for (const Case& k : cases) {
    std::optional<std::string> answer = query(c, k.sql);
    if (k.code == 0) {
      EXPECT_TRUE(isOk(answer)) << k.sql << ": error " << errCode(answer);
    } else {
      EXPECT_EQ(errCode(answer), k.code) << k.sql;
    }
  }
}

}  // namespace
}  // namespace korvex
