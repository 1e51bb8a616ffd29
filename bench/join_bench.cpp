// Joins beside SQLite on the same data, in one run, printed as ratios (ours/SQLite; below 1 means
// we are faster), with the peak memory each side added while it ran the query:
//   - an equi-join of a 1M-row table with a 100k-row table, filtered on the large side;
//   - the same join grouped (GROUP BY over the joined rows with COUNT and SUM);
//   - a chain of three 10k-row tables.
//
// Tables: fact(id INT primary key, dim_id INT, v INT), dim(id INT primary key, grp INT, name TEXT),
// a/b/c(id INT primary key, next INT / name TEXT). SQLite gets INTEGER PRIMARY KEY tables with the
// same rows and finds partners through the key (its best plan here); we hash the joined table.
// Each query is checked to return the same number of rows on both sides, then timed as the best
// of KORVEX_BENCH_RUNS runs (default 3). Peak memory is the growth of the process's peak resident
// set (VmHWM, reset before each query through /proc/self/clear_refs) over the resident set before
// it. KORVEX_BENCH_ROWS scales the large table (default 1000000; the small one follows at 1/10, the
// chain's tables at 1/100 unless KORVEX_BENCH_CHAIN_ROWS says otherwise).
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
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

void joinCheck(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "join_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

int64_t joinEnvInt(const char* name, int64_t fallback) {
  const char* env = std::getenv(name);
  long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? n : fallback;
}

struct Measured {
  double seconds = 0;
  int64_t peakKib = 0;
  size_t rows = 0;
};

// Runs `query` (which answers its row count) `runs` times for the best time, then once more for
// the growth of the peak resident set over the resident set before that run.
Measured joinMeasure(const std::function<size_t()>& query, int64_t runs) {
  Measured m;
  m.seconds = 1e30;
  // The free lists the loading left behind would otherwise slow every allocation of the first runs.
  malloc_trim(0);
  for (int64_t r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    m.rows = query();
    m.seconds = std::min(m.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Memory freed earlier goes back to the system, so that what the query takes shows.
  malloc_trim(0);
  bench::resetPeakResident();
  const int64_t before = bench::statusKiB("VmRSS");
  query();
  m.peakKib = bench::statusKiB("VmHWM") - before;
  return m;
}

Column joinColumn(const char* name, const char* type, bool key = false) {
  Column c;
  c.Name = name;
  c.Type = type;
  c.PrimaryKey = key;
  return c;
}

struct OurDb {
  std::unique_ptr<Database> db;

  explicit OurDb(const fs::path& dir) {
    auto opened = Database::OpenDatabase((dir / "join.kvx").string());
    joinCheck(opened.has_value(), "open");
    db = std::move(*opened);
    db->SetSyncMode(kSyncNormal);
  }
  ~OurDb() { (void)db->Close(); }

  void create(const char* table, std::vector<Column> columns, const std::vector<Row>& rows) {
    joinCheck(db->CreateTable(table, columns).has_value(), std::string("create ") + table);
    auto gate = db->txWrite().GateWrite(10s);
    auto inserted = db->InsertBatch(table, rows);
    joinCheck(gate.has_value() && inserted.has_value(),
              std::string("insert into ") + table + (inserted ? "" : ": " + inserted.error().message()));
  }

  // The query's row count; none (with the reason printed) when it fails.
  std::optional<size_t> run(const std::string& sql) {
    auto result = execSelectView(*db, sql, nullptr);
    if (!result) {
      std::printf("  (ours failed: %s)\n", result.error().message().c_str());
      return std::nullopt;
    }
    const RowList* rows = result->rows();
    return rows != nullptr ? rows->rows.size() : 0;
  }
};

struct LiteDb {
  sqlite3* db = nullptr;

  explicit LiteDb(const fs::path& dir) {
    joinCheck(sqlite3_open((dir / "join.sqlite").string().c_str(), &db) == SQLITE_OK, "sqlite open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA cache_size=-4096");
  }
  ~LiteDb() { sqlite3_close(db); }

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      joinCheck(false, sql + ": " + (err ? err : "?"));
    }
  }

  // Inserts rows of integers and texts (each row's values in column order).
  void fill(const std::string& insert, int64_t n, const std::function<void(sqlite3_stmt*, int64_t)>& bind) {
    sqlite3_stmt* stmt = nullptr;
    joinCheck(sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr) == SQLITE_OK, insert);
    exec("BEGIN");
    for (int64_t i = 1; i <= n; ++i) {
      bind(stmt, i);
      joinCheck(sqlite3_step(stmt) == SQLITE_DONE, "sqlite insert");
      sqlite3_reset(stmt);
    }
    exec("COMMIT");
    sqlite3_finalize(stmt);
  }

  // Steps through every row, reading every column as a client would; the row count.
  size_t run(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    joinCheck(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK, sql);
    size_t rows = 0;
    const int columns = sqlite3_column_count(stmt);
    int64_t sink = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) sink += sqlite3_column_bytes(stmt, c);
      ++rows;
    }
    asm volatile("" : : "r"(sink) : "memory");
    sqlite3_finalize(stmt);
    return rows;
  }
};

int64_t factDim(int64_t i, int64_t dims) { return (i * 7919) % dims + 1; }

void joinCompare(const char* name, OurDb& ours, LiteDb& lite, const std::string& sql, int64_t runs) {
  const size_t liteRows = lite.run(sql);
  std::optional<size_t> ourRows = ours.run(sql);
  if (!ourRows) {
    std::printf("%-44s skipped\n", name);
    return;
  }
  joinCheck(*ourRows == liteRows, std::string(name) + ": row counts differ (" + std::to_string(*ourRows) + " vs " +
                                      std::to_string(liteRows) + ")");
  Measured o = joinMeasure([&] { return *ours.run(sql); }, runs);
  Measured l = joinMeasure([&] { return lite.run(sql); }, runs);
  bench::printRatio(name, o.seconds * 1e9, l.seconds * 1e9);
  std::printf("  rows %zu; peak memory added: korvex %lld KiB, sqlite %lld KiB\n", o.rows,
              static_cast<long long>(o.peakKib), static_cast<long long>(l.peakKib));
}

}  // namespace

