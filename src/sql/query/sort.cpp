#include "sql/query/sort.h"

#include <array>
#include <compare>
#include <deque>
#include <numeric>

#include "base/stable_sort.h"
#include "engine/exact_number.h"
#include "sql/text/sql_text.h"
#include "sql/query/where_eval.h"

namespace korvex {
namespace {

// One key value of one row, read once: the value and its number when it has one (an integer
// exactly, so that neighbours beyond 2^53 sort apart). Comparing two cells gives exactly
// compareCatalogVals of the two values, without re-reading them per comparison; the text of a
// number is built only when it meets a text. The number is held in one word beside its kind, so a
// cell stays three words.
struct SortCell {
  enum class Kind : uint8_t { None, Int, Float };
  const Value* value = nullptr;
  union {
    int64_t i;
    double f = 0;
  };
  Kind kind = Kind::None;

  bool numeric() const { return kind != Kind::None; }
  ExactNumber number() const { return kind == Kind::Int ? ExactNumber::ofInt(i) : ExactNumber::ofFloat(f); }
};
static_assert(sizeof(SortCell) <= 3 * sizeof(void*), "a sort cell holds a pointer, a number and its kind");

// The key cells of every row (row i, key j at i * keys + j) and the row order over them.
class SortKeyTable {
 public:
  explicit SortKeyTable(std::span<const RowSortKey> keys) : keys_(keys) {}

  // Reads the key cells of the rows, within the bounds of what one sort may hold.
  Status build(const std::vector<Row>& rows) {
    if (keys_.size() > kMaxSortKeys) {
      return fail(errorf("ORDER BY has {} items; at most {} are allowed", keys_.size(), kMaxSortKeys));
    }
    size_t computedPerRow = 0;
    for (const RowSortKey& k : keys_) computedPerRow += k.expr ? 1 : 0;
    const size_t perRow = keys_.size() * sizeof(SortCell) + computedPerRow * sizeof(Value);
    size_t bytes = rows.size() * perRow;
    if (perRow != 0 && rows.size() > kMaxSortKeyBytes / perRow) return fail(tooLarge(rows.size()));
    cells_.resize(rows.size() * keys_.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      for (size_t j = 0; j < keys_.size(); ++j) {
        SortCell& cell = cells_[i * keys_.size() + j];
        cell = cellOf(rows[i], keys_[j]);
        // Texts that expressions compute are held too (LOWER(name) copies every name).
        if (keys_[j].expr && cell.value->isText()) bytes += cell.value->text().size();
      }
      if (bytes > kMaxSortKeyBytes) return fail(tooLarge(rows.size()));
    }
    return {};
  }

  // Whether row a sorts strictly before row b: the first key on which they differ decides.
  bool before(size_t a, size_t b) const {
    const size_t n = keys_.size();
    return cellsBefore(keys_, &cells_[a * n], &cells_[b * n]);
  }

  // The same over the cells of two rows, one per key.
  static bool cellsBefore(std::span<const RowSortKey> keys, const SortCell* x, const SortCell* y) {
    for (size_t j = 0; j < keys.size(); ++j) {
      const RowSortKey& key = keys[j];
      if (key.nullsFirst && x[j].value->isNull() != y[j].value->isNull()) {
        return x[j].value->isNull() == *key.nullsFirst;
      }
      int c = compare(x[j], y[j]);
      if (c != 0) return key.desc ? c > 0 : c < 0;
    }
    return false;
  }

  // The cell of a row under a key of a column.
  static SortCell columnCell(const Row& row, const RowSortKey& key) {
    static const Value kNull;
    const Value* v = row.get(key.column);
    return cellOfValue(v == nullptr ? &kNull : v);
  }

 private:
  Error tooLarge(size_t rows) const {
    return errorf("ORDER BY over {} rows with {} keys needs more than the {} MiB one sort may hold; "
                  "sort fewer rows or by fewer keys",
                  rows, keys_.size(), kMaxSortKeyBytes >> 20);
  }

  static int compare(const SortCell& x, const SortCell& y) {
    if (x.numeric() && y.numeric()) {
      std::partial_ordering c = compareExactNumbers(x.number(), y.number());
      if (c < 0) return -1;
      if (c > 0) return 1;
      return 0;  // equal, or a NaN, which equals everything
    }
    // NULL reads as the empty text, which sorts before every other text.
    const bool xEmpty = x.value->isNull() || (x.value->isText() && x.value->text().empty());
    const bool yEmpty = y.value->isNull() || (y.value->isText() && y.value->text().empty());
    if (xEmpty || yEmpty) return xEmpty == yEmpty ? 0 : (xEmpty ? -1 : 1);
    std::string xBuf, yBuf;
    int c = textOf(*x.value, xBuf).compare(textOf(*y.value, yBuf));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }

  static std::string_view textOf(const Value& v, std::string& buf) {
    if (v.isText()) return v.text();
    buf = exprToString(v);
    return buf;
  }

  SortCell cellOf(const Row& row, const RowSortKey& key) {
    if (!key.expr) return columnCell(row, key);
    computed_.push_back(key.expr->eval(WhereRowLookup(row)));
    return cellOfValue(&computed_.back());
  }

