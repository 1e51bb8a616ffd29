// Subqueries of the select list, computed for every row read. A correlated one runs once for all
// rows when its shape allows (one grouped or hashed run over the inner table), else once per
// distinct text after the row's values are written into it; an uncorrelated one runs once.
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/query/aggregate.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/sql_literal.h"
#include "sql/query/subquery.h"
#include "sql/query/subquery_correlation.h"
#include "sql/query/subquery_result.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// Whether the item (alias cut off) is one aggregate call and nothing else: COUNT(…), SUM(…)...
// `count` tells COUNT, whose value over no rows is 0 rather than NULL.
bool scalarSingleAggregate(std::string_view item, bool& count) {
  std::string_view s = trimWhiteSpace(item);
  for (std::string_view fn : {"COUNT", "SUM", "AVG", "MIN", "MAX"}) {
    if (!startsWithFoldAscii(s, fn)) continue;
    size_t open = skipAsciiSpace(s, fn.size());
    // A word like COUNTRY or SUMMARY fails here because the next non-space byte is not '('.
    if (open >= s.size() || s[open] != '(') return false;
    // The call's closing paren must be the item's last byte, so COUNT(*) + 1 or SUM(x) * 2 is not
    // a single aggregate.
    if (findMatchingParenLiteral(s, static_cast<ptrdiff_t>(open)) != static_cast<ptrdiff_t>(s.size()) - 1) return false;
    count = fn == "COUNT";
    return true;
  }
  return false;
}

// There is one hashed entry per correlation key. several marks a key that was seen twice, so the
// too-many-rows error is raised only for the outer rows that ask for that key.
struct KeyedValue {
  Value value;
  bool several = false;  // more than one inner row has this key
};
using KeyedValues = boost::unordered_flat_map<std::string, KeyedValue>;

// The inner rows by correlation key: the first column is the key, the second the value.
Result<KeyedValues> scalarKeyedRun(Database& db, const std::string& query, const ReadView* view) {
  KVX_ASSIGN(StatementResult result, execSelectView(db, query, view));
  const RowList* rows = result.rows();
  if (!result.isSelect() || result.columns() == nullptr) return fail(Error("subquery: unexpected result shape"));
  KeyedValues byKey;
  if (rows == nullptr) return byKey;
  for (const ResultRow& row : rows->rows) {
    // NULL keys are skipped, since they equal no outer value.
    if (row.empty() || row[0].isNull()) continue;
    // try_emplace keeps the first row's value; a later row with the same key only sets several.
    auto [it, fresh] = byKey.try_emplace(correlationKey(row[0]));
    if (!fresh) {
      it->second.several = true;
      continue;
    }
    // Without a second column, as in the EXISTS keys query, value stays NULL and only membership
    // is used.
    if (row.size() > 1) it->second.value = row[1];
  }
  return byKey;
}

// Stores the value of a subquery for every row under `name`.
using ValueOfRow = std::function<Result<Value>(const Row&)>;

// Stops at the first failing row, and rows already filled keep their value; every row gets its
// value under the same name.
Status scalarFillRows(std::vector<Row>& rows, const std::string& name, const ValueOfRow& valueOf) {
  for (Row& row : rows) {
    KVX_ASSIGN(Value v, valueOf(row));
    row.set(name, std::move(v));
  }
  return {};
}

// Runs the text the row's values make of a correlated subquery, once per distinct text.
ValueOfRow scalarPerRow(Database& db, std::string body, TableNames outer, const ReadView* view, bool exists) {
  // The cache is held by shared_ptr, so copies of the returned function share it. It is keyed by
  // the substituted text, so outer rows with the same values run the inner query once.
  auto cache = std::make_shared<boost::unordered_flat_map<std::string, Value>>();
  // db is captured by reference and must outlive the returned function.
  return [&db, body = std::move(body), outer = std::move(outer), view, exists, cache](const Row& row) -> Result<Value> {
    std::string text = substituteCorrelatedRefs(body, outer, row);
    if (auto it = cache->find(text); it != cache->end()) return it->second;
    KVX_ASSIGN(StatementResult result, execSelectView(db, text, view));
    Value v;
    if (exists) {
      KVX_ASSIGN(bool any, subqueryHasRows(result));
      v = Value(any);
    } else {
      KVX_ASSIGN(v, subqueryScalarValue(result));
    }
    cache->emplace(std::move(text), v);
    return v;
  };
}

