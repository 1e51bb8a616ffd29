// The access-path choice of a single-table SELECT: which engine read serves a query, and what the
// pipeline still has to do with the rows it returns.
//
// Every path must return the rows a plain scan filtered by the WHERE clause would, so each fast
// path is taken only where its own rules provably agree with the scan's:
//   - Equalities go to the engine (where a key or index lookup may answer them) only with a value
//     whose lookup finds exactly the rows the scan would match. The scan compares numbers by
//     value, so WHERE id = 5.0 matches the row with key 5, and WHERE code = '7' on a text column
//     matches the text 7.0; a lookup compares encoded bytes. The other equalities are evaluated
//     over the rows like any other condition.
//   - An index walk stands in for ORDER BY only on a numeric column every row carries: the value
//     order numbers text by its numeric reading (9 before 10), which a text index does not, and
//     a row that lacks the column has no index entry at all.
//   - An index range stands for a WHERE range only on a numeric column with numeric bounds, and
//     always with a lower bound, since NULL sorts below every number in the index.
//   - The ordered index reads take no read view: under a snapshot they run only while no commit
//     after the snapshot changed the table, checked before and after the read.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/text/numbers.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "engine/value.h"
#include "sql/expr/float_text.h"
#include "sql/query/select_access.h"
#include "sql/text/sql_text.h"
#include "sql/query/where_eval.h"

