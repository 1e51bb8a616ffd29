// Window functions beside SQLite on the same table, in one run, printed as ratios (ours/SQLite;
// below 1 means we are faster), with the memory each side's query added at its peak:
//   - ROW_NUMBER() OVER (PARTITION BY g ORDER BY x): a partition per g, each sorted by x;
//   - SUM(x) OVER (ORDER BY id): a running sum over the whole table.
//
// Table: t(id INT primary key, g INT, x INT) with N rows, g = id % 1000 and x pseudo-random.
// Both sides run the whole SELECT (read, window, projection) and hand over every result row;
// SQLite's rows are stepped through and their columns read. Each query runs once to warm up,
// then KORVEX_BENCH_RUNS times (default 3); the fastest run counts.
//
// N comes from KORVEX_BENCH_ROWS (default 1000000); KORVEX_BENCH_ONLY runs only the queries whose
// name holds that text.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>

#include "bench/ratio.h"
#include "engine/database.h"
#include "sql/query/select_pipeline.h"

namespace {

using namespace korvex;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

int64_t windowBenchEnv(const char* name, int64_t fallback) {
  const char* env = std::getenv(name);
  long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? n : fallback;
}

void windowCheck(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "window_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

// Runs `query` once to warm up and then `runs` times; returns the fastest run in seconds and
// the most memory it added over what the process held before it, in MiB.
struct WindowMeasure {
  double seconds = 0;
  double peakMiB = 0;
};
WindowMeasure windowMeasure(const std::function<void()>& query, int64_t runs) {
  query();
  WindowMeasure m;
  m.seconds = 1e30;
  for (int64_t r = 0; r < runs; ++r) {
    // Hands freed memory back first, then resets the peak to the current size (Linux: "5" clears
    // VmHWM), so that the peak shows what this run needs.
    malloc_trim(0);
    bench::resetPeakResident();
    const int64_t before = bench::statusKiB("VmRSS");
    auto start = std::chrono::steady_clock::now();
    query();
    m.seconds = std::min(m.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    m.peakMiB = std::max(m.peakMiB, double(bench::statusKiB("VmHWM") - before) / 1024.0);
  }
  return m;
}

int64_t windowX(int64_t i) { return int64_t((uint64_t(i) * 2654435761u) % 1000003u); }

struct OurTable {
  std::unique_ptr<Database> db;

  OurTable(const fs::path& dir, int64_t n) {
    auto opened = Database::OpenDatabase((dir / "window.kvx").string());
    windowCheck(opened.has_value(), "open");
    db = std::move(*opened);
    db->SetSyncMode(kSyncNormal);
    std::vector<Column> cols(3);
    cols[0].Name = "id";
    cols[0].Type = "INT";
    cols[0].PrimaryKey = true;
    cols[1].Name = "g";
    cols[1].Type = "INT";
    cols[2].Name = "x";
    cols[2].Type = "INT";
    windowCheck(db->CreateTable("t", cols).has_value(), "create table");
    std::vector<Row> rows;
    rows.reserve(size_t(n));
    for (int64_t i = 1; i <= n; ++i) {
      Row r;
      r.reserve(3);
      r.set("id", i);
      r.set("g", i % 1000);
      r.set("x", windowX(i));
      rows.push_back(std::move(r));
    }
    auto gate = db->txWrite().GateWrite(10s);
    windowCheck(gate.has_value() && db->InsertBatch("t", rows).has_value(), "insert");
  }
  ~OurTable() { (void)db->Close(); }

  size_t query(const char* sql) {
    auto result = execSelectView(*db, sql, nullptr);
    windowCheck(result.has_value(), std::string(sql) + (result ? "" : ": " + result.error().message()));
    const RowList* rows = result->rows();
    windowCheck(rows != nullptr, "rows");
    return rows->rows.size();
  }
};

struct SqliteTable {
  sqlite3* db = nullptr;

  SqliteTable(const fs::path& dir, int64_t n) {
    windowCheck(sqlite3_open((dir / "window.sqlite").string().c_str(), &db) == SQLITE_OK, "sqlite open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, g INTEGER, x INTEGER)");
    sqlite3_stmt* insert = nullptr;
    windowCheck(sqlite3_prepare_v2(db, "INSERT INTO t(id, g, x) VALUES(?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK,
                "sqlite prepare");
    exec("BEGIN");
    for (int64_t i = 1; i <= n; ++i) {
      sqlite3_bind_int64(insert, 1, i);
      sqlite3_bind_int64(insert, 2, i % 1000);
      sqlite3_bind_int64(insert, 3, windowX(i));
      windowCheck(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
      sqlite3_reset(insert);
    }
    exec("COMMIT");
    sqlite3_finalize(insert);
  }
  ~SqliteTable() { sqlite3_close(db); }

  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) windowCheck(false, std::string(sql) + ": " + err);
  }

  // Steps through every row, reading both columns as an application would.
  size_t query(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    windowCheck(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK, sql);
    size_t rows = 0;
    int64_t sum = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      sum += sqlite3_column_int64(stmt, 0) + int64_t(sqlite3_column_double(stmt, 1));
      ++rows;
    }
    windowCheck(rc == SQLITE_DONE, sql);
    asm volatile("" : : "r"(sum) : "memory");
    sqlite3_finalize(stmt);
    return rows;
  }
};

}  // namespace

int main() {
  const int64_t n = windowBenchEnv("KORVEX_BENCH_ROWS", 1000000);
  const int64_t runs = windowBenchEnv("KORVEX_BENCH_RUNS", 3);
  fs::path dir = fs::temp_directory_path() / fmt::format("korvex-window-bench-{}", getpid());
  fs::create_directories(dir);
  {
    OurTable ours(dir, n);
    SqliteTable lite(dir, n);
    std::printf("rows: %lld, fastest of %lld runs\n", static_cast<long long>(n), static_cast<long long>(runs));
    std::printf("%-52s %10s %10s %7s %12s %12s\n", "query", "korvex ms", "sqlite ms", "ratio", "korvex MiB", "sqlite MiB");
    const char* queries[][2] = {
        {"(reference: the same rows without a window)", "SELECT id, x FROM t"},
        {"ROW_NUMBER() OVER (PARTITION BY g ORDER BY x)", "SELECT id, ROW_NUMBER() OVER (PARTITION BY g ORDER BY x) AS rn FROM t"},
        {"SUM(x) OVER (ORDER BY id)", "SELECT id, SUM(x) OVER (ORDER BY id) AS s FROM t"},
    };
    const char* only = std::getenv("KORVEX_BENCH_ONLY");
    for (const auto& [name, sql] : queries) {
      if (only != nullptr && std::strstr(name, only) == nullptr) continue;
      size_t oursRows = 0, liteRows = 0;
      WindowMeasure o = windowMeasure([&] { oursRows = ours.query(sql); }, runs);
      WindowMeasure l = windowMeasure([&] { liteRows = lite.query(sql); }, runs);
      windowCheck(oursRows == size_t(n) && liteRows == size_t(n), std::string("row count of ") + sql);
      std::printf("%-52s %10.0f %10.0f %7.2f %12.0f %12.0f\n", name, o.seconds * 1e3, l.seconds * 1e3,
                  o.seconds / l.seconds, o.peakMiB, l.peakMiB);
      std::fflush(stdout);
    }
  }
  fs::remove_all(dir);
  return 0;
}
