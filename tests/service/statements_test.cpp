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

// Which reads stop at their next row once cancelled, and so may run on the caller's thread.
TEST(ScanOnlyReadTest, Table) {
  struct Case {
    const char* sql;
    bool scanOnly;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE id = 5", true},
      {"select id, name from t where grp = 3 and val < 0.5 limit 10 offset 2", true},
      {"SELECT * FROM t WHERE grp BETWEEN 1 AND 11 ORDER BY grp LIMIT 20", true},
      {"SELECT * FROM t /* note */ WHERE name = 'a (b) ORDER BY; JOIN'", true},
      {"SELECT * FROM t WHERE name = $$ ( $$", true},
      {"SELECT * FROM t WHERE grp = 1 ORDER BY val", false},  // a full sort
      {"SELECT a FROM t", false},                             // no WHERE
      {"SELECT COUNT(*) FROM t WHERE id = 1", false},
      {"SELECT * FROM t WHERE id IN (SELECT id FROM u)", false},
      {"SELECT * FROM t, u WHERE t.id = u.id", false},
      {"SELECT * FROM t JOIN u ON t.id = u.id WHERE t.id = 1", false},
      {"SELECT DISTINCT grp FROM t WHERE id > 1", false},
      {"SELECT grp FROM t WHERE id > 1 GROUP BY grp", false},
      {"SELECT * FROM t WHERE id = 1 UNION SELECT * FROM t WHERE id = 2", false},
      {"SELECT * FROM t WHERE id = 1; DELETE FROM t", false},
      {"SELECT * FROM \"t\" WHERE id = 1", false},
      {"SELECT * FROM t WHERE name = 'open", false},
      {"WITH x AS (SELECT 1) SELECT * FROM x WHERE a = 1", false},
      {"UPDATE t SET a = 1 WHERE id = 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isScanOnlyRead(c.sql), c.scanOnly) << c.sql;
}

// A scan-only read and a write run on the thread that asks for them; any other read on a task of
// its own, so that its client can be answered while it runs on.
TEST_F(StatementServiceTest, ScanOnlyReadsAndWritesRunOnTheCallersThread) {
  std::thread::id ranOn;
  service.execPostgres = [&ranOn](Database&, std::string_view) -> Result<StatementResult> {
    ranOn = std::this_thread::get_id();
    return StatementResult::exec(0);
  };
  const std::pair<const char*, bool> cases[] = {
      {"SELECT * FROM t WHERE id = 1", true},
      {"INSERT INTO t (id) VALUES (-3)", true},
      {"SELECT COUNT(*) FROM t", false},
  };
  for (const auto& [sql, onCaller] : cases) {
    QueryAnswer answer = run(sql, std::make_shared<CancelToken>());
    ASSERT_TRUE(answer.result.has_value()) << sql;
    EXPECT_EQ(ranOn == std::this_thread::get_id(), onCaller) << sql;
  }
}

// On the caller's thread the scan itself sees that its client has gone: it stops, and the answer
// is a cancellation.
TEST_F(StatementServiceTest, ScanOnlyReadWhoseClientHasGoneIsCancelled) {
  auto clientGone = std::make_shared<CancelToken>();
  clientGone->cancel();
  QueryAnswer answer = run("SELECT * FROM t WHERE id >= 0", clientGone);
  EXPECT_TRUE(answer.cancelled);
  EXPECT_FALSE(answer.writesApplied);
}

}  // namespace
}  // namespace korvex
