// WITH RECURSIVE and views beside SQLite, in one run, printed as ratios (ours/SQLite; below 1 means
// we are faster). Both sides run SQL text through their statement entry, results read whole:
//   - a recursive series to 10000, counted;
//   - a view-heavy SELECT: a grouped view over a filtering view over a table of N rows, filtered,
//     ordered and limited;
//   - a point read by key in a database that has 20 views (none of them read): the cost every
//     SELECT pays for looking for view references.
//
// N comes from KORVEX_BENCH_ROWS (default 20000); KORVEX_BENCH_SECONDS sets the time per case and
// side (default 1). A case our side cannot run is reported with its error instead of a ratio.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/ratio.h"
#include "engine/database.h"
#include "sql/stmt/dispatch.h"

namespace {

using namespace korvex;
namespace fs = std::filesystem;

int64_t withBenchRows() {
  const char* env = std::getenv("KORVEX_BENCH_ROWS");
  long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? n : 20000;
}

void withCheck(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "with_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

struct OurSide {
  std::unique_ptr<Database> db;
  StatementDispatcher dispatcher{builtinStatementExecutors()};

  explicit OurSide(const fs::path& dir) {
    auto opened = Database::OpenDatabase((dir / "with.kvx").string());
    withCheck(opened.has_value(), "open");
    db = std::move(*opened);
  }
  Result<StatementResult> run(const std::string& sql) { return dispatcher.execSQLView(*db, sql, nullptr); }
  void mustRun(const std::string& sql) {
    auto r = run(sql);
    withCheck(r.has_value(), sql + (r ? "" : ": " + r.error().message()));
  }
};

struct SqliteSide {
  sqlite3* db = nullptr;

  explicit SqliteSide(const fs::path& dir) {
    withCheck(sqlite3_open((dir / "with.sqlite").string().c_str(), &db) == SQLITE_OK, "sqlite open");
  }
  ~SqliteSide() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "with_bench: sqlite %s: %s\n", sql.c_str(), err);
      std::exit(1);
    }
  }
  // Prepares, steps through every row reading each column, finalises: what a statement entry does.
  int64_t query(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    withCheck(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK, sql);
    int64_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) (void)sqlite3_column_text(stmt, i);
      ++rows;
    }
    sqlite3_finalize(stmt);
    return rows;
  }
};

void compare(OurSide& ours, SqliteSide& lite, const std::string& name, const std::string& sql, double seconds) {
  Result<StatementResult> probe = ours.run(sql);
  if (!probe) {
    std::printf("%-44s not runnable here: %s\n", name.c_str(), probe.error().message().c_str());
    return;
  }
  const double oursNs = bench::nsPerOp([&] { withCheck(ours.run(sql).has_value(), name); }, seconds);
  const double liteNs = bench::nsPerOp([&] { lite.query(sql); }, seconds);
  bench::printRatio(name, oursNs, liteNs);
}

}  // namespace

int main() {
  const int64_t n = withBenchRows();
  const double seconds = bench::benchSeconds();
  fs::path dir = fs::temp_directory_path() / fmt::format("korvex-with-bench-{}", getpid());
  fs::create_directories(dir);
  {
    OurSide ours(dir);
    SqliteSide lite(dir);
    ours.mustRun("CREATE TABLE orders (id INT PRIMARY KEY, cid INT, total INT)");
    lite.exec("CREATE TABLE orders (id INTEGER PRIMARY KEY, cid INT, total INT)");
    lite.exec("BEGIN");
    for (int64_t i = 1; i <= n; i += 500) {
      std::string values;
      for (int64_t j = i; j < i + 500 && j <= n; ++j) {
        if (!values.empty()) values += ", ";
        values += fmt::format("({}, {}, {})", j, j % 997, (j * 7919) % 1000);
      }
      ours.mustRun("INSERT INTO orders (id, cid, total) VALUES " + values);
      lite.exec("INSERT INTO orders (id, cid, total) VALUES " + values);
    }
    lite.exec("COMMIT");
    const char* views[] = {
        "CREATE VIEW big_orders AS SELECT id, cid, total FROM orders WHERE total > 500",
        "CREATE VIEW big_by_customer AS SELECT cid, COUNT(*) AS n, SUM(total) AS s FROM big_orders GROUP BY cid",
    };
    // A view on a view needs derived tables to be created (its body runs once): without them the
    // view-heavy case reports the error.
    for (const char* v : views) {
      (void)ours.run(v);
      lite.exec(v);
    }
    for (int i = 0; i < 18; ++i) {
      const std::string v = fmt::format("CREATE VIEW unused_{} AS SELECT id FROM orders WHERE cid = {}", i, i);
      ours.mustRun(v);
      lite.exec(v);
    }

    std::printf("rows: %lld\n", static_cast<long long>(n));
    bench::printHeader("sqlite");
    compare(ours, lite, "recursive series to 10000",
            "WITH RECURSIVE nums(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM nums WHERE n < 10000) "
            "SELECT COUNT(*) FROM nums",
            seconds);
    compare(ours, lite, "view-heavy SELECT (grouped view over a view)",
            "SELECT cid, n, s FROM big_by_customer WHERE n > 3 ORDER BY s DESC LIMIT 10", seconds);
    compare(ours, lite, "point read by key beside 20 views", "SELECT id, cid, total FROM orders WHERE id = 777",
            seconds);
  }
  fs::remove_all(dir);
  korvex::bench::printPeakResident();
  return 0;
}
