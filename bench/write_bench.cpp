// UPDATE and DELETE statements beside SQLite on the same table, in one run, printed as ratios
// (ours/SQLite; below 1 means we are faster). Both sides get the statement as text, as a client
// sends it, and parse it every time:
//   - UPDATE of one row by key, a constant and a value computed from the row, one per commit;
//   - UPDATE by a predicate over the whole table, a constant and a computed value;
//   - DELETE of a tenth of the table by a predicate.
//
// Table: users(id INT primary key, email TEXT with a unique index, name TEXT, score INT, visits
// INT) with N rows. The one-row cases change visits, which the whole-table cases do not read, so
// that both sides go into those with the same rows. SQLite gets `id INTEGER PRIMARY KEY`, the
// same columns and index, journal_mode=WAL and synchronous=NORMAL, ours the matching sync mode;
// SQLite's page cache is set to the size of ours (4 MiB). Our statements run through the
// statement dispatcher under the write gate, as the query endpoint runs them.
//
// N comes from KORVEX_BENCH_ROWS (default 1000000); KORVEX_BENCH_SECONDS sets the time per side
// of the one-row cases (default 1). The whole-table cases run once per side.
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
#include "sql/stmt/dispatch.h"

namespace {

using namespace korvex;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

int64_t writeBenchN() {
  const char* env = std::getenv("KORVEX_BENCH_ROWS");
  long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? n : 1000000;
}

void writeCheck(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "write_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

double writeSecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct OurWrites {
  std::unique_ptr<Database> db;
  StatementDispatcher sql{builtinStatementExecutors()};

  explicit OurWrites(const fs::path& dir) {
    auto opened = Database::OpenDatabase((dir / "write.kvx").string());
    writeCheck(opened.has_value(), "open");
    db = std::move(*opened);
    db->SetSyncMode(kSyncNormal);
    exec("CREATE TABLE users (id INT PRIMARY KEY, email TEXT NOT NULL, name TEXT, score INT, visits INT)");
    exec("CREATE UNIQUE INDEX idx_users_email ON users (email)");
  }
  ~OurWrites() { (void)db->Close(); }

  int64_t exec(const std::string& text) {
    auto gate = db->txWrite().GateWrite(10s);
    writeCheck(gate.has_value(), "write gate");
    auto result = sql.execSQLView(*db, text, nullptr);
    writeCheck(result.has_value(), text + (result ? std::string() : ": " + result.error().message()));
    return result->affected().value_or(0);
  }

  void load(int64_t n) {
    std::vector<Row> rows;
    rows.reserve(size_t(n));
    for (int64_t i = 1; i <= n; ++i) {
      Row r;
      r.set("id", i);
      r.set("email", fmt::format("user{}@example.com", i));
      r.set("name", fmt::format("name {}", i));
      r.set("score", i % 1000);
      r.set("visits", 0);
      rows.push_back(std::move(r));
    }
    writeCheck(db->InsertBatch("users", rows).has_value(), "load");
  }
};

struct SqliteWrites {
  sqlite3* db = nullptr;

  explicit SqliteWrites(const fs::path& dir) {
    writeCheck(sqlite3_open((dir / "write.sqlite").string().c_str(), &db) == SQLITE_OK, "sqlite open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA cache_size=-4096");
    exec("CREATE TABLE users(id INTEGER PRIMARY KEY, email TEXT NOT NULL, name TEXT, score INTEGER, "
         "visits INTEGER)");
    exec("CREATE UNIQUE INDEX idx_users_email ON users(email)");
  }
  ~SqliteWrites() { sqlite3_close(db); }

  int64_t exec(const std::string& text) {
    char* err = nullptr;
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      writeCheck(false, text + ": " + (err ? err : "?"));
    }
    return sqlite3_changes(db);
  }

  void load(int64_t n) {
    sqlite3_stmt* insert = nullptr;
    const char* text = "INSERT INTO users(id, email, name, score, visits) VALUES(?, ?, ?, ?, 0)";
    writeCheck(sqlite3_prepare_v2(db, text, -1, &insert, nullptr) == SQLITE_OK, "sqlite prepare");
    exec("BEGIN");
    for (int64_t i = 1; i <= n; ++i) {
      std::string email = fmt::format("user{}@example.com", i);
      std::string name = fmt::format("name {}", i);
      sqlite3_bind_int64(insert, 1, i);
      sqlite3_bind_text(insert, 2, email.data(), int(email.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, name.data(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 4, i % 1000);
      writeCheck(sqlite3_step(insert) == SQLITE_DONE, "sqlite load");
      sqlite3_reset(insert);
    }
    exec("COMMIT");
    sqlite3_finalize(insert);
  }
};

// Runs one whole-table statement once on each side, checks that both changed the same number of
// rows and prints the time of each.
void writeOnce(OurWrites& ours, SqliteWrites& lite, const std::string& name, const std::string& text) {
  auto start = std::chrono::steady_clock::now();
  int64_t oursChanged = ours.exec(text);
  double oursNs = writeSecondsSince(start) * 1e9;
  start = std::chrono::steady_clock::now();
  int64_t liteChanged = lite.exec(text);
  double liteNs = writeSecondsSince(start) * 1e9;
  writeCheck(oursChanged == liteChanged, fmt::format("{}: {} rows here, {} in SQLite", text, oursChanged, liteChanged));
  bench::printRatio(fmt::format("{} ({} rows)", name, oursChanged), oursNs, liteNs);
}

}  // namespace

int main() {
  const int64_t n = writeBenchN();
  const double seconds = bench::benchSeconds();
  fs::path dir = fs::temp_directory_path() / fmt::format("korvex-write-bench-{}", getpid());
  fs::create_directories(dir);
  {
    OurWrites ours(dir);
    SqliteWrites lite(dir);
    ours.load(n);
    lite.load(n);
    std::printf("rows: %lld (whole-table cases: ns per statement)\n", static_cast<long long>(n));
    bench::printHeader("sqlite");

    std::vector<int64_t> ids(size_t(n), 0);
    for (int64_t i = 0; i < n; ++i) ids[size_t(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), std::mt19937_64(42));
    size_t next = 0;
    auto byKey = [&](const char* set) {
      return fmt::format("UPDATE users SET {} WHERE id = {}", set, ids[next++ % ids.size()]);
    };
    // Each side starts at the same id and changes exactly one row per statement.
    auto perStatement = [&](auto& side, const char* set) {
      next = 0;
      return bench::nsPerOp([&] {
        std::string text = byKey(set);
        writeCheck(side.exec(text) == 1, text);
      }, seconds);
    };
    double oursConst = perStatement(ours, "visits = 7");
    double liteConst = perStatement(lite, "visits = 7");
    bench::printRatio("UPDATE by key, constant (per statement)", oursConst, liteConst);
    double oursExpr = perStatement(ours, "visits = visits + 1");
    double liteExpr = perStatement(lite, "visits = visits + 1");
    bench::printRatio("UPDATE by key, visits + 1 (per statement)", oursExpr, liteExpr);

    writeOnce(ours, lite, "UPDATE by predicate, constant", "UPDATE users SET name = 'low' WHERE score < 500");
    writeOnce(ours, lite, "UPDATE by predicate, score + 1", "UPDATE users SET score = score + 1 WHERE score < 500");
    writeOnce(ours, lite, "DELETE of a tenth by predicate", "DELETE FROM users WHERE id % 10 = 0");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  korvex::bench::printPeakResident();
  return 0;
}