namespace korvex::selectpipe {
namespace {

// Integers of at most this magnitude survive the trip through a float exactly (rows carry numbers
// as floats up to it, and larger integers as themselves).
constexpr double kAccessExactInt = 9007199254740992.0;  // 2^53

bool accessNumericType(std::string_view type) { return type == "INT" || type == "FLOAT"; }

// The float of a text the way the engine's scan reads it, finite only.
std::optional<double> accessEngineNumber(std::string_view text) {
  std::optional<double> d = parseFloat64Text(text);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

bool accessExactInteger(double d) { return d == std::trunc(d) && std::fabs(d) <= kAccessExactInt; }

// The value an equality hands the engine, when the engine's key and index lookups find exactly
// the rows its scan would match with the value as written; none when they might not.
std::optional<Value> accessLookupValue(const Value& wanted, std::string_view type) {
  if (!wanted.isText()) {
    // A bare true / false: exact on a boolean column, compared by number elsewhere.
    if (wanted.kind() == ValueKind::Bool && type == "BOOL") return wanted;
    return std::nullopt;
  }
  const std::string& text = wanted.text();
  std::optional<double> number = accessEngineNumber(text);
  if (type == "INT") {
    // A decimal integer is compared exactly, so it is its own key, beyond 2^53 too.
    if (std::optional<int64_t> integer = parseInt64Text(text)) return Value(*integer);
    if (!number || !accessExactInteger(*number)) return std::nullopt;
    return Value(static_cast<int64_t>(*number));
  }
  if (type == "FLOAT") {
    if (!number) return std::nullopt;
    return Value(*number == 0 ? 0.0 : *number);  // -0 is stored under the key of 0
  }
  if (type == "BOOL") return std::nullopt;
  // Text, and columns whose type word stores values as given. The scan's "<nil>" is the text it
  // gives a NULL, which no lookup finds.
  if (text == "<nil>") return std::nullopt;
  if (!parseFloat64Text(text)) return wanted;
  if (type == "TEXT") return std::nullopt;
  // A value stored as given keeps its key in the value's own text: an integer written the plain
  // way finds its row (numbers stored as texts such as 05 are the known exception).
  std::optional<int64_t> integer = parseInt64Text(text);
  if (integer && fmt::format("{}", *integer) == text) return wanted;
  return std::nullopt;
}


// A bound of a range of an INT key as an integer: a decimal integer exactly (beyond 2^53 too),
// another number rounded outwards; none for what is not a number or lies outside the keys.
std::optional<int64_t> accessKeyBound(std::string_view text, bool upper) {
  if (std::optional<int64_t> integer = parseInt64Text(text)) return integer;
  const std::optional<double> number = parseFloat64Text(text);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  const double rounded = upper ? std::ceil(*number) : std::floor(*number);
  if (rounded < -0x1p63 || rounded >= 0x1p63) return std::nullopt;
  return static_cast<int64_t>(rounded);
}

// Most values of an INT key that a range of it is read as, one lookup each. A table keeps its
// rows in the text order of their keys (10 before 9), so a range of numbers is no range of the
// tree: without the lookups it is a walk of the whole table. A lookup costs about what a walk
// spends on a few dozen rows, so a table whose row count is known takes ranges of up to one value
// per kRowsPerKeyLookup rows; one whose count is not known (until something counts it), only short
// ones.
constexpr uint64_t kKeyRangeLookups = 128;
constexpr uint64_t kKeyRangeLookupsMax = 65536;
constexpr int64_t kRowsPerKeyLookup = 32;

uint64_t accessKeyRangeLimit(Database& db, const TableInfo& table) {
  const std::optional<int64_t> rows = db.KnownRowCount(table.name);
  if (!rows || *rows <= 0) return kKeyRangeLookups;
  return std::clamp(static_cast<uint64_t>(*rows / kRowsPerKeyLookup), kKeyRangeLookups, kKeyRangeLookupsMax);
}

// WHERE key BETWEEN a AND b, or key > / >= a AND key < / <= b, on an INT key column, with
// unquoted numbers for bounds and any other conditions beside: every integer from a down to b
// up, when there are few enough (see accessKeyRangeLimit). That takes in every key the range
// holds; the rows found still go through the conditions, which leave out the bounds an exclusive
// comparison or a fraction excludes.
std::optional<std::vector<Value>> accessKeyRange(Database& db, const std::vector<WhereCondition>& conds,
                                                 const ColumnInfo& key, const TableInfo& table) {
  // The bounds come from the plain comparisons of the key with numbers: a cast or a function
  // compares something else, and a quoted bound may compare as text. Leaving a condition out
  // only widens the range, and every condition is applied to the rows found.
  std::vector<WhereCondition> onKey;
  for (const WhereCondition& c : conds) {
    const bool range = c.Op == "BETWEEN" || c.Op == ">" || c.Op == ">=" || c.Op == "<" || c.Op == "<=";
    if (!range || !c.Sub.empty() || c.ColExpr || c.ValIsCol || c.ValQuoted ||
        c.RawCol.find_first_of("(:") != std::string::npos ||
        std::find(c.ValsQuoted.begin(), c.ValsQuoted.end(), true) != c.ValsQuoted.end() ||
        table.find(toLowerUnicode(stripColQualifier(c.Col))) != &key) {
      continue;
    }
    onKey.push_back(c);
  }
  std::optional<RangeSpec> bounds = rangeSpecFromConditions(onKey);
  if (!bounds || !bounds->lower || !bounds->upper) return std::nullopt;
  const std::optional<int64_t> first = accessKeyBound(*bounds->lower, false);
  const std::optional<int64_t> last = accessKeyBound(*bounds->upper, true);
  if (!first || !last) return std::nullopt;
  std::vector<Value> values;
  if (*first > *last) return values;
  // A short range needs no row count (the limit is never below kKeyRangeLookups).
  const uint64_t width = static_cast<uint64_t>(*last) - static_cast<uint64_t>(*first);
  if (width >= kKeyRangeLookups && width >= accessKeyRangeLimit(db, table)) return std::nullopt;
  for (int64_t k = *first;; ++k) {
    values.emplace_back(k);
    if (k == *last) break;
  }
  return values;
}

// WHERE key IN (numbers, ...) on an INT key column, with no equality for the engine's filter:
// the key values of the items, whose lookups find every row the scan's IN would match (each
// item as its own equality would, see accessLookupValue; an item without such a value, NULL or
// a fraction, leaves the IN to the scan). The rows found still go through every condition, the
// IN among them.
std::optional<std::vector<Value>> accessKeyList(Database& db, const AccessFilter& split, const TableInfo& table) {
  if (!split.filter.empty() || conditionsHaveOr(split.residual)) return std::nullopt;
  const ColumnInfo* key = table.find(toLowerUnicode(table.keyColumn));
  if (key == nullptr || key->Type != "INT") return std::nullopt;
  if (std::optional<std::vector<Value>> range = accessKeyRange(db, split.residual, *key, table)) return range;
  for (const WhereCondition& c : split.residual) {
    if (c.Op != "IN" || !c.In || c.ColExpr || !c.Sub.empty() ||
        table.find(toLowerUnicode(stripColQualifier(c.Col))) != key) {
      continue;
    }
    std::vector<Value> values;
    for (const std::string& item : c.In->items()) {
      std::optional<Value> exact = accessLookupValue(Value(item), key->Type);
      if (!exact) return std::nullopt;
      values.push_back(std::move(*exact));
    }
    return values;
  }
  return std::nullopt;
}

std::vector<std::string> accessIndexColumns(const IndexMeta& meta) {
  if (!meta.Columns.empty()) return meta.Columns;
  if (meta.Column.empty()) return {};
  return {meta.Column};
}

// Whether the engine's read answers the filter with a key or index lookup rather than a scan.
bool accessLookupServes(Database& db, const Row& filter, const TableInfo& table) {
  if (filter.empty()) return false;
  if (filter.size() == 1 && filter.at(0).name() == table.keyColumn) return true;
  for (const IndexMeta& index : db.ListIndexes(table.name)) {
    std::vector<std::string> columns = accessIndexColumns(index);
    if (columns.empty()) continue;
    bool covered = true;
    for (const std::string& c : columns) covered = covered && filter.has(c);
    if (covered) return true;
  }
  return false;
}

// A column whose index order is the ORDER BY order of its values and lists every row.
bool accessOrderedColumn(const ColumnInfo* c) {
  return c != nullptr && accessNumericType(c->Type) && (c->NotNull != 0 || c->AutoInc);
}

// Runs one of the ordered index reads (which take no read view) for the request's view, or says
// that it may not serve it.
template <class Read>
Result<std::optional<std::vector<Row>>> accessGuardedRead(Database& db, const ReadRequest& req, Read&& read) {
  // Without a view, with the owner's view and with the raw view, the engine itself refuses while
  // an open transaction's changes apply to the table. A snapshot also needs the table unchanged
  // by every commit after it, for the whole read.
  const bool snapshot = req.view != nullptr && req.view->HasSeq && !req.view->Raw;
  uint64_t seq = 0;
  if (snapshot) {
    seq = db.CurrentCommitSeq();
    KVX_ASSIGN(std::shared_ptr<const Overlay> overlay, db.overlayFor(req.table->lowerName, req.view));
    if (overlay) return std::optional<std::vector<Row>>();
  }
  KVX_ASSIGN(Database::ServedRows served, read());
  if (!served.Ok) return std::optional<std::vector<Row>>();
  if (snapshot && db.CurrentCommitSeq() != seq) return std::optional<std::vector<Row>>();
  return std::optional<std::vector<Row>>(std::move(served.Rows));
}

// A bound of an index range as the index compares it, when that agrees with the condition's
// numeric comparison.
std::optional<std::string> accessRangeBound(std::string_view text, std::string_view type) {
  if (type == "INT") {
    if (std::optional<int64_t> integer = parseInt64Text(text)) return fmt::format("{}", *integer);
  }
  FloatText f = parseFloatText(text);
  if (f.status != FloatTextStatus::Ok || !std::isfinite(f.value)) return std::nullopt;
  if (type == "INT") {
    if (!accessExactInteger(f.value)) return std::nullopt;
    return fmt::format("{}", static_cast<int64_t>(f.value));
  }
  return fmt::format("{}", f.value);
}

struct AccessRange {
  std::string column;
  Database::IndexBound lower;
  std::optional<Database::IndexBound> upper;
};

std::optional<AccessRange> accessIndexRange(const std::vector<WhereCondition>& conds, const TableInfo& table) {
  std::optional<RangeSpec> bounds = rangeSpecFromConditions(conds);
  if (!bounds) return std::nullopt;
  for (const WhereCondition& c : conds) {
    // Only a plain column compared with a value: UPPER(x) > 'M' reads x through a function.
    if (c.ColExpr || c.RawCol.find('(') != std::string::npos || c.Col.find('(') != std::string::npos) {
      return std::nullopt;
    }
  }
  const ColumnInfo* column = table.find(bounds->column);
  if (column == nullptr || !accessNumericType(column->Type)) return std::nullopt;
  AccessRange range;
  range.column = column->Name;
  if (bounds->lower) {
    std::optional<std::string> bound = accessRangeBound(*bounds->lower, column->Type);
    if (!bound) return std::nullopt;
    range.lower = {*bound, bounds->lowerInclusive};
  } else {
    // The lowest number, so that NULL entries (below every number) stay out.
    range.lower = {column->Type == "INT" ? std::string("-9223372036854775808") : std::string("-inf"), true};
  }
  if (bounds->upper) {
    std::optional<std::string> bound = accessRangeBound(*bounds->upper, column->Type);
    if (!bound) return std::nullopt;
    range.upper = Database::IndexBound{*bound, bounds->upperInclusive};
  }
  return range;
}

// Collects the rows of a read: all of them, the first n, or the first k in ORDER BY order while
// holding at most 2k. The top-k keeps the order of a stable sort of every row offered, so rows
// that tie keep their read order.
class AccessCollector {
 public:
  AccessCollector(std::span<const RowSortKey> order, int64_t topK, int64_t firstN)
      : order_(order), topK_(topK > 0 ? static_cast<uint64_t>(topK) : 0),
        firstN_(firstN > 0 ? static_cast<uint64_t>(firstN) : 0) {}

  // Takes the row (moving it out); false when no further row is wanted, or when sorting failed
  // (finish reports why).
  bool add(Row& row) {
    rows_.push_back(std::move(row));
    if (topK_ > 0) {
      if (rows_.size() >= narrowAt()) return shrink();
      return true;
    }
    return firstN_ == 0 || rows_.size() < firstN_;
  }

  // Whether every row offered is kept to the end: no LIMIT cuts the read short and no top-k
  // drops rows on the way.
  bool keepsEveryRow() const { return firstN_ == 0 && topK_ == 0; }
  // Whether this is a top-k ordered by table columns alone: any part of the rows can then be
  // narrowed to its own best k (narrow), on any thread, and offering the narrowed parts in
  // their read order keeps what offering every row would.
  bool narrowsByColumns() const {
    return topK_ > 0 && firstN_ == 0 &&
           std::ranges::all_of(order_, [](const RowSortKey& key) { return key.expr == nullptr; });
  }
  Status narrow(std::vector<Row>& rows) const {
    KVX_TRY(sortMapRows(rows, order_));
    if (rows.size() > topK_) rows.resize(static_cast<size_t>(topK_));
    return {};
  }
  // The size at which add() narrows its rows.
  size_t narrowAt() const { return static_cast<size_t>(2 * std::min<uint64_t>(topK_, uint64_t{1} << 40)); }
  // Whether a row, holding at least the ORDER BY columns, can still be kept by a part whose rows
  // were last narrowed to `narrowed`: only when it sorts strictly before the k-th of them, since
  // a later row that ties with it goes after it and is cut.
  bool mayKeep(const Row& row, std::span<const Row> narrowed) const {
    return narrowed.size() < topK_ || rowSortsBefore(row, narrowed[static_cast<size_t>(topK_ - 1)], order_);
  }
  // The columns the order reads.
  void addOrderColumns(std::vector<std::string>& out) const {
    for (const RowSortKey& key : order_) out.push_back(key.column);
  }

  Result<std::vector<Row>> finish() {
    if (!status_) return fail(status_.error());
    if (topK_ > 0 && !shrink()) return fail(status_.error());
    return std::move(rows_);
  }

 private:
  bool shrink() {
    status_ = narrow(rows_);
    return status_.has_value();
  }

  std::span<const RowSortKey> order_;
  uint64_t topK_;
  uint64_t firstN_;
  std::vector<Row> rows_;
  Status status_;
};

// Adds the names under which the conditions read row values (each as written and without its
// qualifier); false when some condition reads through an expression, which may name any column.
bool accessConditionColumns(const std::vector<WhereCondition>& conds, std::vector<std::string>& out) {
  for (const WhereCondition& c : conds) {
    if (c.ColExpr) return false;
    if (!c.Sub.empty() && !accessConditionColumns(c.Sub, out)) return false;
    // RawCol is the operand as written, Col the same without its qualifier.
    for (const std::string* name : {&c.RawCol, &c.Col}) {
      if (!name->empty()) out.push_back(*name);
    }
    if (c.ValIsCol) {
      out.push_back(c.Val);
      out.emplace_back(stripColQualifier(c.Val));
    }
  }
  return true;
}

// Reads the rows the filter and the residual conditions accept into the collector: one streaming
// scan, or, when transaction changes apply to this reader, the engine's view-aware read. When the
// conditions read only some of the columns, the scan tests those before decoding the rest.
// The test of a row by the conditions: the general evaluation, or the compiled one where the
// conditions are comparisons with numbers.
std::function<bool(const Row&)> accessConditionTest(const std::vector<WhereCondition>& conds) {
  if (conds.empty()) return [](const Row&) { return true; };
  if (std::optional<NumberComparisons> numeric = NumberComparisons::compile(conds)) {
    return [numeric = std::move(*numeric)](const Row& row) { return numeric.matches(row); };
  }
  return [&conds, hasOr = conditionsHaveOr(conds)](const Row& row) {
    return matchConditionsAll(conds, hasOr, WhereRowLookup(row));
  };
}

Status accessCollectRows(Database& db, const ReadRequest& req, const AccessFilter& split, AccessCollector& collector) {
  std::optional<Database::RowProbe> probed = conditionProbe(split.residual, *req.table);
  bool probing = probed.has_value();
  Database::RowProbe probe = probing ? std::move(*probed) : Database::RowProbe();
  const std::function<bool(const Row&)> accept = probing ? probe.accept : accessConditionTest(split.residual);
  // Without residual conditions the probe reads only the filter's columns and accepts every
  // row: it costs little and lets the engine split the walk.
  const bool splittable = collector.keepsEveryRow() || collector.narrowsByColumns();
  if (split.residual.empty() && splittable) {
    probing = true;
    probe.columns.clear();
    probe.accept = accept;
  }
  if (probing) {
    // The conditions hold no expression here (conditionProbe), so their test only reads the
    // parsed conditions and the row: safe on several threads at once. So is an order by
    // columns alone.
    probe.everyRow = splittable;
    if (collector.narrowsByColumns()) {
      probe.narrowRun = [&collector](std::vector<Row>& rows) { return collector.narrow(rows); };
      probe.narrowAt = collector.narrowAt();
      // Most rows of a large table come after the best k found so far: read in the ORDER BY
      // columns, they are left out without being decoded whole.
      collector.addOrderColumns(probe.columns);
      probe.mayKeep = [&collector](const Row& row, std::span<const Row> narrowed) {
        return collector.mayKeep(row, narrowed);
      };
    }
  }
  KVX_ASSIGN(bool scanned, db.ScanViewRows(
                               req.view, req.table->name, split.filter,
                               [&](Row& row) { return (probing || accept(row)) ? collector.add(row) : true; },
                               probing ? &probe : nullptr));
  if (scanned) return {};
  KVX_ASSIGN(Database::SelectResult read, db.SelectView(req.view, req.table->name, split.filter, 0, 0));
  for (Row& row : read.Rows) {
    if (accept(row) && !collector.add(row)) break;
  }
  return {};
}

}  // namespace

bool readsListedKeys(Database& db, const std::vector<WhereCondition>& conds, const TableInfo& table) {
  return accessKeyList(db, splitAccessConditions(conds, table), table).has_value();
}

std::optional<Database::RowProbe> conditionProbe(const std::vector<WhereCondition>& conds, const TableInfo& table) {
  Database::RowProbe probe;
  if (conds.empty() || !accessConditionColumns(conds, probe.columns)) return std::nullopt;
  // Probing pays when it leaves columns out: a row that passes is decoded twice.
  std::unordered_set<const ColumnInfo*> read;
  for (const std::string& name : probe.columns) read.insert(table.find(toLowerUnicode(name)));
  read.erase(nullptr);
  if (read.size() >= table.columns.size()) return std::nullopt;
  probe.accept = accessConditionTest(conds);
  probe.numberBounds = numberBoundsOf(conds);
  return probe;
}

AccessFilter splitAccessConditions(const std::vector<WhereCondition>& conds, const TableInfo& table) {
  AccessFilter out;
  if (conditionsHaveOr(conds)) {
    out.residual = conds;
    return out;
  }
  for (const WhereCondition& c : conds) {
    if (isPlainEquality(c)) {
      std::string key = toLowerUnicode(stripColQualifier(c.Col));
      const ColumnInfo* column = table.find(key);
      // One value per column: a second equality on the same column is evaluated, not dropped.
      if (column != nullptr && !out.filter.has(key)) {
        Value wanted = c.BoolLit ? Value(*c.BoolLit) : Value(c.Val);
        if (std::optional<Value> exact = accessLookupValue(wanted, column->Type)) {
          out.filter.set(key, std::move(*exact));
          continue;
        }
      }
    }
    out.residual.push_back(c);
  }
  return out;
}

Result<ReadOutcome> readTableRows(Database& db, const ReadRequest& req) {
  const TableInfo& table = *req.table;
  AccessFilter split = splitAccessConditions(*req.conds, table);
  const bool allCarried = split.residual.empty();
  ReadOutcome out;

  // ORDER BY one column: an index walk in that order, cut to OFFSET and LIMIT.
  const ColumnInfo* orderColumn = nullptr;
  bool desc = false;
  if (req.order.size() == 1 && !req.order[0].expr) {
    orderColumn = table.find(req.order[0].column);
    desc = req.order[0].desc;
  }
  if (accessOrderedColumn(orderColumn) && !req.distinct && allCarried) {
    if (req.conds->size() == 1 && split.filter.size() == 1 && split.filter.at(0).name() != orderColumn->Name) {
      const Row::Entry& eq = split.filter.at(0);
      std::string value = defaultText(eq.value);
      KVX_ASSIGN(std::optional<std::vector<Row>> rows, accessGuardedRead(db, req, [&] {
                   return db.SelectByPrefixOrdered(table.name, eq.name(), value, orderColumn->Name, desc, req.limit,
                                                   req.offset);
                 }));
      if (rows) return ReadOutcome{std::move(*rows), SelectAccess::PrefixOrdered, true, true};
    }
    KVX_ASSIGN(std::optional<std::vector<Row>> rows, accessGuardedRead(db, req, [&] {
                 return db.SelectByIndexOrdered(table.name, orderColumn->Name, split.filter, std::nullopt,
                                                std::nullopt, desc, req.limit, req.offset);
               }));
    if (rows) return ReadOutcome{std::move(*rows), SelectAccess::IndexOrdered, true, true};
  }

  // A LIMIT and a WHERE that is one range, with no ORDER BY or ORDER BY the range's own column:
  // the first rows of the index range, walked in the order asked for. The range leaves NULLs out,
  // and on a numeric column the index order is the ORDER BY order of the values.
  const bool orderIsOneColumnOrNone = orderColumn != nullptr || req.order.empty();
  if (orderIsOneColumnOrNone && req.limit >= 1 && !req.distinct) {
    std::optional<AccessRange> range = accessIndexRange(*req.conds, table);
    if (range && (orderColumn == nullptr || range->column == orderColumn->Name)) {
      KVX_ASSIGN(std::optional<std::vector<Row>> rows, accessGuardedRead(db, req, [&] {
                   return db.SelectByIndexOrdered(table.name, range->column, Row(), range->lower, range->upper,
                                                  desc, req.limit, req.offset);
                 }));
      if (rows) return ReadOutcome{std::move(*rows), SelectAccess::IndexRange, true, true};
    }
  }

  const int64_t needed = rowsNeeded(req.limit, req.offset);
  const bool topK = !req.order.empty() && req.limit >= 1 && !req.distinct;
  const bool firstN = req.order.empty() && req.limit >= 1 && !req.distinct;

  // Equalities a key or index lookup answers, or a list of keys: the few rows found, filtered
  // and ordered here.
  std::optional<std::vector<Value>> keyList = accessKeyList(db, split, table);
  if (keyList || accessLookupServes(db, split.filter, table)) {
    Database::SelectResult read;
    if (keyList) {
      KVX_ASSIGN(read.Rows, db.SelectViewKeys(req.view, table.name, *keyList));
    } else {
      KVX_ASSIGN(read, db.SelectView(req.view, table.name, split.filter, allCarried && firstN ? needed : 0, 0));
    }
    filterRowsByConditionsForced(read.Rows, split.residual);
    out.access = SelectAccess::Lookup;
    if (topK) {
      AccessCollector collector(req.order, needed, 0);
      for (Row& row : read.Rows) {
        if (!collector.add(row)) break;
      }
      KVX_ASSIGN(out.rows, collector.finish());
      out.sorted = true;
    } else {
      out.rows = std::move(read.Rows);
    }
    return out;
  }

  // Everything the engine can filter by itself: its scan, stopping at OFFSET + LIMIT rows when no
  // order or DISTINCT needs the rest.
  if (allCarried && !topK) {
    KVX_ASSIGN(Database::SelectResult read, db.SelectView(req.view, table.name, split.filter, firstN ? needed : 0, 0));
    out.rows = std::move(read.Rows);
    return out;
  }

  // Otherwise one scan that filters as it goes, keeping only what the query can still use.
  AccessCollector collector(req.order, topK ? needed : 0, firstN ? needed : 0);
  KVX_TRY(accessCollectRows(db, req, split, collector));
  KVX_ASSIGN(out.rows, collector.finish());
  out.sorted = topK;
  out.access = topK ? SelectAccess::TopK : SelectAccess::Scan;
  return out;
}

}  // namespace korvex::selectpipe
