// Subqueries and derived tables beside SQLite on the same data, in one run, printed as ratios
// (ours/SQLite; below 1 means we are faster):
//   - IN over an uncorrelated subquery that answers a tenth of the orders;
//   - a correlated EXISTS (one equality and a filter), which we run as one IN over the inner table;
//   - a correlated scalar subquery in the select list, hashed by its correlation key;
//   - a correlated comparison in WHERE, hashed the same way;
//   - a derived table filtered by the outer query.
//
// Tables: customers(id INT primary key, name TEXT, cap INT) with N/10 rows and orders(id INT
// primary key, cid INT, total INT) with N rows, cid spread over the customers. Every statement
// returns its rows to the caller (each side reads all of them).
//
// N comes from KORVEX_BENCH_ROWS (default 100000); KORVEX_BENCH_SECONDS sets the time per case and
// side (default 1); KORVEX_BENCH_CASE runs only the cases whose name holds that text. Peak memory of the whole run is printed at the end.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/ratio.h"
#include "engine/database.h"
#include "sql/query/select_pipeline.h"

namespace {

using namespace korvex;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

int64_t subqBenchN() {
  const char* env = std::getenv("KORVEX_BENCH_ROWS");
  long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? n : 100000;
}

void subqCheck(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "subquery_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

Column subqColumn(const char* name, const char* type, bool key = false) {
  Column c;
  c.Name = name;
  c.Type = type;
  c.PrimaryKey = key;
  return c;
}

struct Case {
  const char* name;
  const char* sql;
};

const Case kCases[] = {
    {"IN (uncorrelated subquery)", "SELECT id FROM customers WHERE id IN (SELECT cid FROM orders WHERE total < 10)"},
    {"correlated EXISTS", "SELECT id FROM customers c WHERE EXISTS (SELECT 1 FROM orders o WHERE o.cid = c.id AND o.total > 97)"},
    {"correlated NOT EXISTS", "SELECT id FROM customers c WHERE NOT EXISTS (SELECT 1 FROM orders o WHERE o.cid = c.id AND o.total > 90)"},
    {"select-list scalar (hashed)", "SELECT id, (SELECT name FROM customers c WHERE c.id = o.cid) AS who FROM orders o WHERE total > 90"},
    {"WHERE correlated value (hashed)", "SELECT id FROM orders o WHERE total > (SELECT cap FROM customers c WHERE c.id = o.cid)"},
    {"derived table", "SELECT s.id FROM (SELECT id, total FROM orders WHERE total > 50) s WHERE s.total < 55"},
};

}  // namespace

int main() {
  const int64_t n = subqBenchN();
  const int64_t customers = std::max<int64_t>(1, n / 10);
  const fs::path dir = fs::temp_directory_path() / fmt::format("korvex_subquery_bench_{}", ::getpid());
  fs::create_directories(dir);

  auto opened = Database::OpenDatabase((dir / "subq.kvx").string());
  subqCheck(opened.has_value(), "open");
  std::unique_ptr<Database> db = std::move(*opened);
  subqCheck(db->CreateTable("customers", {subqColumn("id", "INT", true), subqColumn("name", "TEXT"), subqColumn("cap", "INT")})
                .has_value(),
            "create customers");
  subqCheck(db->CreateTable("orders", {subqColumn("id", "INT", true), subqColumn("cid", "INT"), subqColumn("total", "INT")})
                .has_value(),
            "create orders");

  sqlite3* lite = nullptr;
  subqCheck(sqlite3_open((dir / "subq.sqlite").string().c_str(), &lite) == SQLITE_OK, "sqlite open");
  auto liteExec = [&](const std::string& sql) {
    char* err = nullptr;
    subqCheck(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK, sql + ": " + (err ? err : "?"));
  };
  liteExec("PRAGMA journal_mode=WAL");
  liteExec("CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT, cap INTEGER)");
  liteExec("CREATE TABLE orders(id INTEGER PRIMARY KEY, cid INTEGER, total INTEGER)");

  {
    auto gate = db->txWrite().GateWrite(10s);
    subqCheck(gate.has_value() && db->BeginTx().has_value(), "begin");
    liteExec("BEGIN");
    for (int64_t i = 1; i <= customers; ++i) {
      Row r;
      r.set("id", i);
      r.set("name", fmt::format("customer {}", i));
      r.set("cap", (i * 37) % 100);
      subqCheck(db->Insert("customers", r).has_value(), "insert customer");
      liteExec(fmt::format("INSERT INTO customers VALUES({}, 'customer {}', {})", i, i, (i * 37) % 100));
    }
    for (int64_t i = 1; i <= n; ++i) {
      const int64_t cid = (i * 7919) % customers + 1;
      const int64_t total = (i * 31) % 100;
      Row r;
      r.set("id", i);
      r.set("cid", cid);
      r.set("total", total);
      subqCheck(db->Insert("orders", r).has_value(), "insert order");
      liteExec(fmt::format("INSERT INTO orders VALUES({}, {}, {})", i, cid, total));
    }
    subqCheck(db->CommitTx().has_value(), "commit");
    liteExec("COMMIT");
  }
  // SQLite runs a correlated EXISTS as a loop over the inner table for each outer row: without an
  // index on the correlation column a single EXISTS case takes it many minutes. An application on
  // SQLite would have that index; ours runs the subquery as one hashed pass and needs none.
  liteExec("CREATE INDEX orders_cid ON orders(cid)");

  const double seconds = bench::benchSeconds();
  std::printf("subqueries over %lld orders and %lld customers\n", static_cast<long long>(n),
              static_cast<long long>(customers));
  bench::printHeader("sqlite");
  const char* only = std::getenv("KORVEX_BENCH_CASE");
  for (const Case& c : kCases) {
    if (only != nullptr && std::string_view(c.name).find(only) == std::string_view::npos) continue;
    size_t ourRows = 0;
    const double ours = bench::nsPerOp(
        [&] {
          auto r = execSelectView(*db, c.sql, nullptr);
          subqCheck(r.has_value(), std::string(c.sql) + (r ? "" : ": " + r.error().message()));
          ourRows = r->rows()->rows.size();
        },
        seconds);
    size_t liteRows = 0;
    sqlite3_stmt* stmt = nullptr;
    subqCheck(sqlite3_prepare_v2(lite, c.sql, -1, &stmt, nullptr) == SQLITE_OK, c.sql);
    const double theirs = bench::nsPerOp(
        [&] {
          liteRows = 0;
          while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int k = 0; k < sqlite3_column_count(stmt); ++k) (void)sqlite3_column_value(stmt, k);
            ++liteRows;
          }
          sqlite3_reset(stmt);
        },
        seconds);
    sqlite3_finalize(stmt);
    subqCheck(ourRows == liteRows, fmt::format("{}: {} rows against SQLite's {}", c.name, ourRows, liteRows));
    bench::printRatio(c.name, ours, theirs);
  }
  bench::printPeakResident();

  sqlite3_close(lite);
  (void)db->Close();
  fs::remove_all(dir);
  return 0;
}
