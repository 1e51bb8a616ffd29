// Transactions that span requests: begin, statements in the session, commit and rollback by token,
// the cap on open transactions and the reaper of abandoned ones.
#include "service/http_transactions.h"

#include <gtest/gtest.h>

#include "engine/database.h"
#include "service/metrics.h"
#include "service/services.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

class HttpTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config cfg;
    cfg.DataDir = dir.path().string();
    services = Services::create(cfg);
    auto opened = services->pool.open("tx", true);
    ASSERT_TRUE(opened.has_value());
    db = *opened;
    ASSERT_TRUE(services->statements.execPostgres(*db, "CREATE TABLE t (id INT PRIMARY KEY, v TEXT)").has_value());
  }
  void TearDown() override { services->pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60)); }

  HttpTransactions make() { return HttpTransactions(services->statements.dispatcher(), [this] { return now; }); }

  int64_t committedRows() {
    auto r = services->statements.execPostgres(*db, "SELECT COUNT(*) FROM t");
    EXPECT_TRUE(r.has_value());
    return r ? toInt64(r->rows()->rows.at(0).at(0)) : -1;
  }

  testing::TempDir dir;
  std::unique_ptr<Services> services;
  std::shared_ptr<Database> db;
  TimePoint now = std::chrono::system_clock::now();
};

TEST_F(HttpTransactionsTest, StatementsRunInTheTransactionUntilCommitOrRollback) {
  HttpTransactions txs = make();
  auto token = txs.begin(db, "tx.kvx", "ann");
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->size(), 32u);
  ASSERT_TRUE(txs.exec(*token, "ann", "INSERT INTO t VALUES (1, 'a')").has_value());
  EXPECT_EQ(committedRows(), 0);  // not visible outside the transaction yet
  auto inside = txs.exec(*token, "ann", "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(toInt64(inside->rows()->rows.at(0).at(0)), 1);

  ASSERT_TRUE(txs.finish(*token, "ann", "COMMIT").has_value());
  EXPECT_EQ(committedRows(), 1);
  EXPECT_EQ(txs.size(), 0u);

  // A finished token is gone, for statements and a second commit alike.
  for (auto result : {txs.exec(*token, "ann", "SELECT 1"), txs.finish(*token, "ann", "COMMIT"), txs.exec("", "ann", "SELECT 1")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "unknown or expired transaction");
  }

  auto second = txs.begin(db, "tx.kvx", "ann");
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(txs.exec(*second, "ann", "INSERT INTO t VALUES (2, 'b')").has_value());
  ASSERT_TRUE(txs.finish(*second, "ann", "ROLLBACK").has_value());
  EXPECT_EQ(committedRows(), 1);
}

TEST_F(HttpTransactionsTest, AtMostTheCapIsOpenAndARefusedBeginLeavesNothingBehind) {
  HttpTransactions txs = make();
  for (size_t i = 0; i < HttpTransactions::kMaxOpen; ++i) ASSERT_TRUE(txs.begin(db, "tx.kvx", "ann").has_value()) << i;
  auto refused = txs.begin(db, "tx.kvx", "ann");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "too many open transactions; commit or roll back existing ones");
  EXPECT_EQ(txs.size(), HttpTransactions::kMaxOpen);
}

TEST_F(HttpTransactionsTest, ReaperRollsBackOnlyTransactionsIdleBeyondTheLimit) {
  HttpTransactions txs = make();
  auto used = txs.begin(db, "tx.kvx", "ann");
  auto idle = txs.begin(db, "tx.kvx", "ann");
  ASSERT_TRUE(used.has_value() && idle.has_value());
  ASSERT_TRUE(txs.exec(*idle, "ann", "INSERT INTO t VALUES (3, 'c')").has_value());

  now += std::chrono::seconds(200);
  ASSERT_TRUE(txs.exec(*used, "ann", "SELECT 1").has_value());  // refreshes its last use
  now += std::chrono::seconds(200);
  EXPECT_EQ(txs.reapStale(), 1u);  // idle 400 s; used 200 s ago stays
  EXPECT_TRUE(txs.exec(*used, "ann", "SELECT 1").has_value());
  auto gone = txs.exec(*idle, "ann", "SELECT 1");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "unknown or expired transaction");
  // The reaped transaction was rolled back: its row never appears and the write slot is free.
  EXPECT_EQ(committedRows(), 0);
  ASSERT_TRUE(txs.finish(*used, "ann", "ROLLBACK").has_value());
  EXPECT_TRUE(services->statements.execPostgres(*db, "INSERT INTO t VALUES (4, 'd')").has_value());
}

