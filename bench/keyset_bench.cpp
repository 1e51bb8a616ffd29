// Paging through a table as the explorer's /api/table does, beside SQLite on the same rows,
// printed as ratios (ours/SQLite; below 1 means we are faster):
//   - one keyset page of 50 rows after a random cursor;
//   - a walk through the whole table in keyset pages of 1000 rows (per row);
//   - the last page by the tail flag;
//   - an offset page of 50 rows half-way through the table, the read keyset pages avoid.
//
// Table: items(id INT primary key, name TEXT, score INT); SQLite gets `id INTEGER PRIMARY KEY`
// and reads its pages with `WHERE id > ? ORDER BY id LIMIT ?` (its best form). Our pages follow
// the order of key texts, SQLite's the integer order: both are one seek and a run along the tree.
// Every column of every row is read on both sides.
//
// N comes from KORVEX_BENCH_ROWS (default 1000000); KORVEX_BENCH_SECONDS sets the time per case
// and side of the repeated cases (default 1).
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

int64_t keysetRows() {
  const char* env = std::getenv("KORVEX_BENCH_ROWS");
  long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? n : 1000000;
}

void keysetCheck(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "keyset_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

double keysetSecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Touches every value of a page so that nothing is left unread.
int64_t consume(const std::vector<Row>& rows) {
  int64_t sum = 0;
  for (const Row& r : rows) {
    for (const Row::Entry& e : r) sum += e.value.kind() == ValueKind::Text ? int64_t(e.value.text().size()) : 1;
  }
  asm volatile("" : : "r"(sum) : "memory");
  return sum;
}

struct OurTable {
  std::unique_ptr<Database> db;

  OurTable(const fs::path& dir, int64_t n) {
    auto opened = Database::OpenDatabase((dir / "keyset.kvx").string());
    keysetCheck(opened.has_value(), "open");
    db = std::move(*opened);
    db->SetSyncMode(kSyncNormal);
    Column id, name, score;
    id.Name = "id", id.Type = "INT", id.PrimaryKey = true;
    name.Name = "name", name.Type = "TEXT";
    score.Name = "score", score.Type = "INT";
    keysetCheck(db->CreateTable("items", {id, name, score}).has_value(), "create table");
    std::vector<Row> rows;
    rows.reserve(size_t(n));
    for (int64_t i = 1; i <= n; ++i) {
      Row r;
      r.set("id", i);
      r.set("name", fmt::format("item number {}", i));
      r.set("score", i % 1000);
      rows.push_back(std::move(r));
    }
    auto gate = db->txWrite().GateWrite(10s);
    keysetCheck(gate.has_value() && db->InsertBatch("items", rows).has_value(), "insert");
  }
  ~OurTable() { (void)db->Close(); }

  Database::CursorPage page(const std::string& after, bool tail, int64_t limit) {
    auto got = db->SelectAllPageCursor(nullptr, "items", after, "", tail, limit);
    keysetCheck(got.has_value() && got->Ok, "keyset page");
    consume(got->Rows);
    return std::move(*got);
  }
};

struct SqliteTable {
  sqlite3* db = nullptr;
  sqlite3_stmt* after = nullptr;
  sqlite3_stmt* tail = nullptr;
  sqlite3_stmt* offset = nullptr;

  SqliteTable(const fs::path& dir, int64_t n) {
    keysetCheck(sqlite3_open((dir / "keyset.sqlite").string().c_str(), &db) == SQLITE_OK, "sqlite open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA cache_size=-4096");
    exec("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, score INTEGER)");
    sqlite3_stmt* insert = nullptr;
    prepare("INSERT INTO items(id, name, score) VALUES(?, ?, ?)", &insert);
    exec("BEGIN");
    for (int64_t i = 1; i <= n; ++i) {
      const std::string name = fmt::format("item number {}", i);
      sqlite3_bind_int64(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, i % 1000);
      keysetCheck(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
      sqlite3_reset(insert);
    }
    exec("COMMIT");
    sqlite3_finalize(insert);
    prepare("SELECT id, name, score FROM items WHERE id > ? ORDER BY id LIMIT ?", &after);
    prepare("SELECT id, name, score FROM (SELECT id, name, score FROM items ORDER BY id DESC LIMIT ?) ORDER BY id",
            &tail);
    prepare("SELECT id, name, score FROM items ORDER BY id LIMIT ? OFFSET ?", &offset);
  }
  ~SqliteTable() {
    for (sqlite3_stmt* s : {after, tail, offset}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) keysetCheck(false, sql + ": " + (err ? err : "?"));
  }
  void prepare(const char* sql, sqlite3_stmt** stmt) {
    keysetCheck(sqlite3_prepare_v2(db, sql, -1, stmt, nullptr) == SQLITE_OK, sql);
  }
  // Reads every column of every row; returns the row count and the last id.
  std::pair<int64_t, int64_t> run(sqlite3_stmt* stmt) {
    int64_t rows = 0, last = 0, sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      last = sqlite3_column_int64(stmt, 0);
      const unsigned char* name = sqlite3_column_text(stmt, 1);
      sum += sqlite3_column_bytes(stmt, 1) + sqlite3_column_int64(stmt, 2);
      asm volatile("" : : "r"(name) : "memory");
      ++rows;
    }
    asm volatile("" : : "r"(sum) : "memory");
    sqlite3_reset(stmt);
    return {rows, last};
  }
};

}  // namespace

