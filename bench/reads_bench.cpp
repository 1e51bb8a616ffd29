// The engine's reads beside SQLite on the same data with the same indexes, in one run, printed as
// ratios (ours/SQLite; below 1 means we are faster):
//   - full scan with an equality filter on a column without an index;
//   - substring search over the text columns (count of all matches plus a page of 50);
//   - top 10 by a column without an index;
//   - range on an indexed column with ORDER BY that column LIMIT 20;
//   - equality on an indexed column that lists ~200 rows spread over the whole table;
//   - keyset page of 100 rows after a cursor key;
//   - vector search: the 10 stored vectors most similar to a query (cosine, single precision).
//
// Data: items(id, name, category, price, qty, note) with an index on price, groups(id, grp, val,
// name) with an index on grp (each of N/200 groups on random rows), and an embeddings
// table of vectors of 384 dimensions in the same base64 text on both sides. SQLite has no vector
// search, so its side reads every stored vector and decodes and scores it as an application
// would (with the same decoder and score); ours is SearchSimilar with its decoded-vector cache.
// Both files live in the temporary folder and are read warm. SQLite runs with WAL and its
// default page cache unless KORVEX_READS_BENCH_SQLITE_CACHE_KB sets one.
//
// Sizes: KORVEX_READS_BENCH_N rows (default 100000) and KORVEX_READS_BENCH_VECTORS vectors
// (default 100000); KORVEX_BENCH_SECONDS per case and side (default 1); KORVEX_READS_BENCH_ONLY
// runs only the cases whose name contains that text.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/ratio.h"
#include "engine/database.h"
#include "engine/embeddings.h"

namespace {

using korvex::Database;
using korvex::Row;
using korvex::Value;
namespace fs = std::filesystem;

constexpr size_t kDims = 384;
constexpr int kCategories = 50;

size_t envSize(const char* name, size_t fallback) {
  const char* env = std::getenv(name);
  long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? size_t(n) : fallback;
}

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "reads_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

template <class R>
void checkResult(const R& r, const char* what) {
  if (!r) check(false, std::string(what) + ": " + r.error().message());
}

// ---- the data ----

struct Item {
  int64_t id;
  std::string name, category;
  double price;
  int64_t qty;
  std::string note;
};

Item makeItem(int64_t i) {
  static const char* words[] = {"red", "green", "blue", "small", "large", "heavy", "light", "old", "new", "plain"};
  Item it;
  it.id = i;
  it.name = fmt::format("Item {}", i);
  it.category = fmt::format("cat{}", i % kCategories);
  it.price = double((i * 7919) % 100000) / 100.0;  // 0 .. 999.99
  it.qty = (i * 104729) % 1000003;
  it.note = fmt::format("{} {} {} thing", words[i % 10], words[(i / 10) % 10], words[(i / 100) % 10]);
  if (i % 97 == 0) it.note += " with a NeedLe inside";
  return it;
}

std::vector<float> makeVector(std::mt19937& rng) {
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(kDims);
  for (float& x : v) x = dist(rng);
  return v;
}

// ---- SQLite side ----

struct Sqlite {
  sqlite3* db = nullptr;
  explicit Sqlite(const fs::path& file) {
    check(sqlite3_open(file.string().c_str(), &db) == SQLITE_OK, "sqlite open");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=OFF");
    if (size_t kb = envSize("KORVEX_READS_BENCH_SQLITE_CACHE_KB", 0); kb > 0) {
      exec(fmt::format("PRAGMA cache_size=-{}", kb).c_str());
    }
  }
  ~Sqlite() { sqlite3_close(db); }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) check(false, fmt::format("{}: {}", sql, err));
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK, sql);
    return stmt;
  }
};

std::string columnText(sqlite3_stmt* stmt, int c) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
  return p ? std::string(p, size_t(sqlite3_column_bytes(stmt, c))) : std::string();
}

// A row of items read the way an application keeps it.
Item readItem(sqlite3_stmt* stmt) {
  return Item{sqlite3_column_int64(stmt, 0), columnText(stmt, 1), columnText(stmt, 2), sqlite3_column_double(stmt, 3),
              sqlite3_column_int64(stmt, 4), columnText(stmt, 5)};
}

std::vector<Item> readItems(sqlite3_stmt* stmt) {
  std::vector<Item> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) rows.push_back(readItem(stmt));
  sqlite3_reset(stmt);
  return rows;
}

