// Commit throughput and warm page reads of the page store, beside SQLite in WAL mode with the
// same synchronous level doing the equivalent work on 4000-byte rows.
#include <sqlite3.h>

#include <filesystem>
#include <random>

#include "bench/ratio.h"
#include "storage/pager.h"
#include "storage/wal.h"

namespace {

using namespace korvex;
namespace fs = std::filesystem;

// Number of pages (and SQLite rows) each side creates; every timed write or read picks an id from
// 1 to kPages at random.
constexpr int kPages = 2000;

struct OurStore {
  std::unique_ptr<Pager> pager;
  std::unique_ptr<Wal> wal;

  // Opens the page file and its log at the same path plus ".wal", replays any log into the pager,
  // empties the log and attaches it, then allocates all kPages pages in one committed transaction
  // so the timed loops only overwrite existing pages.
  OurStore(const fs::path& dir, SyncMode mode) {
    std::string path = (dir / "bench.kvx").string();
    pager = std::move(Pager::Open(path).value());
    wal = std::move(Wal::Open(path + ".wal").value());
    (void)wal->Recover(*pager);
    (void)wal->Reset();
    pager->AttachWal(wal.get());
    wal->SetSyncMode(mode);
    uint32_t tx = pager->BeginTx();
    for (int i = 0; i < kPages; ++i) (void)pager->AllocPage();
    (void)pager->CommitTx(tx);
  }
  ~OurStore() {
    (void)pager->Close();
    (void)wal->Close();
  }
  // Log growth is bounded as the database's checkpoints would bound it.
  void checkpointIfLarge() {
    // 64 << 20 is 64 MiB of log; flushing before the reset writes the pages out to the file before
    // the log that also holds them is emptied.
    if (wal->Size() > (64 << 20)) {
      (void)pager->Flush();
      (void)wal->Reset();
    }
  }
};

struct SqliteStore {
  sqlite3* db = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* select = nullptr;

  // Builds the same 2000 rows of 4000-byte blobs in one transaction; cache_size=-65536 asks SQLite
  // for a 64 MiB page cache. The update and select statements are prepared once and reused by
  // every timed call.
  SqliteStore(const fs::path& dir, const char* sync) {
    sqlite3_open((dir / "bench.sqlite").string().c_str(), &db);
    exec("PRAGMA journal_mode=WAL");
    exec((std::string("PRAGMA synchronous=") + sync).c_str());
    exec("PRAGMA cache_size=-65536");
    exec("CREATE TABLE IF NOT EXISTS pages(id INTEGER PRIMARY KEY, data BLOB)");
    exec("BEGIN");
    std::string blob(4000, 'x');
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO pages VALUES(?, ?)", -1, &ins, nullptr);
    for (int i = 1; i <= kPages; ++i) {
      sqlite3_bind_int(ins, 1, i);
      sqlite3_bind_blob(ins, 2, blob.data(), int(blob.size()), SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT");
    sqlite3_prepare_v2(db, "UPDATE pages SET data = ? WHERE id = ?", -1, &update, nullptr);
    sqlite3_prepare_v2(db, "SELECT data FROM pages WHERE id = ?", -1, &select, nullptr);
  }
  ~SqliteStore() {
    sqlite3_finalize(update);
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  // Errors are ignored here, unlike the other benches' exec.
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("korvex-pager-bench-" + std::to_string(::getpid()));
  double seconds = bench::benchSeconds();
  bench::printHeader("sqlite");
  std::mt19937 rng(42);
  std::string blob(4000, 'y');

  struct Mode { const char* name; SyncMode ours; const char* sqlite; };
  for (Mode mode : {Mode{"full", kSyncFull, "FULL"}, Mode{"normal", kSyncNormal, "NORMAL"}}) {
    for (int pagesPerCommit : {1, 10}) {
      // Each case starts from an empty directory, so neither engine sees the files of an earlier
      // case.
      fs::remove_all(dir);
      fs::create_directories(dir);
      double ours = 0;
      double theirs = 0;
      {
        OurStore store(dir, mode.ours);
        ours = bench::nsPerOp([&] {
          uint32_t tx = store.pager->BeginTx();
          for (int i = 0; i < pagesPerCommit; ++i) {
            // Duplicate page ids within one commit are possible, as on the SQLite side, since both
            // draw 1 + rng() % kPages.
            PageBuf page = newPageBuf();
            page->fill(uint8_t(i));
            (void)store.pager->WritePage(1 + rng() % kPages, page);
          }
          (void)store.pager->CommitTx(tx);
          // Checked inside the timed call, so the occasional flush and reset count in our time.
          store.checkpointIfLarge();
        }, seconds);
      }
      {
        SqliteStore store(dir, mode.sqlite);
        uint64_t counter = 0;
        theirs = bench::nsPerOp([&] {
          store.exec("BEGIN");
          for (int i = 0; i < pagesPerCommit; ++i) {
            // SQLite skips rewriting a cell whose bytes do not change: make every update real.
            ++counter;
            // Only the first 8 bytes change, e.g. counter 1 then 2, which is enough to make each
            // blob differ from the stored one.
            std::memcpy(blob.data(), &counter, sizeof counter);
            sqlite3_bind_blob(store.update, 1, blob.data(), int(blob.size()), SQLITE_STATIC);
            sqlite3_bind_int(store.update, 2, int(1 + rng() % kPages));
            sqlite3_step(store.update);
            sqlite3_reset(store.update);
          }
          store.exec("COMMIT");
        }, seconds);
      }
      bench::printRatio(fmt::format("commit {} page(s), sync {}", pagesPerCommit, mode.name), ours, theirs);
    }
  }

  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    OurStore ours(dir, kSyncNormal);
    SqliteStore theirs(dir, "NORMAL");
    // Reads every page once before timing, so the timed reads hit a warm cache.
    for (int i = 1; i <= kPages; ++i) (void)ours.pager->ReadPage(uint32_t(i));
    size_t sink = 0;
    // Adding the first byte to sink makes each read's result used.
    double a = bench::nsPerOp([&] { sink += (*ours.pager->ReadPage(1 + rng() % kPages).value())[0]; }, seconds);
    double b = bench::nsPerOp([&] {
      sqlite3_bind_int(theirs.select, 1, int(1 + rng() % kPages));
      sqlite3_step(theirs.select);
      sink += size_t(sqlite3_column_bytes(theirs.select, 0));
      sqlite3_reset(theirs.select);
    }, seconds);
    bench::printRatio("random page read, warm cache", a, b);
    // sink is read here so that the reads feeding it stay in the program.
    if (sink == 42) std::puts("");
  }
  fs::remove_all(dir);
  korvex::bench::printPeakResident();
  return 0;
}
