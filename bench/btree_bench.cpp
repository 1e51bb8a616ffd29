// B-tree inserts, point lookups and ordered walks beside SQLite doing the same on a table
// (key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID.
//
// Both sides work in memory: our tree runs on a pager with no log attached and is never flushed,
// so every page stays in the page cache; SQLite runs on an in-memory database. Keys are 16 bytes,
// values 100 bytes, stored on our side through the table-tree operations (leaf-value form).
//
// KORVEX_BTREE_BENCH_N sets the number of keys (default 1000000); with --benchmark_repetitions
// the ratios use the best repetition of each side. The ratios printed at the end
// are our CPU time over SQLite's for the same work (CPU time, because the machines these run on
// are shared): below 1 means we are faster.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "storage/btree.h"
#include "storage/pager.h"

namespace {

size_t benchN() {
  const char* env = std::getenv("KORVEX_BTREE_BENCH_N");
  long n = env != nullptr ? std::atol(env) : 0;
  return n > 0 ? size_t(n) : 1000000;
}

// Zero-padding to 16 digits makes every key exactly 16 bytes and makes byte order match numeric
// order. For example, key 7 is "0000000000000007" and sorts before key 10, so both stores hold the
// keys in index order.
std::string benchKey(size_t i) { return fmt::format("{:016}", i); }

// The 100 letters start at 'a' + i % 26 and cycle through the alphabet, so i = 27 begins "bcd".
// Each pair is therefore 16 + 100 = 116 bytes, the figure the walk checks multiply by benchN().
std::string benchValue(size_t i) {
  std::string v(100, '\0');
  for (size_t j = 0; j < v.size(); ++j) v[j] = char('a' + (i + j) % 26);
  return v;
}

// Any failed step ends the process with status 1, so no benchmark goes on timing a half-built
// structure.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "btree_bench: %s failed\n", what);
    std::exit(1);
  }
}

void sqliteExec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "btree_bench: %s: %s\n", sql, err);
    std::exit(1);
  }
}

// Our tree on a fresh page file of its own, removed when done.
struct OurTree {
  // The page file lives in the temp directory; the destructor deletes it.
  std::string path;
  std::unique_ptr<korvex::Pager> pager;
  std::unique_ptr<korvex::BTree> tree;

  OurTree() {
    // The pid plus a per-process counter give each instance its own file name, since oursInsert
    // creates a fresh tree on every iteration.
    static int serial = 0;
    path = (std::filesystem::temp_directory_path() /
            fmt::format("korvex-btree-bench-{}-{}.kvx", getpid(), serial++)).string();
    auto opened = korvex::Pager::Open(path);
    check(opened.has_value(), "open page file");
    pager = std::move(*opened);
    auto created = korvex::NewBTree(*pager);
    check(created.has_value(), "new tree");
    tree = std::move(*created);
  }
  // Teardown runs in reverse order of creation. The tree, made from the pager, goes first, then
  // the pager, and only then is the file removed.
  ~OurTree() {
    tree.reset();
    pager.reset();
    std::filesystem::remove(path);
  }
};

// One in-memory connection with a single WITHOUT ROWID table, plus two statements prepared once
// and reused by every put and lookup.
struct SqliteTable {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* lookup = nullptr;

  SqliteTable() {
    check(sqlite3_open(":memory:", &db) == SQLITE_OK, "sqlite open");
    sqliteExec(db, "CREATE TABLE kv (key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID");
    // OR REPLACE makes a duplicate key overwrite its row instead of failing the SQLITE_DONE check
    // in put.
    check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv (key, value) VALUES (?, ?)", -1, &insert, nullptr) == SQLITE_OK,
          "prepare insert");
    check(sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key = ?", -1, &lookup, nullptr) == SQLITE_OK,
          "prepare lookup");
  }
  // Both statements are finalized before the connection they belong to is closed.
  ~SqliteTable() {
    sqlite3_finalize(insert);
    sqlite3_finalize(lookup);
    sqlite3_close(db);
  }
  // SQLITE_STATIC tells SQLite not to copy the key and value. That holds here because the caller's
  // strings outlive the step. The reset afterwards lets the next put bind and step the same
  // statement again.
  void put(const std::string& key, const std::string& value) {
    sqlite3_bind_blob(insert, 1, key.data(), int(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, value.data(), int(value.size()), SQLITE_STATIC);
    check(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(insert);
  }
};

// Keys in insertion order: shuffled, or ascending.
std::vector<size_t> benchOrder(size_t n, bool shuffled) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // The fixed seed gives the same shuffled order on every run and for both sides, so our tree and
  // SQLite see identical insertion sequences.
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937_64(42));
  return order;
}

