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
  auto token = txs.begin(db);
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->size(), 32u);
  ASSERT_TRUE(txs.exec(*token, "INSERT INTO t VALUES (1, 'a')").has_value());
  EXPECT_EQ(committedRows(), 0);  // not visible outside the transaction yet
  auto inside = txs.exec(*token, "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(toInt64(inside->rows()->rows.at(0).at(0)), 1);

  ASSERT_TRUE(txs.finish(*token, "COMMIT").has_value());
  EXPECT_EQ(committedRows(), 1);
  EXPECT_EQ(txs.size(), 0u);

  // A finished token is gone, for statements and a second commit alike.
  for (auto result : {txs.exec(*token, "SELECT 1"), txs.finish(*token, "COMMIT"), txs.exec("", "SELECT 1")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "unknown or expired transaction");
  }

  auto second = txs.begin(db);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(txs.exec(*second, "INSERT INTO t VALUES (2, 'b')").has_value());
  ASSERT_TRUE(txs.finish(*second, "ROLLBACK").has_value());
  EXPECT_EQ(committedRows(), 1);
}

TEST_F(HttpTransactionsTest, AtMostTheCapIsOpenAndARefusedBeginLeavesNothingBehind) {
  HttpTransactions txs = make();
  for (size_t i = 0; i < HttpTransactions::kMaxOpen; ++i) ASSERT_TRUE(txs.begin(db).has_value()) << i;
  auto refused = txs.begin(db);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "too many open transactions; commit or roll back existing ones");
  EXPECT_EQ(txs.size(), HttpTransactions::kMaxOpen);
}

TEST_F(HttpTransactionsTest, ReaperRollsBackOnlyTransactionsIdleBeyondTheLimit) {
  HttpTransactions txs = make();
  auto used = txs.begin(db);
  auto idle = txs.begin(db);
  ASSERT_TRUE(used.has_value() && idle.has_value());
  ASSERT_TRUE(txs.exec(*idle, "INSERT INTO t VALUES (3, 'c')").has_value());

  now += std::chrono::seconds(200);
  ASSERT_TRUE(txs.exec(*used, "SELECT 1").has_value());  // refreshes its last use
  now += std::chrono::seconds(200);
  EXPECT_EQ(txs.reapStale(), 1u);  // idle 400 s; used 200 s ago stays
  EXPECT_TRUE(txs.exec(*used, "SELECT 1").has_value());
  auto gone = txs.exec(*idle, "SELECT 1");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "unknown or expired transaction");
  // The reaped transaction was rolled back: its row never appears and the write slot is free.
  EXPECT_EQ(committedRows(), 0);
  ASSERT_TRUE(txs.finish(*used, "ROLLBACK").has_value());
  EXPECT_TRUE(services->statements.execPostgres(*db, "INSERT INTO t VALUES (4, 'd')").has_value());
}

}  // namespace
}  // namespace korvex
