/*
 * Turns the WHERE text of an UPDATE or DELETE into bound conditions and reads the rows they
 * select. prepareWriteFilter rewrites a correlated EXISTS, resolves the other parenthesised
 * subqueries, then parses and binds the conditions. The resulting WriteFilter is either tested row
 * by row through accepts, or handed to readRowsToWrite, which reads through the select pipeline
 * and applies ORDER BY and LIMIT. writeFilterUsesLookup tells whether the filter's equalities
 * reach the key or a whole index.
 */
#include "sql/stmt/update_where.h"

#include <set>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/query/sort.h"
#include "sql/query/subquery.h"
#include "sql/query/where_eval.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

Error writeWhereUnreadable(std::string_view text, const Error* reason) {
  std::string message = "could not parse WHERE clause: " + formatQ(text);
  if (reason == nullptr) return Error(std::move(message));
  return reason->wrappedAs(message + ": " + reason->message());
}

// A composite index lists its columns in Columns; otherwise the single Column is used, and an
// index with neither yields no columns.
std::vector<std::string> writeIndexColumns(const IndexMeta& meta) {
  if (!meta.Columns.empty()) return meta.Columns;
  if (meta.Column.empty()) return {};
  return {meta.Column};
}

}  // namespace

bool WriteFilter::accepts(const Row& row) const {
  return conds.empty() || matchConditionsAll(conds, hasOr, WhereRowLookup(row));
}

Result<WriteFilter> prepareWriteFilter(Database& db, const selectpipe::TableInfo& table,
                                       std::optional<std::string_view> where, const ReadView* view,
                                       std::string_view context) {
  WriteFilter filter;
  if (!where) return filter;
  std::string text(trimWhiteSpace(*where));
  // The rewrite is tried only when the word appears in some letter case. An empty inner result
  // means nothing was rewritten, and the text stays as it was.
  if (findFoldAscii(text, "EXISTS") != std::string::npos) {
    auto rewritten = rewriteCorrelatedExists(table.name, "", text);
    if (!rewritten) return fail(wrap(context, rewritten.error()));
    if (*rewritten) text = std::move(**rewritten);
  }
  if (text.find('(') != std::string::npos) {
    auto resolved = resolveSubqueries(db, text, view);
    if (!resolved) return fail(wrap(context, resolved.error()));
    text = std::move(*resolved);
  }
  auto conds = parseWhereConditions(text);
  // Errors quote the clause as written, not the rewritten or resolved text. An empty condition
  // list is refused as well, so a WHERE never silently matches every row.
  if (!conds) return fail(wrap(context, writeWhereUnreadable(trimWhiteSpace(*where), &conds.error())));
  if (conds->empty()) return fail(wrap(context, writeWhereUnreadable(trimWhiteSpace(*where), nullptr)));
  if (Status bound = bindWhereColumns(*conds, table.rowKeys); !bound) return fail(wrap(context, bound.error()));
  filter.conds = std::move(*conds);
  filter.hasOr = conditionsHaveOr(filter.conds);
  return filter;
}

bool writeFilterUsesLookup(Database& db, const selectpipe::TableInfo& table, const WriteFilter& filter) {
  // Any OR rules out lookups. Otherwise, with an index on (a, b), "a = 1 AND b = 2" is covered and
  // "a = 1" alone is not; an index with no columns never counts.
  if (filter.hasOr) return false;
  std::set<std::string, std::less<>> equal;
  for (const WhereCondition& c : filter.conds) {
    if (isPlainEquality(c)) equal.insert(toLowerUnicode(stripColQualifier(c.Col)));
  }
  if (equal.empty()) return false;
  if (equal.contains(table.keyColumn)) return true;
  for (const IndexMeta& index : db.ListIndexes(table.name)) {
    std::vector<std::string> columns = writeIndexColumns(index);
    bool covered = !columns.empty();
    for (const std::string& c : columns) covered = covered && equal.contains(c);
    if (covered) return true;
  }
  return false;
}

Result<std::vector<Row>> readRowsToWrite(Database& db, const selectpipe::TableInfo& table, const WriteFilter& filter,
                                         std::span<const OrderClause> order, std::optional<int64_t> limit,
                                         const ReadView* view) {
  // LIMIT 0 returns nothing without reading. It also means the 0 passed below as request.limit
  // occurs only when no LIMIT was written.
  if (limit && *limit == 0) return std::vector<Row>();
  std::vector<RowSortKey> keys;
  if (!order.empty()) {
    KVX_ASSIGN(std::vector<selectpipe::OutputColumn> outputs, selectpipe::planProjection("*", table));
    KVX_ASSIGN(keys, selectpipe::resolveOrderKeys(order, outputs, table));
  }
  selectpipe::ReadRequest request;
  request.table = &table;
  request.view = view;
  request.conds = &filter.conds;
  request.order = keys;
  request.limit = limit.value_or(0);
  KVX_ASSIGN(selectpipe::ReadOutcome read, selectpipe::readTableRows(db, request));
  // Rows are sorted here only when the reader did not already sort them. The cut afterwards keeps
  // at most limit rows, e.g. 3 of 10.
  if (!keys.empty() && !read.sorted) KVX_TRY(sortMapRows(read.rows, keys));
  if (limit && read.rows.size() > static_cast<uint64_t>(*limit)) read.rows.resize(static_cast<size_t>(*limit));
  return std::move(read.rows);
}

}  // namespace korvex