const std::vector<std::string>& benchKeys() {
  // Built once on first use and shared by every benchmark. benchN() is read at that moment.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k(benchN());
    for (size_t i = 0; i < k.size(); ++i) k[i] = benchKey(i);
    return k;
  }();
  return keys;
}

// The loaded structures the lookup and walk benchmarks share.
OurTree& loadedOurs() {
  // Loaded on the first call, in the same shuffled order as insert_random, and reused by every
  // lookup and walk. The call comes before each benchmark's timed loop begins, so loading is never
  // timed.
  static OurTree* ours = [] {
    auto* t = new OurTree();
    for (size_t i : benchOrder(benchN(), true)) check(t->tree->InsertLarge(benchKeys()[i], benchValue(i)).has_value(), "insert");
    return t;
  }();
  return *ours;
}

SqliteTable& loadedSqlite() {
  static SqliteTable* table = [] {
    auto* t = new SqliteTable();
    // The whole load runs in one transaction, as sqliteInsert does, rather than one implicit
    // transaction per row.
    sqliteExec(t->db, "BEGIN");
    for (size_t i : benchOrder(benchN(), true)) t->put(benchKeys()[i], benchValue(i));
    sqliteExec(t->db, "COMMIT");
    return t;
  }();
  return *table;
}

void oursInsert(benchmark::State& state, bool shuffled) {
  // Order and values are prepared outside the timed loop. values is indexed by key number, so
  // values[i] always pairs with keys[i] whatever the insertion order.
  const auto order = benchOrder(benchN(), shuffled);
  std::vector<std::string> values(order.size());
  for (size_t i = 0; i < values.size(); ++i) values[i] = benchValue(i);
  const auto& keys = benchKeys();
  for (auto _ : state) {
    // Creating the tree and file, and later destroying them, happen with timing paused. Only the
    // inserts are measured.
    state.PauseTiming();
    auto t = std::make_unique<OurTree>();
    state.ResumeTiming();
    for (size_t i : order) check(t->tree->InsertLarge(keys[i], values[i]).has_value(), "insert");
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  // Items per iteration are all N keys, so the reported rate is inserts per second.
  state.SetItemsProcessed(int64_t(state.iterations() * order.size()));
}

void sqliteInsert(benchmark::State& state, bool shuffled) {
  const auto order = benchOrder(benchN(), shuffled);
  std::vector<std::string> values(order.size());
  for (size_t i = 0; i < values.size(); ++i) values[i] = benchValue(i);
  const auto& keys = benchKeys();
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<SqliteTable>();
    state.ResumeTiming();
    // BEGIN and COMMIT fall inside the timed region, so SQLite's commit is part of its insert
    // time.
    sqliteExec(t->db, "BEGIN");
    for (size_t i : order) t->put(keys[i], values[i]);
    sqliteExec(t->db, "COMMIT");
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * order.size()));
}

