// The transaction endpoints over the HTTP layer: a token works only for the account that began it,
// and every use of it passes the database gate on the transaction's own database.
#include <gtest/gtest.h>

#include "engine/database.h"
#include "net/http/replies.h"
#include "support/recording_response.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

class TransactionRoutesTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_TRUE(s->services().pool.open("other", false).has_value());
    ASSERT_TRUE(s->services().pool.open("main", true).has_value());
    for (const char* name : {"ann", "bob"}) {
      // Sessions carry the user store's own record of the account.
      ASSERT_TRUE(s->access().users.add(User{name, "admin", {"*"}}).has_value());
      s->access().addSession(
          Session{std::string("session-") + name, std::chrono::system_clock::now(), false, s->access().users.find(name)});
    }
    s->access().dbGate = [this](http::Response& w, http::Request&, std::string_view key) {
      if (key != refusedDB) return true;
      writeErr(w, 403, "access denied");
      return false;
    };
    ASSERT_NE(sql("ann", "CREATE TABLE t (id INT PRIMARY KEY)").find("\"success\":true"), std::string::npos);
  }

  RecordingResponse as(std::string_view user, std::string method, std::string target, std::string jsonBody = {}) {
    http::Request r = makeRequest(std::move(method), std::move(target));
    r.header.set("X-Token", std::string("session-") + std::string(user));
    if (!jsonBody.empty()) {
      r.header.set("Content-Type", "application/json");
      r.body = std::make_unique<http::StringBody>(std::move(jsonBody));
    }
    return serve(std::move(r));
  }
  std::string sql(std::string_view user, std::string_view statement, std::string_view tx = {},
                  std::string target = "/api/query") {
    std::string body = "{\"sql\":\"" + std::string(statement) + "\"";
    if (!tx.empty()) body += ",\"tx\":\"" + std::string(tx) + "\"";
    return as(user, "POST", std::move(target), body + "}").body;
  }
  std::string begin(std::string_view user, std::string target = "/api/tx/begin") {
    std::string body = as(user, "POST", std::move(target)).body;
    const std::string prefix = "{\"success\":true,\"data\":{\"tx\":\"";
    EXPECT_TRUE(body.starts_with(prefix)) << body;
    return body.starts_with(prefix) ? body.substr(prefix.size(), 32) : std::string();
  }

  std::string refusedDB;  // the pool key the database gate refuses
};

constexpr std::string_view kUnknown = "{\"success\":false,\"error\":\"unknown or expired transaction\"}\n";

TEST_F(TransactionRoutesTest, AnotherAccountsTokenIsUnknown) {
  const std::string tx = begin("ann");
  ASSERT_NE(sql("ann", "INSERT INTO t VALUES (1)", tx).find("\"success\":true"), std::string::npos);

  EXPECT_EQ(sql("bob", "SELECT COUNT(*) AS n FROM t", tx),
            "{\"success\":false,\"error\":\"unknown or expired transaction\",\"query\":\"SELECT COUNT(*) AS n FROM t\"}\n");
  EXPECT_EQ(as("bob", "POST", "/api/tx/commit?tx=" + tx).body, kUnknown);
  EXPECT_EQ(as("bob", "POST", "/api/tx/rollback", "{\"tx\":\"" + tx + "\"}").body, kUnknown);

  // Still ann's, untouched: her commit lands the row.
  EXPECT_EQ(as("ann", "POST", "/api/tx/commit?tx=" + tx).body, "{\"success\":true,\"data\":{\"notice\":\"COMMIT\"}}\n");
  EXPECT_NE(sql("bob", "SELECT COUNT(*) AS n FROM t").find("\"rows\":[[1]]"), std::string::npos);
}

TEST_F(TransactionRoutesTest, TheDatabaseGateIsCheckedOnTheTransactionsDatabase) {
  ASSERT_NE(sql("ann", "CREATE TABLE t (id INT PRIMARY KEY)", {}, "/api/query?db=other").find("\"success\":true"),
            std::string::npos);
  const std::string tx = begin("ann", "/api/tx/begin?db=other");
  refusedDB = "other.kvx";  // ann loses the transaction's database; the request names an allowed one

  RecordingResponse refused = as("ann", "POST", "/api/query?db=main", "{\"sql\":\"INSERT INTO t VALUES (7)\",\"tx\":\"" + tx + "\"}");
  EXPECT_EQ(refused.status(), 403);
  EXPECT_EQ(as("ann", "POST", "/api/tx/commit?tx=" + tx).status(), 403);

  refusedDB.clear();
  // The refused statement never ran, and the refused commit left the transaction open.
  EXPECT_NE(sql("ann", "SELECT COUNT(*) AS n FROM t", tx).find("\"rows\":[[0]]"), std::string::npos);
  EXPECT_EQ(as("ann", "POST", "/api/tx/rollback?tx=" + tx).body, "{\"success\":true,\"data\":{\"notice\":\"ROLLBACK\"}}\n");
}

// A schema change made through a transaction's token is undone by its rollback: the table is
// back with every row, under its own name and with its own columns.
TEST_F(TransactionRoutesTest, RollbackTakesBackSchemaChanges) {
  ASSERT_NE(sql("ann", "INSERT INTO t VALUES (1), (2), (3)").find("\"success\":true"), std::string::npos);
  const std::string before = sql("ann", "SELECT * FROM t ORDER BY id");
  ASSERT_NE(before.find("\"rows\":[[1],[2],[3]]"), std::string::npos) << before;
  for (const char* change : {"DROP TABLE t", "ALTER TABLE t RENAME TO u", "ALTER TABLE t ADD COLUMN c TEXT",
                             "CREATE TABLE n (id INT PRIMARY KEY)"}) {
    SCOPED_TRACE(change);
    const std::string tx = begin("ann");
    ASSERT_NE(sql("ann", "INSERT INTO t VALUES (4)", tx).find("\"success\":true"), std::string::npos);
    ASSERT_NE(sql("ann", change, tx).find("\"success\":true"), std::string::npos);
    EXPECT_EQ(as("ann", "POST", "/api/tx/rollback", "{\"tx\":\"" + tx + "\"}").body,
              "{\"success\":true,\"data\":{\"notice\":\"ROLLBACK\"}}\n");
    EXPECT_EQ(sql("ann", "SELECT * FROM t ORDER BY id"), before);
    EXPECT_NE(sql("ann", "SELECT * FROM u").find("\"success\":false"), std::string::npos);
    EXPECT_NE(sql("ann", "SELECT * FROM n").find("\"success\":false"), std::string::npos);
  }
}

TEST_F(TransactionRoutesTest, BeginNeedsAnOpenDatabase) {
  EXPECT_EQ(as("ann", "POST", "/api/tx/begin?db=closed").body,
            "{\"success\":false,\"error\":\"database not open: closed.kvx (call /api/opendb first or pass an open db name)\"}\n");
  EXPECT_EQ(s->services().transactions.size(), 0u);
}

}  // namespace
}  // namespace korvex
