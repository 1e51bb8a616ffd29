// The general row reads: filtered reads (by key, through an index, or by a scan), whole-table
// pages with search and sort, and streaming filtered rows to a visitor. Each honours the reader's
// view by laying the pre-images it must see over the stored rows. Scans stop with "query
// cancelled" once the reading statement's client has gone (CancelScope).
#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "base/cancel_token.h"
#include "base/unicode_case.h"
#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/index.h"
#include "engine/reads.h"
#include "engine/row_codec.h"
#include "engine/split_walk.h"
#include "storage/btree_seek.h"

namespace korvex {
namespace {

// Rows a page needs collected before its offset is dropped: limit + offset, or 0 (no bound) when
// there is no limit. Saturates rather than overflow for absurd limits.
int64_t scanNeededCount(int64_t limit, int64_t offset) {
  if (limit <= 0) return 0;
  if (limit > std::numeric_limits<int64_t>::max() - offset) return std::numeric_limits<int64_t>::max();
  return limit + offset;
}

// Drops `offset` rows from the front (all of them when there are not more) and keeps at most
// `limit` of the rest when the limit is positive.
void scanPage(std::vector<Row>& rows, int64_t offset, int64_t limit) {
  if (offset > 0) {
    if (static_cast<uint64_t>(offset) >= rows.size()) {
      rows.clear();
      return;
    }
    rows.erase(rows.begin(), rows.begin() + offset);
  }
  if (limit > 0 && static_cast<uint64_t>(limit) < rows.size()) rows.resize(static_cast<size_t>(limit));
}

bool scanReached(size_t collected, int64_t needed) {
  return needed > 0 && collected >= static_cast<uint64_t>(needed);
}

// The rows of a tree that pass the probe, decoded on the runs' threads: one list per run, each
// narrowed as the probe asks.
struct PassedRows {
  std::vector<Row> rows;
  size_t narrowed = 0;  // rows[0, narrowed) are what the last narrowing left, in its order
  Row probed;           // scratch of the run's probe
};

template <class Passes>
Result<std::vector<PassedRows>> splitPassingRows(BTree& tree, std::span<const Column> columns, const Passes& passes,
                                                 const Database::RowProbe& probe) {
  KVX_ASSIGN(std::vector<PassedRows> parts,
             splitWalk<PassedRows>(tree, [] { return PassedRows{}; }, [&](PassedRows& part, std::string_view image) -> Status {
               if (!passes(image, part.probed)) return {};
               // A row the run's narrowed rows already leave out is not decoded whole.
               if (probe.mayKeep && !probe.mayKeep(part.probed, std::span<const Row>(part.rows.data(), part.narrowed))) {
                 return {};
               }
               if (probe.probedSuffices) {
                 part.rows.push_back(part.probed);
               } else if (!decodeRowInto(image, columns, part.rows.emplace_back())) {
                 part.rows.pop_back();
               }
               if (probe.narrowRun && part.rows.size() >= probe.narrowAt) {
                 KVX_TRY(probe.narrowRun(part.rows));
                 part.narrowed = part.rows.size();
               }
               return {};
             }));
  if (probe.narrowRun) {
    for (PassedRows& part : parts) KVX_TRY(probe.narrowRun(part.rows));
  }
  return parts;
}

// Keys whose leaves are taken from the page cache together (see BTreeSeeker::readAhead).
constexpr size_t kReadAheadKeys = 16;

// Reads the rows an index lists, in the ascending order of their keys: one seeker shares the
// descent of neighbouring rows.
class IndexedRowReader {
 public:
  IndexedRowReader(const Table& table, const RowFilter& matcher)
      : schema_(table.Schema), matcher_(matcher), seeker_(*table.btree) {}

  // Appends the row stored under `key` to `rows` when it matches the filter.
  Status read(std::string_view key, std::vector<Row>& rows) {
    KVX_ASSIGN(std::optional<std::string_view> image, seeker_.findLarge(key));
    if (!image) return {};  // the index lists a row that is gone
    // Every row is checked as the scan would check it: the index only narrows the search. Its
    // entries can be looser than the filter (an INT key holds 5.5 as 5, a null key also lists
    // rows lacking the column) or outlive their row's values.
    auto row = decodeRow(*image, schema_);
    if (row && matcher_.matches(*row)) rows.push_back(std::move(*row));
    return {};
  }