void oursLookup(benchmark::State& state) {
  OurTree& t = loadedOurs();
  const auto& keys = benchKeys();
  // Both lookup benchmarks use seed 7 and the same modulo, so they query the same sequence of
  // keys. Every index below keys.size() was loaded, so each lookup hits.
  std::mt19937_64 rng(7);
  for (auto _ : state) {
    auto value = t.tree->GetLarge(keys[rng() % keys.size()]);
    // Keeps the compiler from dropping the lookup whose result is otherwise unused.
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void sqliteLookup(benchmark::State& state) {
  SqliteTable& t = loadedSqlite();
  const auto& keys = benchKeys();
  std::mt19937_64 rng(7);
  for (auto _ : state) {
    const std::string& key = keys[rng() % keys.size()];
    sqlite3_bind_blob(t.lookup, 1, key.data(), int(key.size()), SQLITE_STATIC);
    // Every key exists, so a step that yields no row exits the process.
    check(sqlite3_step(t.lookup) == SQLITE_ROW, "sqlite lookup");
    // The value is copied out before the reset, because the blob pointer SQLite returns is only
    // valid until the statement is stepped again or reset.
    std::string value(static_cast<const char*>(sqlite3_column_blob(t.lookup, 0)),
                      size_t(sqlite3_column_bytes(t.lookup, 0)));
    benchmark::DoNotOptimize(value);
    sqlite3_reset(t.lookup);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void oursWalk(benchmark::State& state, bool descending) {
  OurTree& t = loadedOurs();
  for (auto _ : state) {
    size_t bytes = 0;
    // The callback returns true so the scan continues; it sums key and value sizes to prove each
    // pair was delivered.
    auto fn = [&bytes](std::string_view k, std::string_view v) {
      bytes += k.size() + v.size();
      return true;
    };
    auto done = descending ? t.tree->ScanLargeDescBelow(std::nullopt, fn) : t.tree->ScanLarge(fn);
    // The walk must reach every pair. With the default 1000000 keys, bytes must equal 116 ×
    // 1000000 = 116000000, whichever direction was taken.
    check(done.has_value() && bytes == benchN() * 116, "walk");
  }
  state.SetItemsProcessed(int64_t(state.iterations() * benchN()));
}

void sqliteWalk(benchmark::State& state, bool descending) {
  SqliteTable& t = loadedSqlite();
  sqlite3_stmt* stmt = nullptr;
  const char* sql = descending ? "SELECT key, value FROM kv ORDER BY key DESC" : "SELECT key, value FROM kv ORDER BY key";
  // The statement is prepared once, outside the timed loop, and reset after each full pass so the
  // next iteration starts again from the first row.
  check(sqlite3_prepare_v2(t.db, sql, -1, &stmt, nullptr) == SQLITE_OK, "prepare walk");
  for (auto _ : state) {
    size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The blob calls come before the byte counts so each row's key and value are actually
      // fetched, matching the data our callback receives.
      sqlite3_column_blob(stmt, 0);
      sqlite3_column_blob(stmt, 1);
      bytes += size_t(sqlite3_column_bytes(stmt, 0)) + size_t(sqlite3_column_bytes(stmt, 1));
    }
    sqlite3_reset(stmt);
    check(bytes == benchN() * 116, "sqlite walk");
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(int64_t(state.iterations() * benchN()));
}

// Console output as usual, plus each run's time kept for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The best of the repetitions: on a shared machine the slower ones measure the neighbours.
    for (const Run& run : runs) {
      // Aggregate rows (mean, median and stddev when repetitions are on) and errored runs are
      // skipped, so only real repetitions compete for the minimum.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // Keyed by the registered name, such as "korvex/lookup", so all repetitions of one benchmark
      // share an entry, and the first one inserts its time.
      auto [it, added] = times_.emplace(run.run_name.function_name, run.GetAdjustedCPUTime());
      if (!added) it->second = std::min(it->second, run.GetAdjustedCPUTime());
    }
  }
  // Pairs "korvex/<op>" with "sqlite/<op>" and prints ours over theirs; 120 ns against 200 ns
  // prints 0.60. An operation lacking either side, for instance because a filter excluded it, is
  // left out.
  void printRatios(const std::vector<std::string>& ops) const {
    std::printf("\n%-24s %10s\n", "operation", "korvex/sqlite");
    for (const std::string& op : ops) {
      auto ours = times_.find("korvex/" + op);
      auto theirs = times_.find("sqlite/" + op);
      if (ours == times_.end() || theirs == times_.end()) continue;
      std::printf("%-24s %10.2f\n", op.c_str(), ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // This list fixes both the order of the ratio table and which names it looks for.
  const std::vector<std::string> ops = {"insert_random", "insert_ascending", "lookup", "walk_ascending",
                                        "walk_descending"};
  using benchmark::RegisterBenchmark;
  for (bool shuffled : {true, false}) {
    const char* name = shuffled ? "insert_random" : "insert_ascending";
    // Each insert iteration loads all N keys into a fresh structure, so one iteration per
    // repetition is enough. The three repetitions give the reporter a minimum to choose.
    RegisterBenchmark(fmt::format("korvex/{}", name).c_str(), oursInsert, shuffled)
        ->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
    RegisterBenchmark(fmt::format("sqlite/{}", name).c_str(), sqliteInsert, shuffled)
        ->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
  }
  // Lookups cost one key each, so the library picks the iteration count and reports nanoseconds.
  RegisterBenchmark("korvex/lookup", oursLookup)->Repetitions(3)->Unit(benchmark::kNanosecond);
  RegisterBenchmark("sqlite/lookup", sqliteLookup)->Repetitions(3)->Unit(benchmark::kNanosecond);
  for (bool descending : {false, true}) {
    const char* name = descending ? "walk_descending" : "walk_ascending";
    RegisterBenchmark(fmt::format("korvex/{}", name).c_str(), oursWalk, descending)
        ->Repetitions(3)->Unit(benchmark::kMillisecond);
    RegisterBenchmark(fmt::format("sqlite/{}", name).c_str(), sqliteWalk, descending)
        ->Repetitions(3)->Unit(benchmark::kMillisecond);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed only after every benchmark has run, because the table needs both sides of each
  // operation.
  reporter.printRatios(ops);
  benchmark::Shutdown();
  korvex::bench::printPeakResident();
  return 0;
}
