#include "sql/query/sort.h"

#include <deque>
#include <numeric>

#include "base/stable_sort.h"
#include "sql/text/sql_text.h"
#include "sql/query/where_eval.h"

namespace korvex {
namespace {

// One key value of one row, read once: its number when it has one, and its text. Comparing two
// cells gives exactly compareCatalogVals of the two values, without re-reading them per comparison.
struct SortCell {
  double num = 0;
  bool numeric = false;
  std::string_view text;
};

// The key cells of every row (row i, key j at i * keys + j) and the row order over them.
class SortKeyTable {
 public:
  SortKeyTable(const std::vector<Row>& rows, std::span<const RowSortKey> keys) : keys_(keys) {
    cells_.resize(rows.size() * keys.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      for (size_t j = 0; j < keys.size(); ++j) cells_[i * keys.size() + j] = cellOf(rows[i], keys[j]);
    }
  }

  // Whether row a sorts strictly before row b: the first key on which they differ decides.
  bool before(size_t a, size_t b) const {
    const size_t n = keys_.size();
    for (size_t j = 0; j < n; ++j) {
      int c = compare(cells_[a * n + j], cells_[b * n + j]);
      if (c != 0) return keys_[j].desc ? c > 0 : c < 0;
    }
    return false;
  }

 private:
  static int compare(const SortCell& x, const SortCell& y) {
    if (x.numeric && y.numeric) {
      if (x.num < y.num) return -1;
      if (x.num > y.num) return 1;
      return 0;  // equal, or a NaN, which equals everything
    }
    int c = x.text.compare(y.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }

  SortCell cellOf(const Row& row, const RowSortKey& key) {
    static const Value kNull;
    const Value* v;
    if (key.expr) {
      computed_.push_back(key.expr->eval(WhereRowLookup(row)));
      v = &computed_.back();
    } else {
      v = row.get(key.column);
      if (v == nullptr) v = &kNull;
    }
    SortCell cell;
    FloatReading f = toFloatExpr(*v);
    cell.num = f.value;
    cell.numeric = f.numeric;
    if (v->isText()) {
      cell.text = v->text();
    } else {
      texts_.push_back(exprToString(*v));
      cell.text = texts_.back();
    }
    return cell;
  }

  std::span<const RowSortKey> keys_;
  std::vector<SortCell> cells_;
  // Deques: the cells point into their elements, which must never move.
  std::deque<Value> computed_;
  std::deque<std::string> texts_;
};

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
    keys.push_back(std::move(k));
  }
  return keys;
}

void sortMapRows(std::vector<Row>& rows, std::span<const RowSortKey> keys) {
  if (rows.size() < 2 || keys.empty()) return;
  sortAll(rows, SortKeyTable(rows, keys));
}

void sortMapRows(std::vector<Row>& rows, std::span<const OrderClause> order) {
  std::vector<RowSortKey> keys = sortKeysFromOrder(order);
  sortMapRows(rows, std::span<const RowSortKey>(keys));
}

void topKMapRows(std::vector<Row>& rows, std::span<const RowSortKey> keys, int64_t k) {
  if (k <= 0 || static_cast<uint64_t>(k) >= rows.size()) {
    sortMapRows(rows, keys);
    return;
  }
  SortKeyTable table(rows, keys);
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
}

void topKMapRows(std::vector<Row>& rows, std::span<const OrderClause> order, int64_t k) {
  std::vector<RowSortKey> keys = sortKeysFromOrder(order);
  topKMapRows(rows, std::span<const RowSortKey>(keys), k);
}

}  // namespace korvex
