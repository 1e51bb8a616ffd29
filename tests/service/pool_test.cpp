// The database pool: name rules, opening once and sharing, the current database, the gauges, the
// constraint hook, and the shutdown wait.
#include <thread>

#include <gtest/gtest.h>

#include "engine/database.h"
#include "service/metrics.h"
#include "service/pool.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

TEST(ValidateDBName, Cases) {
  struct Case {
    std::string name;
    std::string key;    // expected pool key, or
    std::string error;  // expected error text
  };
  const Case cases[] = {
      {"  sales  ", "sales.kvx", ""},
      {"sales.kvx", "sales.kvx", ""},
      {"Sales.KVX", "Sales.KVX.kvx", ""},  // the extension test is case-sensitive
      {"a_b-c.d", "a_b-c.d.kvx", ""},
      {std::string(128, 'a'), std::string(128, 'a') + ".kvx", ""},
      {".kvx", ".kvx", ""},  // passes here; opening refuses it
      {"", "", "name required"},
      {" \t ", "", "name required"},
      {std::string(129, 'a'), "", "name too long (max 128)"},
      {"a/b", "", "name may not contain '/' or '\\\\'"},
      {"a\\b", "", "name may not contain '/' or '\\\\'"},
      {"../../etc/passwd", "", "name may not contain '/' or '\\\\'"},
      {"a..b", "", "name may not contain '..'"},
      {"..", "", "name may not contain '..'"},
      {"a\tb", "", "name has invalid characters"},
      {std::string("a\0b", 3), "", "name has invalid characters"},
      {"a b", "", "name contains disallowed character ' '"},
      {"продажи", "", "name contains disallowed character 'п'"},
      {"a\x01" "b", "", "name contains disallowed character '\\x01'"},
      {"a\u00a0b", "", "name contains disallowed character '\\u00a0'"},
      {"a'b", "", "name contains disallowed character '\\''"},
      {"a:b.kvx", "", "name contains disallowed character ':'"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = validateDBName(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.key) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

class PoolTest : public ::testing::Test {
 protected:
  void TearDown() override { pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60)); }

  std::shared_ptr<Database> open(std::string_view name, bool current = true) {
    auto db = pool.open(name, current);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    return db ? *db : nullptr;
  }

  testing::TempDir dir;
  Metrics metrics;
  DatabasePool pool{dir.path().string(), metrics};
};

TEST_F(PoolTest, OpensOnceSharesAndTracksTheCurrentDatabase) {
  auto sales = open("sales");
  ASSERT_TRUE(sales);
  EXPECT_EQ(pool.current().db, sales);
  EXPECT_EQ(pool.current().name, "sales.kvx");
  EXPECT_EQ(open("sales.kvx"), sales);  // the same object, not a second open of the file

  auto other = open("other", /*current=*/false);
  ASSERT_TRUE(other);
  EXPECT_NE(other, sales);
  EXPECT_EQ(pool.current().db, sales);  // opening into the pool leaves the current database alone
  EXPECT_EQ(metrics.OpenDatabases.load(), 2);
  EXPECT_EQ(open("other"), other);
  EXPECT_EQ(pool.current().name, "other.kvx");

  auto bare = pool.open(".kvx", true);
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().message(), "database name is empty");
  auto bad = pool.open("../x", true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "name may not contain '/' or '\\\\'");
  EXPECT_EQ(pool.size(), 2u);
}

TEST_F(PoolTest, TableGaugesCoverEveryPooledDatabase) {
  auto a = open("a");
  ASSERT_TRUE(a->CreateTable("t", {makeColumn("id", "INT", true)}).has_value());
  ASSERT_TRUE(a->Insert("t", makeRow({{"id", 1}})).has_value());
  ASSERT_TRUE(a->Insert("t", makeRow({{"id", 2}})).has_value());
  auto b = open("b");  // opening a new database recounts every pooled one
  EXPECT_EQ(metrics.TotalTables.load(), 1);
  EXPECT_EQ(metrics.TotalRows.load(), 2);
  EXPECT_NE(metrics.PrometheusText().find("korvex_table_rows{table=\"t\"} 2\n"), std::string::npos);
}

TEST_F(PoolTest, ConstraintHookIsInstalledOnOpen) {
  int calls = 0;
  pool.setConstraintHook([&calls](Database&, ConstraintOp, const std::string& table, const Row*, const Row*) -> Status {
    ++calls;
    return fail(Error("refused on " + table));
  });
  auto db = open("checked");
  ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true)}, {CheckDef{"positive", "id > 0"}}).has_value());
  auto inserted = db->Insert("t", makeRow({{"id", 1}}));
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().message(), "refused on t");
  EXPECT_EQ(calls, 1);
}

TEST_F(PoolTest, WithoutAHookTheEngineAcceptsRows) {
  auto db = open("unchecked");
  ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true)}, {CheckDef{"positive", "id > 0"}}).has_value());
  EXPECT_TRUE(db->Insert("t", makeRow({{"id", -1}})).has_value());
}

TEST_F(PoolTest, CloseAllWaitsForRunningTasks) {
  auto db = open("busy");
  PoolTasks::Guard task = PoolTasks::enter(pool.tasks());
  std::thread closer([&] { pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60)); });
  // Look only once the closer is inside its wait, so the check below sees it waiting.
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pool.tasks()->waiting() == 0 && std::chrono::steady_clock::now() < patience) std::this_thread::yield();
  EXPECT_EQ(pool.tasks()->waiting(), 1);
  EXPECT_FALSE(db->closed());  // still waiting for the task
  task.reset();
  closer.join();
  EXPECT_TRUE(db->closed());
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_FALSE(pool.current().db);
}

TEST_F(PoolTest, CloseAllGivesUpWaitingAtTheDeadline) {
  auto db = open("stuck");
  PoolTasks::Guard task = PoolTasks::enter(pool.tasks());
  pool.closeAll(std::chrono::steady_clock::now());
  EXPECT_TRUE(db->closed());
  EXPECT_EQ(pool.tasks()->running(), 1);
}

}  // namespace
}  // namespace korvex
