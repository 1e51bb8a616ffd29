// GROUP BY beside SQLite on the same table, in one run: 1M rows grouped into 100 and into 100k
// groups with COUNT, SUM, AVG, MIN and MAX, printed as ratios (ours/SQLite; below 1 means we are
// faster), each with the peak memory the query added (VmHWM after resetting it, minus the
// resident size before the query).
//
// Table: t(id INT primary key, g100 INT, g100k INT, x INT, f FLOAT); SQLite gets id INTEGER
// PRIMARY KEY and the same columns. Our side runs the whole SELECT pipeline on the statement text,
// as a request would; SQLite runs a prepared statement, stepping through every result row. Each
// query runs KORVEX_BENCH_REPEAT times (default 3) per side; the best time counts.
//
// N comes from KORVEX_BENCH_ROWS (default 1000000).
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "engine/database.h"
#include "sql/query/select_pipeline.h"

namespace {

using namespace korvex;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

int64_t groupEnvInt(const char* name, int64_t fallback) {
  const char* env = std::getenv(name);
  long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? n : fallback;
}

void groupCheck(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "group_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

// Runs `op` `repeat` times; the best time in seconds, and the most memory one run added (KiB).
struct GroupRun {
  double seconds = 0;
  int64_t addedKiB = 0;
};
GroupRun groupMeasure(const std::function<void()>& op, int repeat) {
  GroupRun best{1e30, 0};
  for (int i = 0; i < repeat; ++i) {
    bench::resetPeakResident();
    const int64_t before = bench::statusKiB("VmRSS");
    auto start = std::chrono::steady_clock::now();
    op();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best.seconds = std::min(best.seconds, s);
    best.addedKiB = std::max(best.addedKiB, bench::statusKiB("VmHWM") - before);
  }
  return best;
}

Row groupRow(int64_t i) {
  Row r;
  r.reserve(5);
  r.set("id", i);
  r.set("g100", i % 100);
  r.set("g100k", (i * 7919) % 100000);
  r.set("x", i % 1000);
  r.set("f", double(i % 997) * 0.5);
  return r;
}

std::unique_ptr<Database> groupOurs(const fs::path& dir, int64_t n) {
  auto opened = Database::OpenDatabase((dir / "group.kvx").string());
  groupCheck(opened.has_value(), "open");
  std::unique_ptr<Database> db = std::move(*opened);
  db->SetSyncMode(kSyncNormal);
  std::vector<Column> columns(5);
  const char* names[] = {"id", "g100", "g100k", "x", "f"};
  for (size_t i = 0; i < 5; ++i) {
    columns[i].Name = names[i];
    columns[i].Type = i == 4 ? "FLOAT" : "INT";
  }
  columns[0].PrimaryKey = true;
  groupCheck(db->CreateTable("t", columns).has_value(), "create table");
  const int64_t batch = 100000;
  for (int64_t from = 1; from <= n; from += batch) {
    std::vector<Row> rows;
    for (int64_t i = from; i < from + batch && i <= n; ++i) rows.push_back(groupRow(i));
    auto gate = db->txWrite().GateWrite(10s);
    auto inserted = db->InsertBatch("t", rows);
    groupCheck(gate.has_value() && inserted.has_value(), "insert");
  }
  return db;
}

sqlite3* groupSqlite(const fs::path& dir, int64_t n) {
  sqlite3* db = nullptr;
  groupCheck(sqlite3_open((dir / "group.sqlite").string().c_str(), &db) == SQLITE_OK, "sqlite open");
  auto exec = [&](const char* sql) { groupCheck(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); };
  exec("PRAGMA journal_mode=WAL");
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, g100 INTEGER, g100k INTEGER, x INTEGER, f REAL)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr);
  exec("BEGIN");
  for (int64_t i = 1; i <= n; ++i) {
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_int64(insert, 2, i % 100);
    sqlite3_bind_int64(insert, 3, (i * 7919) % 100000);
    sqlite3_bind_int64(insert, 4, i % 1000);
    sqlite3_bind_double(insert, 5, double(i % 997) * 0.5);
    groupCheck(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(insert);
  }
  exec("COMMIT");
  sqlite3_finalize(insert);
  return db;
}

}  // namespace

int main() {
  const int64_t n = groupEnvInt("KORVEX_BENCH_ROWS", 1000000);
  const int repeat = static_cast<int>(groupEnvInt("KORVEX_BENCH_REPEAT", 3));
  fs::path dir = fs::temp_directory_path() / fmt::format("korvex-group-bench-{}", getpid());
  fs::create_directories(dir);
  {
    std::unique_ptr<Database> ours = groupOurs(dir, n);
    sqlite3* lite = groupSqlite(dir, n);
    std::printf("rows: %lld\n", static_cast<long long>(n));
    std::printf("%-34s %11s %11s %7s %12s %12s\n", "case", "korvex ms", "sqlite ms", "ratio", "korvex +KiB",
                "sqlite +KiB");
    for (const char* key : {"g100", "g100k"}) {
      const std::string sql = fmt::format("SELECT {0}, COUNT(*), SUM(x), AVG(f), MIN(x), MAX(f) FROM t GROUP BY {0}", key);
      size_t ourGroups = 0;
      GroupRun our = groupMeasure([&] {
        auto r = execSelectView(*ours, sql, nullptr);
        groupCheck(r.has_value(), sql);
        ourGroups = r->rows()->rows.size();
      }, repeat);
      sqlite3_stmt* stmt = nullptr;
      groupCheck(sqlite3_prepare_v2(lite, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK, "sqlite prepare");
      size_t liteGroups = 0;
      GroupRun theirs = groupMeasure([&] {
        liteGroups = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) ++liteGroups;
        sqlite3_reset(stmt);
      }, repeat);
      sqlite3_finalize(stmt);
      groupCheck(ourGroups == liteGroups, "same group count");
      std::printf("%-34s %11.1f %11.1f %7.2f %12lld %12lld\n",
                  fmt::format("GROUP BY {} ({} groups)", key, ourGroups).c_str(), our.seconds * 1e3,
                  theirs.seconds * 1e3, our.seconds / theirs.seconds, static_cast<long long>(our.addedKiB),
                  static_cast<long long>(theirs.addedKiB));
      std::fflush(stdout);
    }
    sqlite3_close(lite);
    (void)ours->Close();
  }
  fs::remove_all(dir);
  return 0;
}
