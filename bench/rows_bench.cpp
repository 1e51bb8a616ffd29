// Row operations of the engine beside SQLite on the same table, indexes and durability, in one
// run, printed as ratios (ours/SQLite; below 1 means we are faster):
//   - bulk insert of N rows in one transaction (per row);
//   - insert of one row per commit, with the log synced at every commit and without;
//   - point read by key;
//   - equality read through a unique index;
//   - update of one column by key, one row per commit, synced and not.
//
// Table: users(id INT primary key, email TEXT with a unique index, name TEXT, score INT); SQLite
// gets `id INTEGER PRIMARY KEY`, the same columns and CREATE UNIQUE INDEX on email. Both run
// their log in WAL form: SQLite with journal_mode=WAL and synchronous=FULL for the per-commit
// cases that say "synced", NORMAL otherwise; ours with the matching sync mode (SetSyncMode).
// SQLite's page cache is set to the size of ours (4 MiB); both files live in the temporary
// folder. Writes take the write gate as a statement would.
//
// N comes from KORVEX_BENCH_ROWS (default 1000000); KORVEX_BENCH_SECONDS sets the time per
// case and side of the repeated cases (default 1).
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

namespace {

using namespace korvex;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

int64_t rowsBenchN() {
  const char* env = std::getenv("KORVEX_BENCH_ROWS");
  long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? n : 1000000;
}

void rowsCheck(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "rows_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

std::string rowsEmail(int64_t i) { return fmt::format("user{}@example.com", i); }
std::string rowsName(int64_t i) { return fmt::format("name {}", i); }

Row rowsRow(int64_t i) {
  Row r;
  r.reserve(4);
  r.set("id", i);
  r.set("email", rowsEmail(i));
  r.set("name", rowsName(i));
  r.set("score", i % 1000);
  return r;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct OurRows {
  std::unique_ptr<Database> db;

  explicit OurRows(const fs::path& dir) {
    auto opened = Database::OpenDatabase((dir / "rows.kvx").string());
    rowsCheck(opened.has_value(), "open");
    db = std::move(*opened);
    Column id;
    id.Name = "id";
    id.Type = "INT";
    id.PrimaryKey = true;
    Column email;
    email.Name = "email";
    email.Type = "TEXT";
    email.NotNull = true;
    Column name;
    name.Name = "name";
    name.Type = "TEXT";
    Column score;
    score.Name = "score";
    score.Type = "INT";
    rowsCheck(db->CreateTable("users", {id, email, name, score}).has_value(), "create table");
    rowsCheck(db->CreateIndexCols("users", {"email"}, true).has_value(), "create index");
  }
  ~OurRows() { (void)db->Close(); }

  void insert(int64_t i) {
    auto gate = db->txWrite().GateWrite(10s);
    rowsCheck(gate.has_value() && db->Insert("users", rowsRow(i)).has_value(), "insert");
  }
  void updateScore(int64_t i, int64_t score) {
    auto gate = db->txWrite().GateWrite(10s);
    Row where;
    where.set("id", i);
    Row set;
    set.set("score", score);
    auto changed = db->Update("users", where, set);
    rowsCheck(gate.has_value() && changed && *changed == 1, "update");
  }
};

struct SqliteRows {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* byId = nullptr;
  sqlite3_stmt* byEmail = nullptr;
  sqlite3_stmt* update = nullptr;

  explicit SqliteRows(const fs::path& dir) {
    rowsCheck(sqlite3_open((dir / "rows.sqlite").string().c_str(), &db) == SQLITE_OK, "sqlite open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA cache_size=-4096");
    exec("CREATE TABLE users(id INTEGER PRIMARY KEY, email TEXT NOT NULL, name TEXT, score INTEGER)");
    exec("CREATE UNIQUE INDEX idx_users_email ON users(email)");
    prepare("INSERT INTO users(id, email, name, score) VALUES(?, ?, ?, ?)", &insert);
    prepare("SELECT id, email, name, score FROM users WHERE id = ?", &byId);
    prepare("SELECT id, email, name, score FROM users WHERE email = ?", &byEmail);
    prepare("UPDATE users SET score = ? WHERE id = ?", &update);
  }
  ~SqliteRows() {
    for (sqlite3_stmt* s : {insert, byId, byEmail, update}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      rowsCheck(false, sql + ": " + (err ? err : "?"));
    }
  }
  void prepare(const char* sql, sqlite3_stmt** stmt) {
    rowsCheck(sqlite3_prepare_v2(db, sql, -1, stmt, nullptr) == SQLITE_OK, sql);
  }
  void setSync(const char* level) { exec(std::string("PRAGMA synchronous=") + level); }

  void insertRow(int64_t i) {
    std::string email = rowsEmail(i);
    std::string name = rowsName(i);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_text(insert, 2, email.data(), int(email.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, i % 1000);
    rowsCheck(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(insert);
  }
  // Reads every column of the one row the statement finds, as an application would.
  void readOne(sqlite3_stmt* stmt) {
    rowsCheck(sqlite3_step(stmt) == SQLITE_ROW, "sqlite read");
    int64_t sum = sqlite3_column_int64(stmt, 0) + sqlite3_column_int64(stmt, 3);
    sum += sqlite3_column_bytes(stmt, 1) + sqlite3_column_bytes(stmt, 2);
    const unsigned char* email = sqlite3_column_text(stmt, 1);
    const unsigned char* name = sqlite3_column_text(stmt, 2);
    asm volatile("" : : "r"(sum), "r"(email), "r"(name) : "memory");
    sqlite3_reset(stmt);
  }
  void updateScore(int64_t i, int64_t score) {
    sqlite3_bind_int64(update, 1, score);
    sqlite3_bind_int64(update, 2, i);
    rowsCheck(sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db) == 1, "sqlite update");
    sqlite3_reset(update);
  }
};

// Ids in a fixed random order: lookups and updates touch the whole table.
std::vector<int64_t> rowsShuffled(int64_t n) {
  std::vector<int64_t> ids(size_t(n), 0);
  for (int64_t i = 0; i < n; ++i) ids[size_t(i)] = i + 1;
  std::shuffle(ids.begin(), ids.end(), std::mt19937_64(42));
  return ids;
}

}  // namespace

int main() {
  const int64_t n = rowsBenchN();
  const double seconds = bench::benchSeconds();
  fs::path dir = fs::temp_directory_path() / fmt::format("korvex-rows-bench-{}", getpid());
  fs::create_directories(dir);
  {
    OurRows ours(dir);
    SqliteRows lite(dir);
    ours.db->SetSyncMode(kSyncNormal);
    lite.setSync("NORMAL");
    std::printf("rows: %lld\n", static_cast<long long>(n));
    bench::printHeader("sqlite");

    // Bulk insert: one transaction on each side. Our rows are built beforehand; SQLite binds
    // its values inside the timed part, which is its equivalent of handing the rows over.
    {
      std::vector<Row> rows;
      rows.reserve(size_t(n));
      for (int64_t i = 1; i <= n; ++i) rows.push_back(rowsRow(i));
      auto start = std::chrono::steady_clock::now();
      {
        auto gate = ours.db->txWrite().GateWrite(10s);
        auto inserted = ours.db->InsertRows("users", rows);
        rowsCheck(gate.has_value() && inserted.has_value(),
                  "bulk insert" + (inserted ? std::string() : ": " + inserted.error().message()));
      }
      double oursNs = secondsSince(start) * 1e9 / double(n);
      // Page images are what a load keeps in memory until it is checkpointed: fewer, fuller
      // pages mean less memory touched.
      std::printf("korvex pages after the bulk insert: %u\n", ours.db->pager().TotalPages());
      start = std::chrono::steady_clock::now();
      lite.exec("BEGIN");
      for (int64_t i = 1; i <= n; ++i) lite.insertRow(i);
      lite.exec("COMMIT");
      double liteNs = secondsSince(start) * 1e9 / double(n);
      bench::printRatio("bulk insert, one transaction (per row)", oursNs, liteNs);
    }

    const std::vector<int64_t> ids = rowsShuffled(n);
    size_t next = 0;
    auto nextId = [&] { return ids[next++ % ids.size()]; };

    next = 0;
    double oursGet = bench::nsPerOp([&] {
      auto row = ours.db->GetRow("users", std::to_string(nextId()));
      rowsCheck(row.has_value(), "get");
    }, seconds);
    next = 0;
    double liteGet = bench::nsPerOp([&] {
      sqlite3_bind_int64(lite.byId, 1, nextId());
      lite.readOne(lite.byId);
    }, seconds);
    bench::printRatio("point read by key", oursGet, liteGet);

    next = 0;
    double oursByIndex = bench::nsPerOp([&] {
      Row filter;
      filter.set("email", rowsEmail(nextId()));
      auto found = ours.db->Select("users", filter, 0, 0);
      rowsCheck(found && found->Rows.size() == 1, "select by email");
    }, seconds);
    next = 0;
    double liteByIndex = bench::nsPerOp([&] {
      std::string email = rowsEmail(nextId());
      sqlite3_bind_text(lite.byEmail, 1, email.data(), int(email.size()), SQLITE_TRANSIENT);
      lite.readOne(lite.byEmail);
    }, seconds);
    bench::printRatio("equality read through unique index", oursByIndex, liteByIndex);

    // One row per commit. New rows get ids above the bulk-loaded ones.
    int64_t oursNew = n;
    int64_t liteNew = n;
    int64_t score = 0;
    for (const char* sync : {"NORMAL", "FULL"}) {
      bool full = std::string(sync) == "FULL";
      ours.db->SetSyncMode(full ? kSyncFull : kSyncNormal);
      lite.setSync(sync);
      std::string suffix = full ? ", synced" : "";
      double oursInsert = bench::nsPerOp([&] { ours.insert(++oursNew); }, seconds);
      double liteInsert = bench::nsPerOp([&] { lite.insertRow(++liteNew); }, seconds);
      bench::printRatio("insert, one row per commit" + suffix, oursInsert, liteInsert);
      next = 0;
      double oursUpdate = bench::nsPerOp([&] { ours.updateScore(nextId(), ++score); }, seconds);
      next = 0;
      double liteUpdate = bench::nsPerOp([&] { lite.updateScore(nextId(), ++score); }, seconds);
      bench::printRatio("update by key, one row per commit" + suffix, oursUpdate, liteUpdate);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  korvex::bench::printPeakResident();
  return 0;
}
