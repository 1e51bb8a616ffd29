// Running a statement for a client: once the client has gone, a write still waiting behind a long
// read is abandoned (its task ends while the read goes on, and nothing is written), while a read
// stops its scan.
#include "service/statements.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/database.h"
#include "service/metrics.h"
#include "service/pool.h"
#include "service/query_registry.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

class StatementServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = pool.open("main", true).value();
    ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true)}));
    std::vector<Row> rows;
    for (int i = 0; i < 1000; ++i) rows.push_back(makeRow({{"id", i}}));
    ASSERT_TRUE(db->InsertBatch("t", rows));
  }
  void TearDown() override { pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60)); }

  QueryAnswer run(const std::string& sql, std::shared_ptr<CancelToken> clientGone) {
    QueryRequest req;
    req.db = db;
    req.sql = sql;
    req.clientGone = std::move(clientGone);
    return service.runQuery(std::move(req), nullptr);
  }
  bool freshReaderEnters(Table& table) {
    bool entered = false;
    std::thread([&] {
      entered = table.mu.try_lock_shared();
      if (entered) table.mu.unlock_shared();
    }).join();
    return entered;
  }

  testing::TempDir dir;
  Metrics metrics;
  DatabasePool pool{dir.path().string(), metrics};
  QueryRegistry registry;
  StatementService service{metrics, pool, registry};
  std::shared_ptr<Database> db;
};

TEST_F(StatementServiceTest, WriteWaitingBehindAReadIsAbandonedWhenItsClientGoes) {
  auto reading = db->catalog().lockTableForRead("t");  // a slow SELECT
  ASSERT_TRUE(reading.has_value());
  auto clientGone = std::make_shared<CancelToken>();
  QueryAnswer answer;
  std::thread client([&] { answer = run("INSERT INTO t (id) VALUES (-1)", clientGone); });
  // The INSERT waits for the table once readers that hold nothing are kept out.
  while (freshReaderEnters(*reading->table)) std::this_thread::yield();
  clientGone->cancel();
  client.join();
  // Either the wait ended first, or the abandoned statement's own answer came first.
  EXPECT_TRUE(answer.cancelled || (!answer.result && answer.result.error().message().ends_with("query cancelled")))
      << (answer.result ? std::string("written") : answer.result.error().message());
  // The statement's task ends although the read still holds the table.
  EXPECT_TRUE(pool.tasks()->waitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(120)));
  reading->lock.unlock();
  auto found = db->Select("t", makeRow({{"id", -1}}), 0, 0);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->Rows.empty());
}

TEST_F(StatementServiceTest, WriteWhoseClientStaysIsWritten) {
  QueryAnswer answer = run("INSERT INTO t (id) VALUES (-2)", std::make_shared<CancelToken>());
  ASSERT_FALSE(answer.cancelled);
  ASSERT_TRUE(answer.result.has_value()) << answer.result.error().message();
  auto found = db->Select("t", makeRow({{"id", -2}}), 0, 0);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Rows.size(), 1u);
}

}  // namespace
}  // namespace korvex