// A correlated EXISTS of the select list: true for the rows whose key the inner table holds.
Result<std::optional<ValueOfRow>> scalarDecorrelateExists(Database& db, std::string_view body,
                                                          const TableNames& outer, const ReadView* view) {
  KVX_ASSIGN(std::optional<CorrelatedSubquery> sq, splitCorrelation(body, outer));
  // Grouping, HAVING, OFFSET and aggregates can change whether a row exists, so these shapes are
  // left to per-row runs.
  if (!sq || !sq->sel.groupBy.empty() || !trimWhiteSpace(sq->sel.having).empty() || sq->sel.offset > 0 ||
      needsAggregation(sq->sel)) {
    return std::optional<ValueOfRow>();
  }
  KVX_ASSIGN(KeyedValues keys, scalarKeyedRun(db, correlationKeysQuery(*sq, ""), view));
  auto shared = std::make_shared<KeyedValues>(std::move(keys));
  std::string ref = sq->outerRef;
  return std::optional<ValueOfRow>([shared, ref](const Row& row) -> Result<Value> {
    const Value* v = outerValueOf(row, ref);
    // A missing or NULL outer value gives false, as no inner key equals NULL.
    return Value(v != nullptr && !v->isNull() && shared->contains(correlationKey(*v)));
  });
}

// The names a select-list subquery may call the outer query's tables by.
TableNames scalarOuterNames(const ParsedSelect& sel) { return queryTableNames(sel); }

}  // namespace

Result<std::optional<CorrelatedValue>> tryDecorrelateScalarAgg(Database& db, std::string_view body,
                                                               const TableNames& outer, const ReadView* view) {
  KVX_ASSIGN(std::optional<CorrelatedSubquery> sq, splitCorrelation(body, outer));
  if (!sq) return std::optional<CorrelatedValue>();
  const ParsedSelect& sel = sq->sel;
  // LIMIT, OFFSET, DISTINCT, grouping and * change what one key's rows yield, so only plain
  // single-item shapes are hashed.
  if (!sel.groupBy.empty() || !trimWhiteSpace(sel.having).empty() || sel.limit > 0 || sel.offset > 0 ||
      sel.distinct || sel.selectClause == "*") {
    return std::optional<CorrelatedValue>();
  }
  std::vector<std::string_view> items = splitTopLevelLiteral(sel.selectClause, ',');
  // The item is computed once for all keys, so it must hold no subquery and name no outer table.
  if (items.size() != 1 || hasSubquery(items[0]) || refersToNames(items[0], outer)) {
    return std::optional<CorrelatedValue>();
  }
  const SelectItem item = splitSelectItem(items[0]);
  bool count = false;
  const bool aggregate = scalarSingleAggregate(item.expr, count);
  if (!aggregate && needsAggregation(sel)) return std::optional<CorrelatedValue>();  // COUNT(*) + 1 and the like

  std::string query = correlationKeysQuery(*sq, item.expr);
  // Grouping by the inner column gives one row per key, e.g. SELECT o.cid, SUM(o.total) … GROUP BY
  // o.cid. A plain item keeps one row per inner row, and a repeated key sets several.
  if (aggregate) query += " GROUP BY " + sq->innerColumn;
  KVX_ASSIGN(KeyedValues byKey, scalarKeyedRun(db, query, view));
  // A key without inner rows: COUNT counts none, every other aggregate and a plain value is NULL.
  const Value none = count ? Value(int64_t{0}) : Value();
  auto shared = std::make_shared<KeyedValues>(std::move(byKey));
  std::string ref = sq->outerRef;
  return std::optional<CorrelatedValue>([shared, ref, none](const Row& row) -> Result<Value> {
    const Value* v = outerValueOf(row, ref);
    if (v == nullptr || v->isNull()) return none;
    auto it = shared->find(correlationKey(*v));
    if (it == shared->end()) return none;
    // The error comes only when an outer row reaches that key, as a per-row run would raise it.
    if (it->second.several) return fail(subqueryTooManyRows());
    return it->second.value;
  });
}

// Copies quoted runs unchanged and writes each outer qualifier.column the row holds as its SQL
// literal: with outer {c} and c.id = 7, "o.cid = c.id" becomes "o.cid = 7".
std::string substituteCorrelatedRefs(std::string_view body, const TableNames& outer, const Row& row) {
  std::string out;
  size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (isSqlQuoteByte(c)) {
      size_t end = skipQuotedRun(body, i);
      out.append(body.substr(i, end - i));
      i = end;
      continue;
    }
    const bool startsName = (isAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80) &&
                            (i == 0 || (!subqueryNameByte(body[i - 1]) && body[i - 1] != '.'));
    if (!startsName) {
      out += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < body.size() && subqueryNameByte(body[end])) ++end;
    const std::string_view name = body.substr(i, end - i);
    if (end < body.size() && body[end] == '.' && containsName(outer, toLowerUnicode(name))) {
      size_t colEnd = end + 1;
      while (colEnd < body.size() && subqueryNameByte(body[colEnd])) ++colEnd;
      const std::string_view ref = body.substr(i, colEnd - i);
      // A reference the row lacks, or "c." with nothing after it, is copied as written.
      if (const Value* v = colEnd > end + 1 ? outerValueOf(row, ref) : nullptr) {
        std::string literal = sqlLiteral(*v);
        // The space keeps a '-' before a negative literal from forming "--", which SQL reads as a
        // comment: "a - c.n" with n = -3 gives "a - -3".
        if (!out.empty() && out.back() == '-' && literal.starts_with('-')) out += ' ';
        out += literal;
        i = colEnd;
        continue;
      }
    }
    out.append(name);
    i = end;
  }
  return out;
}

