// Ordering rows by one column: the comparison, the in-place sort, the bounded top-K collector and
// the top-K read of a table.
#include <algorithm>

#include "base/stable_sort.h"
#include "base/unicode_case.h"
#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/exact_number.h"
#include "engine/reads.h"
#include "engine/row_codec.h"
#include "engine/split_walk.h"

namespace korvex {
namespace {

// The numeric reading of a value for ordering (integers exact), none for an absent value.
std::optional<ExactNumber> topkNumber(const Value* v) {
  if (v == nullptr) return std::nullopt;
  return exactNumberOf(*v);
}

// The default text of a value ("<nil>" for null and absent); a text is viewed, not copied.
std::string_view topkText(const Value* v, std::string& buf) {
  if (v == nullptr || v->isNull()) return "<nil>";
  if (v->isText()) return v->text();
  buf.clear();
  appendDefaultText(buf, *v);
  return buf;
}

}  // namespace

bool isDescendingText(std::string_view direction) { return direction == "DESC"; }

bool rowLessByCol(const Row& a, const Row& b, std::string_view col, bool desc) {
  const Value* va = a.get(col);
  const Value* vb = b.get(col);
  if (std::optional<ExactNumber> x = topkNumber(va)) {
    if (std::optional<ExactNumber> y = topkNumber(vb)) {
      std::partial_ordering c = compareExactNumbers(*x, *y);
      return desc ? c > 0 : c < 0;
    }
  }
  std::string bufA;
  std::string bufB;
  std::string_view ta = topkText(va, bufA);
  std::string_view tb = topkText(vb, bufB);
  return desc ? ta > tb : ta < tb;
}

void sortRowsBy(std::vector<Row>& rows, std::string_view col, std::string_view direction) {
  if (col.empty()) return;
  bool desc = isDescendingText(direction);
  stableSortUnsafeCmp(rows, [&](const Row& a, const Row& b) { return rowLessByCol(a, b, col, desc); });
}

TopKRows::TopKRows(int64_t k, std::string col, bool desc)
    : k_(k < 1 ? 1 : static_cast<size_t>(k)), col_(std::move(col)), desc_(desc) {
  // A huge k (a far page of a sorted listing) must not allocate up front what may never fill.
  rows_.reserve(std::min<size_t>(k_, 1024));
}

bool TopKRows::add(Row& row) {
  if (!wouldKeep(row)) return false;
  const bool full = rows_.size() >= k_;
  size_t lo = 0;
  size_t hi = rows_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (before(row, rows_[mid])) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (full) rows_.pop_back();
  // Over inconsistent data the bisection can land past the row that just fell off; the new row
  // then takes the last place, never one beyond the list.
  lo = std::min(lo, rows_.size());
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(lo), std::move(row));
  return true;
}

Result<Database::ServedRows> Database::SelectViewTopK(const ReadView* view, std::string_view tableName,
                                                      const Row& filter, std::string_view column, bool descending,
                                                      int64_t k) {
  ServedRows out;
  if (k <= 0) return out;
  KVX_ASSIGN(ReadableTable held, catalog_.lockTableForRead(tableName));
  Table& table = *held.table;

  std::string wanted = toLowerUnicode(column);
  auto resolved = std::find_if(table.Schema.Columns.begin(), table.Schema.Columns.end(),
                               [&](const Column& c) { return toLowerUnicode(c.Name) == wanted; });
  if (resolved == table.Schema.Columns.end()) return out;

  KVX_ASSIGN(std::shared_ptr<const Overlay> overlay, transactions_.overlayFor(table.Schema.Name, view));
  if (overlay) return out;

  // Most rows of a large table sort after the k kept so far: the filter's columns and the
  // ordering column are read first, and only a row that passes the filter and would be kept is
  // decoded whole. A large table is walked on several threads, each keeping its run's best rows;
  // offered in run order, they leave what one walk leaves, since among ties the rows offered
  // first stay.
  const std::span<const Column> columns = table.Schema.Columns;
  std::vector<uint8_t> read(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    read[i] = columns[i].Name == resolved->Name || filter.has(columns[i].Name) ? 1 : 0;
  }
  const RowFilter matcher(filter);
  struct Run {
    TopKRows top;
    Row probed;
    Row row;
  };
  KVX_ASSIGN(std::vector<Run> runs,
             splitWalk<Run>(*table.btree, [&] { return Run{TopKRows(k, resolved->Name, descending), Row(), Row()}; },
                            [&](Run& run, std::string_view image) -> Status {
                              if (!matcher.mayMatchImage(image) ||
                                  !probeRowColumnsInto(image, columns, read, run.probed) ||
                                  !matcher.matches(run.probed) || !run.top.wouldKeep(run.probed)) {
                                return {};
                              }
                              if (decodeRowInto(image, columns, run.row)) run.top.add(run.row);
                              return {};
                            }));
  TopKRows top(k, resolved->Name, descending);
  for (Run& run : runs) {
    for (Row& kept : run.top.sorted()) top.add(kept);
  }
  out.Rows = std::move(top.sorted());
  out.Ok = true;
  return out;
}

}  // namespace korvex