int main() {
  const int64_t n = keysetRows();
  const double seconds = bench::benchSeconds();
  fs::path dir = fs::temp_directory_path() / fmt::format("korvex-keyset-bench-{}", getpid());
  fs::create_directories(dir);
  {
    OurTable ours(dir, n);
    SqliteTable lite(dir, n);
    std::printf("rows: %lld\n", static_cast<long long>(n));
    bench::printHeader("sqlite");

    std::vector<int64_t> cursors(4096);
    std::mt19937_64 rng(42);
    for (int64_t& c : cursors) c = int64_t(rng() % uint64_t(n)) + 1;
    size_t next = 0;
    const double oursPage = bench::nsPerOp([&] { ours.page(std::to_string(cursors[next++ % cursors.size()]), false, 50); }, seconds);
    next = 0;
    const double litePage = bench::nsPerOp([&] {
      sqlite3_bind_int64(lite.after, 1, cursors[next++ % cursors.size()]);
      sqlite3_bind_int64(lite.after, 2, 50);
      lite.run(lite.after);
    }, seconds);
    bench::printRatio("keyset page of 50 after a random cursor", oursPage, litePage);

    auto start = std::chrono::steady_clock::now();
    int64_t seen = 0;
    {
      // The first page is an offset page, as the explorer's is; the rest follow its last key.
      auto first = ours.db->SelectAll("items", "", "", 1000, "", 0);
      keysetCheck(first.has_value() && !first->Rows.empty(), "first page");
      consume(first->Rows);
      seen += int64_t(first->Rows.size());
      for (std::string cursor = defaultText(*first->Rows.back().get("id"));;) {
        Database::CursorPage page = ours.page(cursor, false, 1000);
        if (page.Rows.empty()) break;
        seen += int64_t(page.Rows.size());
        cursor = page.LastKey;
      }
    }
    const double oursWalk = keysetSecondsSince(start) * 1e9 / double(n);
    keysetCheck(seen == n, "walk saw every row");
    start = std::chrono::steady_clock::now();
    seen = 0;
    for (int64_t last = 0;;) {
      sqlite3_bind_int64(lite.after, 1, last);
      sqlite3_bind_int64(lite.after, 2, 1000);
      auto [rows, lastId] = lite.run(lite.after);
      if (rows == 0) break;
      seen += rows;
      last = lastId;
    }
    const double liteWalk = keysetSecondsSince(start) * 1e9 / double(n);
    keysetCheck(seen == n, "sqlite walk saw every row");
    bench::printRatio("walk of every row in pages of 1000 (per row)", oursWalk, liteWalk);

    const double oursTail = bench::nsPerOp([&] { ours.page("", true, 50); }, seconds);
    const double liteTail = bench::nsPerOp([&] {
      sqlite3_bind_int64(lite.tail, 1, 50);
      lite.run(lite.tail);
    }, seconds);
    bench::printRatio("last page of 50 (tail)", oursTail, liteTail);

    const double oursOffset = bench::nsPerOp([&] {
      auto got = ours.db->SelectAll("items", "", "", 50, "", n / 2);
      keysetCheck(got.has_value(), "offset page");
      consume(got->Rows);
    }, seconds);
    const double liteOffset = bench::nsPerOp([&] {
      sqlite3_bind_int64(lite.offset, 1, 50);
      sqlite3_bind_int64(lite.offset, 2, n / 2);
      lite.run(lite.offset);
    }, seconds);
    bench::printRatio("offset page of 50 half-way through", oursOffset, liteOffset);
    std::printf("offset page / keyset page (ours): %.0f\n", oursOffset / oursPage);
  }
  fs::remove_all(dir);
  korvex::bench::printPeakResident();
  return 0;
}
