// The database pool: name rules, opening once and sharing, the current database, the gauges, the
// constraint hook, and the shutdown wait.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/database.h"
#include "service/metrics.h"
#include "service/pool.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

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

// Each database is counted once, when it opens (never again on the opening of another), and its
// counts leave the totals when it closes.
TEST_F(PoolTest, TableGaugesCoverEveryPooledDatabase) {
  for (auto [name, rows] : {std::pair{"a", 2}, std::pair{"b", 3}}) {
    auto db = Database::OpenDatabase(dir.file(std::string(name) + ".kvx")).value();
    ASSERT_TRUE(db->CreateTable(std::string("t_") + name, {makeColumn("id", "INT", true)}).has_value());
    for (int i = 0; i < rows; ++i) ASSERT_TRUE(db->Insert(std::string("t_") + name, makeRow({{"id", i}})).has_value());
    ASSERT_TRUE(db->Close());
  }
  auto a = open("a");
  EXPECT_EQ(metrics.TotalTables.load(), 1);
  EXPECT_EQ(metrics.TotalRows.load(), 2);
  auto b = open("b");
  EXPECT_EQ(metrics.TotalTables.load(), 2);
  EXPECT_EQ(metrics.TotalRows.load(), 5);
  EXPECT_NE(metrics.PrometheusText().find("korvex_table_rows{table=\"t_a\"} 2\n"), std::string::npos);
  EXPECT_NE(metrics.PrometheusText().find("korvex_table_rows{table=\"t_b\"} 3\n"), std::string::npos);
  pool.close("a.kvx");
  EXPECT_EQ(metrics.TotalTables.load(), 1);
  EXPECT_EQ(metrics.TotalRows.load(), 3);
}

// An open that fails after the page file was created takes back the files it created, and only
// those: a database that was there before keeps its file.
TEST_F(PoolTest, FailedOpenLeavesNoNewFileBehind) {
  struct Case {
    const char* name;
    bool existedBefore;
  };
  for (const Case& c : {Case{"fresh", false}, Case{"old", true}}) {
    const std::string file = dir.file(std::string(c.name) + ".kvx");
    if (c.existedBefore) {
      ASSERT_TRUE(Database::OpenDatabase(file).value()->Close());
      std::filesystem::remove(file + ".wal");
    }
    std::filesystem::create_directory(file + ".wal");  // the log cannot be opened
    auto opened = pool.open(c.name, true);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(std::filesystem::exists(file), c.existedBefore) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(file + ".wal")) << c.name;  // not ours to remove
    EXPECT_EQ(pool.size(), 0u) << c.name;
  }
}

// A database nothing was written to since it opened closes without writing to its files, both
// through close() and at shutdown.
TEST_F(PoolTest, UntouchedDatabaseClosesWithoutWriting) {
  const std::string file = dir.file("quiet.kvx");
  {
    auto db = Database::OpenDatabase(file).value();
    ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true)}).has_value());
    ASSERT_TRUE(db->Insert("t", makeRow({{"id", 1}})).has_value());
    ASSERT_TRUE(db->Close());
  }
  const auto written = std::filesystem::last_write_time(file);
  const std::string before = readFileBytes(file);
  for (bool shutdown : {false, true}) {
    auto db = open("quiet");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->TableRowCount("t"), 1);
    if (shutdown) {
      pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    } else {
      pool.close("quiet.kvx");
    }
    EXPECT_TRUE(db->closed());
    EXPECT_EQ(std::filesystem::last_write_time(file), written) << (shutdown ? "closeAll" : "close");
    EXPECT_EQ(readFileBytes(file), before);
  }
}

// Closing a database waits for the read inside it; meanwhile the pool serves everyone else.
TEST_F(PoolTest, CloseWaitingForAReadLeavesThePoolFree) {
  auto busy = open("busy");
  ASSERT_TRUE(busy->CreateTable("t", {makeColumn("id", "INT", true)}).has_value());
  ASSERT_TRUE(busy->Insert("t", makeRow({{"id", 1}})).has_value());
  auto reading = busy->catalog().lockTableForRead("t");  // a slow SELECT
  ASSERT_TRUE(reading.has_value());
  std::thread closer([&] { pool.close("busy.kvx"); });
  // The close is waiting once readers that hold nothing are kept out of the table.
  std::shared_ptr<Table> table = busy->catalog().getTable("t");
  for (;;) {
    bool entered = false;
    std::thread([&] {
      entered = table->mu.try_lock_shared();
      if (entered) table->mu.unlock_shared();
    }).join();
    if (!entered) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_FALSE(pool.current().db);
  EXPECT_TRUE(pool.list().empty());
  EXPECT_TRUE(open("other", false));
  EXPECT_FALSE(busy->closed());
  reading->lock.unlock();
  closer.join();
  EXPECT_TRUE(busy->closed());
  EXPECT_EQ(pool.size(), 1u);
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