// The same score as the engine's: single precision, sums in element order.
float cosine(const std::vector<float>& q, float qNorm, const std::vector<float>& v) {
  float dot = 0, sq = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    dot += q[i] * v[i];
    sq += v[i] * v[i];
  }
  float n = std::sqrt(sq);
  return n == 0 ? 0 : dot / (n * qNorm);
}

}  // namespace

int main() {
  const size_t n = envSize("KORVEX_READS_BENCH_N", 100000);
  const size_t nVectors = envSize("KORVEX_READS_BENCH_VECTORS", 100000);
  const double seconds = korvex::bench::benchSeconds();
  fs::path dir = fs::temp_directory_path() / fmt::format("korvex-reads-bench-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);

  auto opened = Database::OpenDatabase((dir / "ours.kvx").string());
  checkResult(opened, "open");
  std::unique_ptr<Database> ours = std::move(*opened);
  ours->SetSyncMode(korvex::kSyncOff);
  Sqlite lite(dir / "theirs.sqlite");

  // ---- load ----
  std::fprintf(stderr, "loading %zu rows and %zu vectors of %zu dimensions...\n", n, nVectors, kDims);
  auto column = [](const char* name, const char* type, bool key = false) {
    korvex::Column c;
    c.Name = name;
    c.Type = type;
    c.PrimaryKey = key;
    return c;
  };
  checkResult(ours->CreateTable("items", {column("id", "INT", true), column("name", "TEXT"),
                                          column("category", "TEXT"), column("price", "FLOAT"),
                                          column("qty", "INT"), column("note", "TEXT")}),
              "create items");
  checkResult(ours->CreateIndex("items", "price", false), "create index");
  lite.exec("CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, category TEXT, price REAL, qty INTEGER, note TEXT)");
  lite.exec("CREATE INDEX items_price ON items(price)");
  {
    sqlite3_stmt* ins = lite.prepare("INSERT INTO items VALUES(?, ?, ?, ?, ?, ?)");
    lite.exec("BEGIN");
    std::vector<Row> batch;
    for (size_t i = 1; i <= n; ++i) {
      Item it = makeItem(int64_t(i));
      Row row;
      row.append("id", Value(it.id));
      row.append("name", Value(it.name));
      row.append("category", Value(it.category));
      row.append("price", Value(it.price));
      row.append("qty", Value(it.qty));
      row.append("note", Value(it.note));
      batch.push_back(std::move(row));
      if (batch.size() == 5000 || i == n) {
        checkResult(ours->InsertBatch("items", batch), "insert items");
        batch.clear();
      }
      sqlite3_bind_int64(ins, 1, it.id);
      sqlite3_bind_text(ins, 2, it.name.data(), int(it.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, it.category.data(), int(it.category.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 4, it.price);
      sqlite3_bind_int64(ins, 5, it.qty);
      sqlite3_bind_text(ins, 6, it.note.data(), int(it.note.size()), SQLITE_TRANSIENT);
      check(sqlite3_step(ins) == SQLITE_DONE, "sqlite insert item");
      sqlite3_reset(ins);
    }
    lite.exec("COMMIT");
    sqlite3_finalize(ins);
  }
  const int64_t nGroups = int64_t(std::max<size_t>(n / 200, 1));
  checkResult(ours->CreateTable("groups", {column("id", "INT", true), column("grp", "INT"), column("val", "FLOAT"),
                                           column("name", "TEXT")}),
              "create groups");
  checkResult(ours->CreateIndex("groups", "grp", false), "create groups index");
  lite.exec("CREATE TABLE groups(id INTEGER PRIMARY KEY, grp INTEGER, val REAL, name TEXT)");
  lite.exec("CREATE INDEX groups_grp ON groups(grp)");
  {
    std::mt19937 pick(7);
    sqlite3_stmt* ins = lite.prepare("INSERT INTO groups VALUES(?, ?, ?, ?)");
    lite.exec("BEGIN");
    std::vector<Row> batch;
    for (size_t i = 1; i <= n; ++i) {
      const int64_t grp = int64_t(pick() % uint64_t(nGroups));
      const double val = double(pick() % 1000000) / 1000000.0;
      const std::string name = fmt::format("name-{}", i);
      Row row;
      row.append("id", Value(int64_t(i)));
      row.append("grp", Value(grp));
      row.append("val", Value(val));
      row.append("name", Value(name));
      batch.push_back(std::move(row));
      if (batch.size() == 5000 || i == n) {
        checkResult(ours->InsertBatch("groups", batch), "insert groups");
        batch.clear();
      }
      sqlite3_bind_int64(ins, 1, int64_t(i));
      sqlite3_bind_int64(ins, 2, grp);
      sqlite3_bind_double(ins, 3, val);
      sqlite3_bind_text(ins, 4, name.data(), int(name.size()), SQLITE_TRANSIENT);
      check(sqlite3_step(ins) == SQLITE_DONE, "sqlite insert group row");
      sqlite3_reset(ins);
    }
    lite.exec("COMMIT");
    sqlite3_finalize(ins);
  }
  checkResult(ours->EnsureEmbeddingsTable(), "embeddings table");
  lite.exec("CREATE TABLE embeddings(id INTEGER PRIMARY KEY, src_table TEXT NOT NULL, src_pk TEXT NOT NULL, "
            "model TEXT NOT NULL, vector TEXT NOT NULL, dims INTEGER NOT NULL)");
  std::mt19937 rng(42);
  {
    sqlite3_stmt* ins = lite.prepare("INSERT INTO embeddings(src_table, src_pk, model, vector, dims) VALUES(?, ?, ?, ?, ?)");
    lite.exec("BEGIN");
    std::vector<Row> batch;
    for (size_t i = 1; i <= nVectors; ++i) {
      std::string pk = std::to_string(i);
      std::string text = korvex::EncodeVector(makeVector(rng));
      Row row;
      row.append("src_table", Value("items"));
      row.append("src_pk", Value(pk));
      row.append("model", Value("mini"));
      row.append("vector", Value(text));
      row.append("dims", Value(int64_t(kDims)));
      batch.push_back(std::move(row));
      if (batch.size() == 2000 || i == nVectors) {
        checkResult(ours->InsertBatch(korvex::kEmbeddingsTable, batch), "insert vectors");
        batch.clear();
      }
      sqlite3_bind_text(ins, 1, "items", 5, SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, pk.data(), int(pk.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, "mini", 4, SQLITE_STATIC);
      sqlite3_bind_text(ins, 4, text.data(), int(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(ins, 5, int64_t(kDims));
      check(sqlite3_step(ins) == SQLITE_DONE, "sqlite insert vector");
      sqlite3_reset(ins);
    }
    lite.exec("COMMIT");
    sqlite3_finalize(ins);
  }
  checkResult(ours->Checkpoint(), "checkpoint");
  lite.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const std::vector<float> query = makeVector(rng);

  // ---- the cases ----
  size_t sink = 0;
  sqlite3_stmt* eqStmt = lite.prepare("SELECT * FROM items WHERE category = 'cat7'");
  sqlite3_stmt* searchStmt =
      lite.prepare("SELECT * FROM items WHERE name LIKE ?1 OR category LIKE ?1 OR note LIKE ?1");
  sqlite3_bind_text(searchStmt, 1, "%needle%", -1, SQLITE_STATIC);
  sqlite3_stmt* topStmt = lite.prepare("SELECT * FROM items ORDER BY qty DESC LIMIT 10");
  sqlite3_stmt* rangeStmt =
      lite.prepare("SELECT * FROM items WHERE price >= 500 AND price < 600 ORDER BY price LIMIT 20");
  sqlite3_stmt* pageStmt = lite.prepare("SELECT * FROM items WHERE id > ? ORDER BY id LIMIT 100");
  const int64_t cursor = int64_t(n / 2);
  sqlite3_bind_int64(pageStmt, 1, cursor);
  sqlite3_stmt* vecStmt = lite.prepare("SELECT src_table, src_pk, model, vector FROM embeddings");
  sqlite3_stmt* groupStmt = lite.prepare("SELECT * FROM groups WHERE grp = ?");
  // Each call asks for the next group, so that its rows are not the ones the last call read.
  int64_t oursGroup = 0, theirGroup = 0;

  struct Case {
    std::string name;
    std::function<size_t()> ours;
    std::function<size_t()> theirs;  // both return the number of rows (or hits) produced
  };
  Row eqFilter;
  eqFilter.append("category", Value("cat7"));
  const std::vector<Case> all = {
      {"full scan, equality filter",
       [&] {
         auto r = ours->Select("items", eqFilter, 0, 0);
         checkResult(r, "select");
         return r->Rows.size();
       },
       [&] { return readItems(eqStmt).size(); }},
      {"substring search (total + page of 50)",
       [&] {
         auto r = ours->SelectAll("items", "needle", "", 50, "", 0);
         checkResult(r, "search");
         return size_t(r->Total) * 1000 + r->Rows.size();
       },
       [&] {
         size_t total = 0;
         std::vector<Item> page;
         while (sqlite3_step(searchStmt) == SQLITE_ROW) {
           if (total++ < 50) page.push_back(readItem(searchStmt));
         }
         sqlite3_reset(searchStmt);
         return total * 1000 + page.size();
       }},
      {"top 10 by a column without index",
       [&] {
         auto r = ours->SelectViewTopK(nullptr, "items", Row(), "qty", true, 10);
         checkResult(r, "top-k");
         check(r->Ok, "top-k served");
         return r->Rows.size();
       },
       [&] { return readItems(topStmt).size(); }},
      {"index range, ORDER BY LIMIT 20",
       [&] {
         auto r = ours->SelectByIndexOrdered("items", "price", Row(), Database::IndexBound{"500", true},
                                             Database::IndexBound{"600", false}, false, 20, 0);
         checkResult(r, "ordered");
         check(r->Ok, "ordered served");
         return r->Rows.size();
       },
       [&] { return readItems(rangeStmt).size(); }},
      {"index equality, ~200 rows",
       [&] {
         Row filter;
         filter.append("grp", Value(oursGroup++ % nGroups));
         auto r = ours->Select("groups", filter, 0, 0);
         checkResult(r, "index equality");
         return r->Rows.size();
       },
       [&] {
         sqlite3_bind_int64(groupStmt, 1, theirGroup++ % nGroups);
         size_t rows = 0;
         while (sqlite3_step(groupStmt) == SQLITE_ROW) {
           // Read as an application keeps a row, like the other cases.
           struct {
             int64_t id, grp;
             double val;
             std::string name;
           } row{sqlite3_column_int64(groupStmt, 0), sqlite3_column_int64(groupStmt, 1),
                 sqlite3_column_double(groupStmt, 2), columnText(groupStmt, 3)};
           rows += row.name.empty() ? 0 : 1;
         }
         sqlite3_reset(groupStmt);
         return rows;
       }},
      {"keyset page of 100",
       [&] {
         auto r = ours->SelectAllPageCursor(nullptr, "items", std::to_string(cursor), "", false, 100);
         checkResult(r, "keyset");
         check(r->Ok, "keyset served");
         return r->Rows.size();
       },
       [&] { return readItems(pageStmt).size(); }},
      {fmt::format("vector search, {} x {} dims, top 10", nVectors, kDims),
       [&] {
         auto r = ours->SearchSimilar(query, "", "", 10);
         checkResult(r, "search similar");
         return r->size();
       },
       [&] {
         float qNorm = 0;
         for (float x : query) qNorm += x * x;
         qNorm = std::sqrt(qNorm);
         struct Hit {
           std::string table, pk, model;
           float score;
         };
         std::vector<Hit> top;
         while (sqlite3_step(vecStmt) == SQLITE_ROW) {
           auto vec = korvex::DecodeVector(columnText(vecStmt, 3));
           if (!vec || vec->size() != query.size()) continue;
           float score = cosine(query, qNorm, *vec);
           if (top.size() == 10 && score <= top.back().score) continue;
           Hit hit{columnText(vecStmt, 0), columnText(vecStmt, 1), columnText(vecStmt, 2), score};
           auto at = std::find_if(top.begin(), top.end(), [&](const Hit& h) { return score > h.score; });
           top.insert(at, std::move(hit));
           if (top.size() > 10) top.pop_back();
         }
         sqlite3_reset(vecStmt);
         return top.size();
       }},
  };

  korvex::bench::printHeader("sqlite");
  const char* only = std::getenv("KORVEX_READS_BENCH_ONLY");
  for (const Case& c : all) {
    if (only != nullptr && c.name.find(only) == std::string::npos) continue;
    size_t a = c.ours();
    size_t b = c.theirs();
    check(a == b, fmt::format("{}: ours gave {}, sqlite {}", c.name, a, b));
    // The machine is shared: alternate the sides and keep each one's best round.
    double mine = 1e300, theirs = 1e300;
    for (int round = 0; round < 3; ++round) {
      theirs = std::min(theirs, korvex::bench::nsPerOp([&] { sink += c.theirs(); }, seconds));
      mine = std::min(mine, korvex::bench::nsPerOp([&] { sink += c.ours(); }, seconds));
    }
    korvex::bench::printRatio(c.name, mine, theirs);
  }

  for (sqlite3_stmt* s : {eqStmt, searchStmt, topStmt, rangeStmt, pageStmt, vecStmt, groupStmt}) sqlite3_finalize(s);
  (void)ours->Close();
  if (sink == 42) std::puts("");
  fs::remove_all(dir);
  korvex::bench::printPeakResident();
  return 0;
}