// Computes each correlated subquery in expr for every row into a column named prefix_k, with k
// counting from 0, and puts that name in its place. Uncorrelated subqueries are copied as written
// for resolveSubqueries.
Result<std::string> replaceCorrelatedSubqueries(Database& db, std::string_view expr, const TableNames& outer,
                                                const ReadView* view, std::vector<Row>& rows, std::string_view prefix,
                                                std::vector<std::string>* names) {
  std::string out;
  size_t copied = 0;
  size_t k = 0;
  while (std::optional<SubquerySpan> sq = findNextSubquery(expr, copied)) {
    out.append(expr.substr(copied, sq->open - copied));
    copied = sq->close + 1;
    const std::string_view body = sq->inner(expr);
    // outerNamesFor drops the outer names that the subquery defines itself, so an inner table with
    // the same name is not taken as outer.
    const TableNames visible = outerNamesFor(body, outer);
    if (!refersToNames(body, visible)) {
      out.append(expr.substr(sq->open, sq->close + 1 - sq->open));
      continue;
    }
    const SubqueryContext ctx = subqueryContextOf(out);
    if (ctx.use == SubqueryUse::In || ctx.use == SubqueryUse::NotIn) {
      return fail(Error("a correlated IN subquery is not supported; write it as EXISTS"));
    }
    const bool exists = ctx.use == SubqueryUse::Exists || ctx.use == SubqueryUse::NotExists;
    std::optional<ValueOfRow> valueOf;
    // Hashing is tried first; the per-row run below covers every shape that hashing refuses.
    if (exists) {
      KVX_ASSIGN(valueOf, scalarDecorrelateExists(db, body, visible, view));
    } else {
      KVX_ASSIGN(std::optional<CorrelatedValue> decorrelated, tryDecorrelateScalarAgg(db, body, visible, view));
      if (decorrelated) valueOf = std::move(*decorrelated);
    }
    if (!valueOf) valueOf = scalarPerRow(db, std::string(body), visible, view, exists);
    std::string name = fmt::format("{}_{}", prefix, k++);
    KVX_TRY(scalarFillRows(rows, name, *valueOf));
    if (names != nullptr) names->push_back(name);
    if (exists) {
      // For EXISTS the keyword is cut off so the filled boolean column stands in its place, with
      // NOT put back for NOT EXISTS.
      out.resize(ctx.wordsAt);
      if (ctx.use == SubqueryUse::NotExists) out += "NOT ";
    }
    out += name;
  }
  out.append(expr.substr(copied));
  return out;
}

// Rebuilds the select list only when an item holds a subquery; other items are copied trimmed and
// joined by ", ".
Result<std::string> evalScalarSubqueriesInProjection(Database& db, const ParsedSelect& sel,
                                                     std::vector<Row>& rows) {
  const TableNames outer = scalarOuterNames(sel);
  const ReadView* view = sel.view ? &*sel.view : nullptr;
  std::string list;
  bool changed = false;
  std::vector<std::string_view> pieces = splitTopLevelLiteral(sel.selectClause, ',');
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = trimWhiteSpace(pieces[i]);
    if (i > 0) list += ", ";
    if (!hasSubquery(piece)) {
      list += piece;
      continue;
    }
    changed = true;
    const SelectItem item = splitSelectItem(piece);
    KVX_ASSIGN(std::string expr,
               replaceCorrelatedSubqueries(db, item.expr, outer, view, rows, fmt::format("__subq{}", i), nullptr));
    KVX_ASSIGN(expr, resolveSubqueries(db, expr, view));
    // The item keeps an output name: its alias, else the name subqueryItemName derives.
    list += expr + " AS " + quotedOutputName(item.alias ? *item.alias : subqueryItemName(item.expr));
  }
  return changed ? list : sel.selectClause;
}

}  // namespace korvex