int main() {
  const int64_t facts = joinEnvInt("KORVEX_BENCH_ROWS", 1000000);
  const int64_t dims = std::max<int64_t>(facts / 10, 1);
  const int64_t chain = joinEnvInt("KORVEX_BENCH_CHAIN_ROWS", std::max<int64_t>(facts / 100, 1));
  const int64_t runs = joinEnvInt("KORVEX_BENCH_RUNS", 3);
  fs::path dir = fs::temp_directory_path() / fmt::format("korvex-join-bench-{}", getpid());
  fs::create_directories(dir);
  {
    OurDb ours(dir);
    LiteDb lite(dir);

    std::vector<Row> rows;
    rows.reserve(size_t(facts));
    for (int64_t i = 1; i <= facts; ++i) {
      Row r;
      r.set("id", i);
      r.set("dim_id", factDim(i, dims));
      r.set("v", i % 1000);
      rows.push_back(std::move(r));
    }
    ours.create("fact", {joinColumn("id", "INT", true), joinColumn("dim_id", "INT"), joinColumn("v", "INT")}, rows);
    rows.clear();
    for (int64_t i = 1; i <= dims; ++i) {
      Row r;
      r.set("id", i);
      r.set("grp", i % 100);
      r.set("name", fmt::format("name {}", i));
      rows.push_back(std::move(r));
    }
    ours.create("dim", {joinColumn("id", "INT", true), joinColumn("grp", "INT"), joinColumn("name", "TEXT")}, rows);
    for (const char* table : {"a", "b"}) {
      rows.clear();
      for (int64_t i = 1; i <= chain; ++i) {
        Row r;
        r.set("id", i);
        r.set("next", (i * 31) % chain + 1);
        rows.push_back(std::move(r));
      }
      ours.create(table, {joinColumn("id", "INT", true), joinColumn("next", "INT")}, rows);
    }
    rows.clear();
    for (int64_t i = 1; i <= chain; ++i) {
      Row r;
      r.set("id", i);
      r.set("name", fmt::format("c{}", i));
      rows.push_back(std::move(r));
    }
    ours.create("c", {joinColumn("id", "INT", true), joinColumn("name", "TEXT")}, rows);
    rows.clear();
    rows.shrink_to_fit();

    lite.exec("CREATE TABLE fact(id INTEGER PRIMARY KEY, dim_id INTEGER, v INTEGER)");
    lite.fill("INSERT INTO fact VALUES(?, ?, ?)", facts, [&](sqlite3_stmt* s, int64_t i) {
      sqlite3_bind_int64(s, 1, i);
      sqlite3_bind_int64(s, 2, factDim(i, dims));
      sqlite3_bind_int64(s, 3, i % 1000);
    });
    lite.exec("CREATE TABLE dim(id INTEGER PRIMARY KEY, grp INTEGER, name TEXT)");
    lite.fill("INSERT INTO dim VALUES(?, ?, ?)", dims, [&](sqlite3_stmt* s, int64_t i) {
      std::string name = fmt::format("name {}", i);
      sqlite3_bind_int64(s, 1, i);
      sqlite3_bind_int64(s, 2, i % 100);
      sqlite3_bind_text(s, 3, name.data(), int(name.size()), SQLITE_TRANSIENT);
    });
    for (const char* table : {"a", "b"}) {
      lite.exec(fmt::format("CREATE TABLE {}(id INTEGER PRIMARY KEY, next INTEGER)", table));
      lite.fill(fmt::format("INSERT INTO {} VALUES(?, ?)", table), chain, [&](sqlite3_stmt* s, int64_t i) {
        sqlite3_bind_int64(s, 1, i);
        sqlite3_bind_int64(s, 2, (i * 31) % chain + 1);
      });
    }
    lite.exec("CREATE TABLE c(id INTEGER PRIMARY KEY, name TEXT)");
    lite.fill("INSERT INTO c VALUES(?, ?)", chain, [&](sqlite3_stmt* s, int64_t i) {
      std::string name = fmt::format("c{}", i);
      sqlite3_bind_int64(s, 1, i);
      sqlite3_bind_text(s, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
    });

    std::printf("fact rows: %lld, dim rows: %lld, chain tables: %lld rows each\n", static_cast<long long>(facts),
                static_cast<long long>(dims), static_cast<long long>(chain));
    bench::printHeader("sqlite");
    joinCompare("equi-join 1M x 100k, filter (10% of fact)", ours, lite,
                "SELECT f.id, d.name FROM fact f JOIN dim d ON f.dim_id = d.id WHERE f.v < 100", runs);
    joinCompare("equi-join 1M x 100k, filter, GROUP BY", ours, lite,
                "SELECT d.grp, COUNT(*) AS n, SUM(f.v) AS total FROM fact f JOIN dim d ON f.dim_id = d.id "
                "WHERE f.v < 500 GROUP BY d.grp",
                runs);
    joinCompare("scan of fact alone, same filter (reference)", ours, lite, "SELECT id FROM fact WHERE v < 100", runs);
    joinCompare("3-table chain, 10k rows each", ours, lite,
                "SELECT a.id, c.name FROM a JOIN b ON b.id = a.next JOIN c ON c.id = b.next", runs);
  }
  fs::remove_all(dir);
  return 0;
}