  // Reads the rows of `keys`, which ascend from the last key read, with their leaves read ahead.
  Status readEach(std::span<const std::string> keys, std::vector<Row>& rows) {
    for (size_t i = 0, aheadEnd = 0; i < keys.size(); ++i) {
      if (i == aheadEnd) {
        aheadEnd = i + std::max<size_t>(1, seeker_.readAhead(keys.subspan(i, std::min(kReadAheadKeys, keys.size() - i))));
      }
      KVX_TRY(read(keys[i], rows));
    }
    return {};
  }

 private:
  const TableSchema& schema_;
  const RowFilter& matcher_;
  BTreeSeeker seeker_;
};

// Lookups of listed rows are shared among threads in chunks of this many keys, each taken by the
// first thread free to: a thread the scheduler starts late, or stops for a while, then holds up
// the others by one chunk at most. The rows of a chunk stay together in key order.
constexpr size_t kLookupChunkKeys = 64;
// Listed rows per lookup thread: a lookup takes a microsecond or so, most of it waiting on
// memory, and a thread costs about as much to wake as a few dozen of them.
constexpr size_t kLookupThreadKeys = 128;

// The rows stored under `keys` (ascending) that match the filter, in the keys' order. Many keys
// are looked up on several threads, each taking chunks of them in ascending order.
Result<std::vector<Row>> lookUpIndexedRows(const Table& table, const RowFilter& matcher,
                                           std::span<const std::string> keys) {
  const size_t threads = std::min(splitScanThreads(), keys.size() / kLookupThreadKeys);
  if (threads <= 1) {
    std::vector<Row> rows;
    rows.reserve(keys.size());
    IndexedRowReader reader(table, matcher);
    KVX_TRY(reader.readEach(keys, rows));
    return rows;
  }
  std::vector<std::vector<Row>> chunks((keys.size() + kLookupChunkKeys - 1) / kLookupChunkKeys);
  SplitPieces pieces(chunks.size());
  KVX_TRY(splitRuns(threads, threads, [&](size_t, size_t, size_t, const std::atomic<bool>& stop) -> Status {
    IndexedRowReader reader(table, matcher);
    for (size_t chunk; pieces.take(chunk, stop);) {
      const size_t from = chunk * kLookupChunkKeys, to = std::min(keys.size(), from + kLookupChunkKeys);
      chunks[chunk].reserve(to - from);
      KVX_TRY(reader.readEach(keys.subspan(from, to - from), chunks[chunk]));
    }
    return {};
  }));
  std::vector<Row> rows;
  rows.reserve(keys.size());
  for (std::vector<Row>& chunk : chunks) std::move(chunk.begin(), chunk.end(), std::back_inserter(rows));
  return rows;
}

}  // namespace

Result<Database::SelectResult> Database::Select(std::string_view table, const Row& filter, int64_t limit,
                                                int64_t offset) {
  return SelectView(nullptr, table, filter, limit, offset);
}

Result<Database::SelectResult> Database::SelectAll(std::string_view table, std::string_view search,
                                                   std::string_view sortColumn, int64_t limit,
                                                   std::string_view sortDirection, int64_t offset) {
  return SelectAllView(nullptr, table, search, sortColumn, limit, sortDirection, offset);
}

Result<Database::SelectResult> Database::SelectView(const ReadView* view, std::string_view tableName,
                                                    const Row& filter, int64_t limit, int64_t offset) {
  KVX_ASSIGN(ReadableTable held, catalog_.lockTableForRead(tableName));
  Table& table = *held.table;
  KVX_ASSIGN(std::shared_ptr<const Overlay> overlay, transactions_.overlayFor(table.Schema.Name, view));
  offset = std::max<int64_t>(offset, 0);
  const int64_t needed = scanNeededCount(limit, offset);
  const RowFilter matcher(filter);
  SelectResult out;

  // A filter on the key column alone is one lookup. Limit and offset do not apply to it.
  if (filter.size() == 1 && filter.at(0).name() == findPK(table.Schema)) {
    std::string key = keyText(&filter.at(0).value);
    if (std::optional<const Row*> overlaid = overlaidRow(overlay.get(), key)) {
      if (*overlaid != nullptr) {
        out.Rows.push_back(**overlaid);
        out.Total = 1;
      }
      return out;
    }
    KVX_ASSIGN(std::optional<std::string> image, table.btree->FindLarge(key));
    if (!image) return out;
    // A stored image that is not a row reads as no row, as the scans skip it.
    if (auto row = decodeRow(*image, table.Schema)) {
      out.Rows.push_back(std::move(*row));
      out.Total = 1;
    }
    return out;
  }

  // An index whose columns the filter covers answers with one range lookup, unless pre-images
  // apply (the index lists the stored rows, not the ones this reader sees).
  if (!filter.empty() && !overlay) {
    for (const auto& [regKey, index] : table.indexes) {
      std::vector<std::string> columns = indexEffectiveColumns(index->Meta);
      if (columns.empty() || filter.size() < columns.size()) continue;
      Row probe;
      bool covered = true;
      for (const std::string& c : columns) {
        const Value* v = filter.get(c);
        // Rows written by older versions without a value for the column have no entry under
        // null, though they read as null: NULL equality is left to the scan.
        if (v == nullptr || v->isNull()) {
          covered = false;
          break;
        }
        probe.set(c, *v);
      }
      if (!covered) continue;
      const std::string key = indexKey(table, columns, probe);
      std::vector<Row> kept;
      if (needed == 0) {
        KVX_ASSIGN(std::vector<std::string> keys, lookupIndexPKs(*index->Tree, key));
        KVX_ASSIGN(kept, lookUpIndexedRows(table, matcher, keys));
      } else {
        // The walk over the index stops once the rows asked for are found.
        IndexedRowReader reader(table, matcher);
        std::optional<Error> failed;
        KVX_TRY(forEachIndexPK(*index->Tree, key, [&](std::string_view pk) {
          if (auto read = reader.read(pk, kept); !read) {
            failed = read.error();
            return false;
          }
          return !scanReached(kept.size(), needed);
        }));
        if (failed) return fail(*failed);
      }
      if (kept.empty()) continue;
      out.Total = static_cast<int64_t>(kept.size());
      scanPage(kept, offset, limit);
      out.Rows = std::move(kept);
      return out;
    }
  }

  if (overlay) {
    KVX_ASSIGN(out.Rows, scanTableWithOverlayLocked(table, *overlay, filter));
  } else {
    Row row;
    ScanCancelCheck cancel;
    KVX_TRY(table.btree->ScanLarge([&](std::string_view, std::string_view image) {
      if (cancel.stop()) return false;
      if (!matcher.mayMatchImage(image)) return true;
      if (!decodeRowInto(image, table.Schema.Columns, row) || !matcher.matches(row)) return true;
      out.Rows.push_back(row);
      return !scanReached(out.Rows.size(), needed);
    }));
    KVX_TRY(cancel.status());
  }
  out.Total = static_cast<int64_t>(out.Rows.size());
  out.Absent = out.Rows.empty() && offset == 0;
  scanPage(out.Rows, offset, limit);
  return out;
}

Result<Database::SelectResult> Database::SelectAllView(const ReadView* view, std::string_view tableName,
                                                       std::string_view search, std::string_view sortColumn,
                                                       int64_t limit, std::string_view sortDirection,
                                                       int64_t offset) {
  KVX_ASSIGN(ReadableTable held, catalog_.lockTableForRead(tableName));
  Table& table = *held.table;
  KVX_ASSIGN(std::shared_ptr<const Overlay> overlay, transactions_.overlayFor(table.Schema.Name, view));
  offset = std::max<int64_t>(offset, 0);
  if (!overlay) return selectAllScanLocked(table, search, sortColumn, sortDirection, limit, offset);

  SelectResult out;
  KVX_ASSIGN(out.Rows, scanTableWithOverlayLocked(table, *overlay, Row()));
  filterRowsBySearch(out.Rows, search);
  out.Total = static_cast<int64_t>(out.Rows.size());
  sortRowsBy(out.Rows, sortColumn, sortDirection);
  scanPage(out.Rows, offset, limit);
  return out;
}

// The page of a table read without pre-images, by the cheapest walk that gives the same rows.
Result<Database::SelectResult> Database::selectAllScanLocked(Table& table, std::string_view search,
                                                             std::string_view sortColumn,
                                                             std::string_view sortDirection, int64_t limit,
                                                             int64_t offset) {
  offset = std::max<int64_t>(offset, 0);
  const int64_t needed = scanNeededCount(limit, offset);
  const std::string needle = toLowerUnicode(search);
  const bool desc = isDescendingText(sortDirection);
  SelectResult out;
  Row row;
  auto walk = [&](const std::function<bool()>& take) -> Status {
    ScanCancelCheck cancel;
    KVX_TRY(table.btree->ScanLarge([&](std::string_view, std::string_view image) {
      if (cancel.stop()) return false;
      if (!decodeRowInto(image, table.Schema.Columns, row)) return true;
      return take();
    }));
    return cancel.status();
  };

  if (search.empty() && sortColumn.empty()) {
    // A plain page: the total is the tree's cached count, and the walk stops at the page's end.
    // The rows before the offset are counted as they are read, not kept.
    KVX_ASSIGN(out.Total, table.btree->Count());
    if (offset >= out.Total) return out;
    int64_t skipped = 0;
    KVX_TRY(walk([&] {
      if (skipped < offset) {
        ++skipped;
        return true;
      }
      out.Rows.push_back(row);
      return !scanReached(out.Rows.size(), limit);
    }));
    offset = 0;  // passed over already
  } else if (sortColumn.empty() && limit > 0) {
    // A searched page: every match counts towards the total, only the page's rows are kept. A
    // large table is searched on several threads, each keeping its run's first rows.
    struct Part {
      int64_t total = 0;
      std::vector<Row> rows;
      Row row;
    };
    KVX_ASSIGN(std::vector<Part> parts,
               splitWalk<Part>(*table.btree, [] { return Part{}; }, [&](Part& part, std::string_view image) -> Status {
                 if (!decodeRowInto(image, table.Schema.Columns, part.row) || !rowMatchesSearch(part.row, needle)) return {};
                 ++part.total;
                 if (!scanReached(part.rows.size(), needed)) part.rows.push_back(part.row);
                 return {};
               }));
    for (Part& part : parts) {
      out.Total += part.total;
      for (Row& kept : part.rows) {
        if (!scanReached(out.Rows.size(), needed)) out.Rows.push_back(std::move(kept));
      }
    }
  } else if (limit > 0) {
    // A sorted page keeps only the best limit + offset rows while it walks. A large table is
    // walked on several threads, each keeping its run's best rows; offered in run order, they
    // leave what one walk leaves, since among ties the rows offered first stay.
    struct Part {
      int64_t total = 0;
      TopKRows top;
      Row row;
    };
    const std::string column(sortColumn);
    KVX_ASSIGN(std::vector<Part> parts,
               splitWalk<Part>(*table.btree, [&] { return Part{0, TopKRows(needed, column, desc), Row()}; },
                               [&](Part& part, std::string_view image) -> Status {
                                 if (!decodeRowInto(image, table.Schema.Columns, part.row) ||
                                     !rowMatchesSearch(part.row, needle)) {
                                   return {};
                                 }
                                 ++part.total;
                                 part.top.add(part.row);
                                 return {};
                               }));
    TopKRows top(needed, column, desc);
    for (Part& part : parts) {
      out.Total += part.total;
      for (Row& kept : part.top.sorted()) top.add(kept);
    }
    out.Rows = std::move(top.sorted());
  } else {
    KVX_TRY(walk([&] {
      if (rowMatchesSearch(row, needle)) out.Rows.push_back(row);
      return true;
    }));
    out.Total = static_cast<int64_t>(out.Rows.size());
    sortRowsBy(out.Rows, sortColumn, sortDirection);
  }
  scanPage(out.Rows, offset, limit);
  return out;
}

Result<std::vector<Row>> Database::SelectViewKeys(const ReadView* view, std::string_view tableName,
                                                  std::span<const Value> keyValues) {
  std::vector<std::string> keys;
  keys.reserve(keyValues.size());
  for (const Value& v : keyValues) keys.push_back(keyText(&v));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  KVX_ASSIGN(ReadableTable held, catalog_.lockTableForRead(tableName));
  Table& table = *held.table;
  KVX_ASSIGN(std::shared_ptr<const Overlay> overlay, transactions_.overlayFor(table.Schema.Name, view));
  std::vector<Row> out;
  // Ascending keys: one seeker shares the descents of neighbouring rows.
  BTreeSeeker rows(*table.btree);
  for (const std::string& key : keys) {
    // As the single-key read: this reader sees a changed row as it was before the change.
    if (std::optional<const Row*> overlaid = overlaidRow(overlay.get(), key)) {
      if (*overlaid != nullptr) out.push_back(**overlaid);
      continue;
    }
    KVX_ASSIGN(std::optional<std::string_view> image, rows.findLarge(key));
    if (!image) continue;
    // A stored image that is not a row reads as no row, as the scans skip it.
    if (auto row = decodeRow(*image, table.Schema)) out.push_back(std::move(*row));
  }
  return out;
}

Result<bool> Database::ScanViewRows(const ReadView* view, std::string_view tableName, const Row& filter,
                                    const std::function<bool(Row&)>& visit, const RowProbe* probe) {
  auto held = catalog_.lockTableForRead(tableName);
  if (!held) {
    if (held.error().is(Code::TableNotFound)) return false;
    return fail(held.error());
  }
  Table& table = *held->table;
  KVX_ASSIGN(std::shared_ptr<const Overlay> overlay, transactions_.overlayFor(table.Schema.Name, view));
  if (overlay) return false;
  const RowFilter matcher(filter);
  const std::span<const Column> columns = table.Schema.Columns;
  Row row;
  ScanCancelCheck cancel;
  if (probe == nullptr) {
    KVX_TRY(table.btree->ScanLarge([&](std::string_view, std::string_view image) {
      if (cancel.stop()) return false;
      if (!matcher.mayMatchImage(image)) return true;
      if (!decodeRowInto(image, columns, row) || !matcher.matches(row)) return true;
      return visit(row);
    }));
    KVX_TRY(cancel.status());
    return true;
  }

  std::unordered_set<std::string> names;
  for (const std::string& name : probe->columns) names.insert(toLowerUnicode(name));
  for (size_t i = 0; i < filter.size(); ++i) names.insert(toLowerUnicode(filter.at(i).name()));
  std::vector<uint8_t> wanted(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) wanted[i] = names.contains(toLowerUnicode(columns[i].Name)) ? 1 : 0;
  const NumberPrefilter prefilter(probe->numberBounds, columns);
  auto passes = [&](std::string_view image, Row& probed) {
    return matcher.mayMatchImage(image) && !prefilter.rejects(image) &&
           probeRowColumnsInto(image, columns, wanted, probed) &&
           matcher.matches(probed) && probe->accept(probed);
  };
  if (probe->everyRow) {
    KVX_ASSIGN(std::vector<PassedRows> parts, splitPassingRows(*table.btree, columns, passes, *probe));
    for (PassedRows& part : parts) {
      for (Row& kept : part.rows) {
        if (!visit(kept)) return true;
      }
    }
    return true;
  }
  Row probed;
  KVX_TRY(table.btree->ScanLarge([&](std::string_view, std::string_view image) {
    if (cancel.stop()) return false;
    if (!passes(image, probed)) return true;
    if (probe->probedSuffices) return visit(probed);
    if (!decodeRowInto(image, columns, row)) return true;
    return visit(row);
  }));
  KVX_TRY(cancel.status());
  return true;
}

}  // namespace korvex
