// Row images of a six-column table (int, text, float, bool, text, null): decoding and encoding a
// million of them, beside SQLite reading the same million rows with sqlite3_column_* in a full
// scan (SELECT * FROM t, warm cache). Times are per row; SQLite's scan is the reference for both.
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/ratio.h"
#include "engine/row.h"
#include "engine/row_codec.h"
#include "engine/schema.h"

namespace {

using namespace korvex;
namespace fs = std::filesystem;

constexpr int kRows = 1000000;

TableSchema benchSchema() {
  TableSchema s;
  s.Name = "t";
  const char* names[] = {"id", "name", "score", "active", "note", "missing"};
  const char* types[] = {"INT", "TEXT", "FLOAT", "BOOL", "TEXT", "TEXT"};
  for (int i = 0; i < 6; ++i) {
    Column c;
    c.Name = names[i];
    c.Type = types[i];
    c.PrimaryKey = i == 0;
    s.Columns.push_back(c);
  }
  return s;
}

std::string benchName(int i) { return fmt::format("user_{}", i); }
std::string benchNote(int i) { return fmt::format("note for row {} with \"quotes\" & more", i); }
double benchScore(int i) { return i * 0.5 + 0.125; }

// Rows as an insert would hand them to the encoder.
Row benchRow(int i) {
  Row r;
  r.set("id", int64_t{i});
  r.set("name", benchName(i));
  r.set("score", benchScore(i));
  r.set("active", i % 2 == 0);
  r.set("note", benchNote(i));
  r.set("missing", Value());
  return r;
}

struct SqliteTable {
  sqlite3* db = nullptr;
  sqlite3_stmt* scan = nullptr;

  explicit SqliteTable(const fs::path& file) {
    sqlite3_open(file.string().c_str(), &db);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA cache_size=-262144");
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL, active INTEGER, note TEXT, missing TEXT)");
    exec("BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?, NULL)", -1, &ins, nullptr);
    for (int i = 0; i < kRows; ++i) {
      std::string name = benchName(i);
      std::string note = benchNote(i);
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_bind_text(ins, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 3, benchScore(i));
      sqlite3_bind_int(ins, 4, i % 2 == 0);
      sqlite3_bind_text(ins, 5, note.data(), int(note.size()), SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT");
    sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &scan, nullptr);
  }
  ~SqliteTable() {
    sqlite3_finalize(scan);
    sqlite3_close(db);
  }
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

  // One full scan reading every column with the accessor of its stored type.
  size_t fullScan() {
    size_t sink = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      for (int c = 0; c < 6; ++c) {
        switch (sqlite3_column_type(scan, c)) {
          case SQLITE_INTEGER: sink += size_t(sqlite3_column_int64(scan, c)); break;
          case SQLITE_FLOAT: sink += size_t(sqlite3_column_double(scan, c)); break;
          case SQLITE_TEXT:
            sink += size_t(sqlite3_column_bytes(scan, c)) + *sqlite3_column_text(scan, c);
            break;
          default: ++sink; break;
        }
      }
    }
    sqlite3_reset(scan);
    return sink;
  }
};

}  // namespace

int main() {
  fs::path dir = fs::temp_directory_path() / ("korvex-row-codec-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  double seconds = bench::benchSeconds();
  const TableSchema schema = benchSchema();

  // The images, one after another in one buffer as leaf pages would hold them.
  std::string images;
  std::vector<std::pair<size_t, size_t>> spans;
  spans.reserve(kRows);
  std::vector<Row> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    rows.push_back(benchRow(i));
    size_t start = images.size();
    if (!appendRowImage(images, schema.Columns, rows.back())) return 1;
    spans.emplace_back(start, images.size() - start);
  }
  std::printf("sample image: %.*s\n", int(spans[7].second), images.data() + spans[7].first);

  size_t sink = 0;
  SqliteTable table(dir / "bench.sqlite");
  sink += table.fullScan();  // warm the cache

  struct Case {
    const char* name;
    std::function<void()> pass;  // one pass over every row
  };
  const Case cases[] = {
      {"decodeRow, new row per image", [&] {
         for (const auto& [start, len] : spans) {
           auto row = decodeRow(std::string_view(images.data() + start, len), schema);
           sink += row->size();
         }
       }},
      {"decodeRowInto, one reused row", [&] {
         Row row;
         for (const auto& [start, len] : spans) {
           (void)decodeRowInto(std::string_view(images.data() + start, len), schema.Columns, row);
           sink += row.size();
         }
       }},
      {"appendRowImage", [&] {
         std::string out;
         for (const Row& row : rows) {
           out.clear();
           (void)appendRowImage(out, schema.Columns, row);
           sink += out.size();
         }
       }},
  };
  // The machine is shared: alternate the two sides and keep each one's best round.
  bench::printHeader("sqlite scan");
  for (const auto& c : cases) {
    double ours = 1e300, theirs = 1e300;
    for (int round = 0; round < 3; ++round) {
      theirs = std::min(theirs, bench::nsPerOp([&] { sink += table.fullScan(); }, seconds) / kRows);
      ours = std::min(ours, bench::nsPerOp(c.pass, seconds) / kRows);
    }
    bench::printRatio(std::string(c.name) + " (ns per row)", ours, theirs);
  }

  if (sink == 42) std::puts("");
  fs::remove_all(dir);
  korvex::bench::printPeakResident();
  return 0;
}