TEST_F(HttpTransactionsTest, ATokenIsUnknownToEveryoneButTheAccountThatBeganIt) {
  HttpTransactions txs = make();
  auto token = txs.begin(db, "tx.kvx", "ann");
  ASSERT_TRUE(token.has_value());
  ASSERT_TRUE(txs.exec(*token, "ann", "INSERT INTO t VALUES (1, 'a')").has_value());

  // Another account, and the nobody of password-less mode, get exactly the unknown-token answer;
  // none of them can read into the transaction, end it, or learn its database.
  for (std::string_view other : {"bob", ""}) {
    SCOPED_TRACE(std::string(other));
    EXPECT_FALSE(txs.lookup(*token, other).has_value());
    for (auto result : {txs.exec(*token, other, "SELECT COUNT(*) FROM t"), txs.finish(*token, other, "COMMIT"),
                        txs.finish(*token, other, "ROLLBACK")}) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), "unknown or expired transaction");
    }
  }
  EXPECT_EQ(txs.size(), 1u);
  EXPECT_EQ(txs.lookup(*token, "ann"), std::optional<std::string>("tx.kvx"));
  ASSERT_TRUE(txs.finish(*token, "ann", "COMMIT").has_value());
  EXPECT_EQ(committedRows(), 1);
}

TEST_F(HttpTransactionsTest, TheReaperFollowsTheConfiguredIdleLimitAndShutdownRollsBackWhatIsOpen) {
  HttpTransactions txs = make();
  txs.setIdleLimit(std::chrono::seconds(2));
  auto idle = txs.begin(db, "tx.kvx", "ann");
  auto open = txs.begin(db, "tx.kvx", "ann");
  ASSERT_TRUE(idle.has_value() && open.has_value());
  now += std::chrono::seconds(1);
  ASSERT_TRUE(txs.exec(*open, "ann", "INSERT INTO t VALUES (5, 'e')").has_value());
  now += std::chrono::milliseconds(1500);
  EXPECT_EQ(txs.reapStale(), 1u);  // idle 2.5 s against a 2 s limit; the other was used 1.5 s ago
  EXPECT_FALSE(txs.lookup(*idle, "ann").has_value());

  txs.shutdown();
  EXPECT_EQ(txs.size(), 0u);
  EXPECT_EQ(committedRows(), 0);
  // The write slot the open transaction held is free again.
  EXPECT_TRUE(services->statements.execPostgres(*db, "INSERT INTO t VALUES (6, 'f')").has_value());
}

// The session reads a statement by the PostgreSQL lexer before it decides whether the statement
// writes: a $$ body hides what it holds and nothing after it, so a sequence draw beside one takes
// the transaction's write slot and a draw inside one does not.
TEST_F(HttpTransactionsTest, DollarQuotedBodiesDecideNothingAboutWrites) {
  ASSERT_TRUE(services->statements.execPostgres(*db, "CREATE SEQUENCE s").has_value());
  struct Case {
    const char* sql;
    bool takesSlot;
  };
  const Case cases[] = {
      {"SELECT $$it's$$ AS a, nextval('s')", true},
      {"SELECT $$--$$ AS a, nextval('s')", true},
      {"SELECT $q$/*$q$ AS a, nextval('s')", true},
      {"SELECT $$nextval('s')$$ AS a", false},
      {"SELECT 1 AS a -- nextval('s')", false},
  };
  HttpTransactions txs = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto token = txs.begin(db, "tx.kvx", "ann");
    ASSERT_TRUE(token.has_value()) << token.error().message();
    (void)txs.exec(*token, "ann", c.sql);
    const bool slotFree = db->txWrite().GateWrite(std::chrono::nanoseconds(0)).has_value();
    EXPECT_EQ(!slotFree, c.takesSlot);
    ASSERT_TRUE(txs.finish(*token, "ann", "ROLLBACK").has_value());
  }
}

TEST(TxIdleTimeoutTest, APositiveDurationSetsTheLimitAnythingElseKeepsTheDefault) {
  struct Case {
    std::string_view text;
    std::chrono::nanoseconds want;
  };
  const Case cases[] = {
      {"", HttpTransactions::kDefaultIdleLimit},     {"2s", std::chrono::seconds(2)},
      {"1m30s", std::chrono::seconds(90)},           {"0s", HttpTransactions::kDefaultIdleLimit},
      {"-5s", HttpTransactions::kDefaultIdleLimit},  {"5", HttpTransactions::kDefaultIdleLimit},
      {"soon", HttpTransactions::kDefaultIdleLimit},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTxIdleTimeout(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace korvex
