// The SELECT statements of the query latency benchmark run in process, without HTTP, beside SQLite
// on the same rows, printed as ratios (ours/SQLite; below 1 means we are faster):
//   - an indexed equality returning N/1000 rows (grp = G);
//   - a range of the indexed column cut by ORDER BY that column LIMIT 20;
//   - an unindexed filter on a float column that scans the whole table, projecting two columns.
//
// Table: t(id INT primary key, grp INT, val FLOAT, name TEXT) with an index on grp; SQLite gets
// the same columns and index. Our side runs the whole SELECT pipeline on the statement text, as a
// request would after its text arrived; SQLite prepares the statement and steps through every row,
// reading every column of it. Each case checks that both sides return the same number of rows.
//
// N comes from KORVEX_BENCH_ROWS (default 200000); KORVEX_BENCH_SECONDS sets the time per case
// and side (default 1); KORVEX_BENCH_ONLY runs only the cases whose name contains that text.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "engine/database.h"
#include "sql/query/select_pipeline.h"

namespace {

using namespace korvex;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

int64_t scanBenchRows() {
  const char* env = std::getenv("KORVEX_BENCH_ROWS");
  long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? n : 200000;
}

void scanBenchCheck(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "scan_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

// The same seeded values on both sides; a float's shortest text reads back as the same double.
struct ScanBenchRow {
  int64_t id, grp;
  double val;
  std::string name;
};

std::vector<ScanBenchRow> scanBenchData(int64_t n) {
  std::mt19937_64 rng(20240601);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<ScanBenchRow> rows;
  rows.reserve(size_t(n));
  for (int64_t i = 1; i <= n; ++i) rows.push_back({i, i % 1000, unit(rng), fmt::format("name-{}", i)});
  return rows;
}

std::unique_ptr<Database> scanBenchOurs(const fs::path& dir, const std::vector<ScanBenchRow>& data) {
  auto opened = Database::OpenDatabase((dir / "scan.kvx").string());
  scanBenchCheck(opened.has_value(), "open");
  std::unique_ptr<Database> db = std::move(*opened);
  db->SetSyncMode(kSyncNormal);
  std::vector<Column> columns(4);
  const char* names[] = {"id", "grp", "val", "name"};
  const char* types[] = {"INT", "INT", "FLOAT", "TEXT"};
  for (size_t i = 0; i < 4; ++i) {
    columns[i].Name = names[i];
    columns[i].Type = types[i];
  }
  columns[0].PrimaryKey = true;
  scanBenchCheck(db->CreateTable("t", columns).has_value(), "create table");
  const size_t batch = 50000;
  for (size_t from = 0; from < data.size(); from += batch) {
    std::vector<Row> rows;
    for (size_t i = from; i < from + batch && i < data.size(); ++i) {
      Row r;
      r.reserve(4);
      r.set("id", data[i].id);
      r.set("grp", data[i].grp);
      r.set("val", data[i].val);
      r.set("name", data[i].name);
      rows.push_back(std::move(r));
    }
    auto gate = db->txWrite().GateWrite(10s);
    auto inserted = db->InsertBatch("t", rows);
    scanBenchCheck(gate.has_value() && inserted.has_value(), "insert");
  }
  scanBenchCheck(db->CreateIndex("t", "grp", false).has_value(), "create index");
  return db;
}

sqlite3* scanBenchSqlite(const fs::path& dir, const std::vector<ScanBenchRow>& data) {
  sqlite3* db = nullptr;
  scanBenchCheck(sqlite3_open((dir / "scan.sqlite").string().c_str(), &db) == SQLITE_OK, "sqlite open");
  auto exec = [&](const char* sql) { scanBenchCheck(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); };
  exec("PRAGMA journal_mode=WAL");
  exec("CREATE TABLE t (id INT PRIMARY KEY, grp INT, val FLOAT, name TEXT)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
  exec("BEGIN");
  for (const ScanBenchRow& r : data) {
    sqlite3_bind_int64(insert, 1, r.id);
    sqlite3_bind_int64(insert, 2, r.grp);
    sqlite3_bind_double(insert, 3, r.val);
    sqlite3_bind_text(insert, 4, r.name.data(), int(r.name.size()), SQLITE_TRANSIENT);
    scanBenchCheck(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(insert);
  }
  exec("COMMIT");
  sqlite3_finalize(insert);
  exec("CREATE INDEX t_grp ON t (grp)");
  return db;
}

size_t scanBenchLiteRows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  scanBenchCheck(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK, "sqlite prepare");
  size_t rows = 0;
  int64_t sink = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) sink += sqlite3_column_bytes(stmt, c);
  }
  asm volatile("" : : "r"(sink) : "memory");
  sqlite3_finalize(stmt);
  return rows;
}

size_t scanBenchOurRows(Database& db, const std::string& sql) {
  auto r = execSelectView(db, sql, nullptr);
  scanBenchCheck(r.has_value(), sql + (r ? "" : ": " + r.error().message()));
  return r->rows()->rows.size();
}

// One case: statements made by `make` from a running counter, so that each call reads other rows.
void scanBenchCase(const char* name, Database& ours, sqlite3* lite, const std::function<std::string(int)>& make) {
  const char* only = std::getenv("KORVEX_BENCH_ONLY");
  if (only != nullptr && std::string_view(name).find(only) == std::string_view::npos) return;
  const double seconds = bench::benchSeconds();
  for (int i = 0; i < 5; ++i) {
    const std::string sql = make(i);
    scanBenchCheck(scanBenchOurRows(ours, sql) == scanBenchLiteRows(lite, sql), std::string("same rows: ") + sql);
  }
  int next = 0;
  double our = bench::nsPerOp([&] { scanBenchOurRows(ours, make(next++)); }, seconds);
  next = 0;
  double theirs = bench::nsPerOp([&] { scanBenchLiteRows(lite, make(next++)); }, seconds);
  bench::printRatio(name, our, theirs);
}

}  // namespace

int main() {
  const int64_t n = scanBenchRows();
  fs::path dir = fs::temp_directory_path() / fmt::format("korvex-scan-bench-{}", getpid());
  fs::create_directories(dir);
  {
    const std::vector<ScanBenchRow> data = scanBenchData(n);
    std::unique_ptr<Database> ours = scanBenchOurs(dir, data);
    sqlite3* lite = scanBenchSqlite(dir, data);
    std::printf("rows: %lld\n", static_cast<long long>(n));
    bench::printHeader("sqlite");
    scanBenchCase("grp = G (index)", *ours, lite,
                  [](int i) { return fmt::format("SELECT * FROM t WHERE grp = {}", (i * 37) % 1000); });
    scanBenchCase("grp BETWEEN ORDER BY grp LIMIT 20", *ours, lite, [](int i) {
      int a = (i * 37) % 990;
      return fmt::format("SELECT * FROM t WHERE grp BETWEEN {} AND {} ORDER BY grp LIMIT 20", a, a + 10);
    });
    scanBenchCase("scan val < ~0.001", *ours, lite, [](int i) {
      return fmt::format("SELECT id, name FROM t WHERE val < {}", 0.001 * (0.9 + 0.02 * (i % 10)));
    });
    sqlite3_close(lite);
    (void)ours->Close();
  }
  fs::remove_all(dir);
  korvex::bench::printPeakResident();
  return 0;
}