  static SortCell cellOfValue(const Value* v) {
    SortCell cell;
    cell.value = v;
    if (std::optional<ExactNumber> n = toExactNumberExpr(*v)) {
      cell.kind = n->isInt ? SortCell::Kind::Int : SortCell::Kind::Float;
      if (n->isInt) {
        cell.i = n->i;
      } else {
        cell.f = n->f;
      }
    }
    return cell;
  }

  std::span<const RowSortKey> keys_;
  std::vector<SortCell> cells_;
  // A deque: the cells point into its elements, which must never move.
  std::deque<Value> computed_;
};

}  // namespace

bool rowSortsBefore(const Row& a, const Row& b, std::span<const RowSortKey> keys) {
  // One key or a few, nearly always: their cells stay on the stack.
  constexpr size_t kFew = 4;
  const size_t n = std::min(keys.size(), kMaxSortKeys);
  std::array<SortCell, 2 * kFew> few;
  std::vector<SortCell> many(n > kFew ? 2 * n : 0);
  SortCell* x = n > kFew ? many.data() : few.data();
  SortCell* y = x + (n > kFew ? n : kFew);
  for (size_t j = 0; j < n; ++j) {
    x[j] = SortKeyTable::columnCell(a, keys[j]);
    y[j] = SortKeyTable::columnCell(b, keys[j]);
  }
  return SortKeyTable::cellsBefore(keys.first(n), x, y);
}

namespace {

// The rows in the order of the given positions.
void sortTakeRows(std::vector<Row>& rows, const std::vector<size_t>& order) {
  std::vector<Row> out;
  out.reserve(order.size());
  for (size_t i : order) out.push_back(std::move(rows[i]));
  rows.swap(out);
}

void sortAll(std::vector<Row>& rows, const SortKeyTable& table) {
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  stableSortUnsafeCmp(order, [&](size_t a, size_t b) { return table.before(a, b); });
  sortTakeRows(rows, order);
}

// A heap of row positions whose root is the row that sorts last among those held.
class SortRowMaxHeap {
 public:
  SortRowMaxHeap(const SortKeyTable& table, size_t cap) : table_(table) { data_.reserve(cap); }

  size_t size() const { return data_.size(); }
  size_t root() const { return data_[0]; }
  std::vector<size_t>& data() { return data_; }

  void push(size_t row) {
    data_.push_back(row);
    up(data_.size() - 1);
  }

  void replaceRoot(size_t row) {
    data_[0] = row;
    if (!down(0)) up(0);
  }

 private:
  // Element i ranks before element j in the heap when row j sorts before row i.
  bool heapLess(size_t i, size_t j) const { return table_.before(data_[j], data_[i]); }

  void up(size_t i) {
    while (i > 0) {
      size_t parent = (i - 1) / 2;
      if (!heapLess(i, parent)) break;
      std::swap(data_[i], data_[parent]);
      i = parent;
    }
  }

  bool down(size_t start) {
    size_t i = start;
    const size_t n = data_.size();
    for (;;) {
      size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && heapLess(child + 1, child)) ++child;
      if (!heapLess(child, i)) break;
      std::swap(data_[i], data_[child]);
      i = child;
    }
    return i > start;
  }

  const SortKeyTable& table_;
  std::vector<size_t> data_;
};

}  // namespace

std::vector<RowSortKey> sortKeysFromOrder(std::span<const OrderClause> order) {
  std::vector<RowSortKey> keys;
  keys.reserve(order.size());
  for (const OrderClause& o : order) {
    RowSortKey k;
    k.column = std::string(stripColQualifier(o.Col));
    k.desc = o.Desc;
    k.nullsFirst = o.NullsFirst;
    keys.push_back(std::move(k));
  }
  return keys;
}

Status sortMapRows(std::vector<Row>& rows, std::span<const RowSortKey> keys) {
  if (rows.size() < 2 || keys.empty()) return {};
  SortKeyTable table(keys);
  KVX_TRY(table.build(rows));
  sortAll(rows, table);
  return {};
}

Status sortMapRows(std::vector<Row>& rows, std::span<const OrderClause> order) {
  std::vector<RowSortKey> keys = sortKeysFromOrder(order);
  return sortMapRows(rows, std::span<const RowSortKey>(keys));
}

Status topKMapRows(std::vector<Row>& rows, std::span<const RowSortKey> keys, int64_t k) {
  if (k <= 0 || static_cast<uint64_t>(k) >= rows.size()) return sortMapRows(rows, keys);
  SortKeyTable table(keys);
  KVX_TRY(table.build(rows));
  SortRowMaxHeap heap(table, static_cast<size_t>(k));
  for (size_t i = 0; i < rows.size(); ++i) {
    if (heap.size() < static_cast<size_t>(k)) {
      heap.push(i);
    } else if (table.before(i, heap.root())) {
      heap.replaceRoot(i);
    }
  }
  std::vector<size_t>& held = heap.data();
  stableSortUnsafeCmp(held, [&](size_t a, size_t b) { return table.before(a, b); });
  sortTakeRows(rows, held);
  return {};
}

Status topKMapRows(std::vector<Row>& rows, std::span<const OrderClause> order, int64_t k) {
  std::vector<RowSortKey> keys = sortKeysFromOrder(order);
  return topKMapRows(rows, std::span<const RowSortKey>(keys), k);
}

}  // namespace korvex
