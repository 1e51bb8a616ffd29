/*
 * Runs UNION statements. splitTopLevelUnion cuts the text at its top-level UNION keywords and
 * peels the trailing ORDER BY / LIMIT / OFFSET off the last branch. execUnion then runs each
 * branch as its own SELECT, appends its rows, drops repeats after each plain UNION and finally
 * applies the tail. The tail's ORDER BY items are matched to the first branch's column names by
 * unionOrderColumn, and unionSortRows then sorts by column position.
 */
#include "sql/query/union.h"

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/query/select_parser.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/sort.h"
#include "sql/query/values.h"
#include "sql/query/where.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// The output column an ORDER BY item of the union's tail names: a 1-based position, an output
// name as written, then in any letter case, then by its name without qualifier.
Result<size_t> unionOrderColumn(const OrderClause& item, const std::vector<std::string>& columns) {
  std::string_view col = trimWhiteSpace(item.Col);
  // A whole-integer item is a position: with three columns, 2 gives index 1, while 0 or 4 fails.
  if (std::optional<int64_t> n = parseInt64Text(col)) {
    if (*n < 1 || static_cast<uint64_t>(*n) > columns.size()) {
      return fail(errorf("ORDER BY position {} is not in select list", *n));
    }
    return static_cast<size_t>(*n - 1);
  }
  // Every column is tried for an exact match before any case-folded one, so with columns a and A
  // the item A picks index 1 rather than 0.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == col) return i;
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    // extractColName gives the name without qualifier, so a column t.x answers to x.
    if (equalFoldAscii(columns[i], col) || equalFoldAscii(extractColName(columns[i]), col)) return i;
  }
  return fail(errorf("ORDER BY: \"{}\" is not an output column of the UNION (order a UNION by the name or the "
                     "position of one of its columns)",
                     col));
}

Status unionSortRows(std::vector<ResultRow>& rows, const std::vector<std::string>& columns,
                     std::span<const OrderClause> order) {
  std::vector<RowSortKey> keys;
  for (const OrderClause& item : order) {
    KVX_ASSIGN(size_t idx, unionOrderColumn(item, columns));
    RowSortKey key;
    // Keys name columns by their position as text, the same names given to the row entries below.
    key.column = std::to_string(idx);
    key.desc = item.Desc;
    key.nullsFirst = item.NullsFirst;
    keys.push_back(std::move(key));
  }
  // The rows' values under their positions, so that columns of the same name stay apart.
  std::vector<Row> keyed;
  keyed.reserve(rows.size());
  for (ResultRow& values : rows) {
    Row row;
    row.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) row.append(std::to_string(i), std::move(values[i]));
    keyed.push_back(std::move(row));
  }
  // The status is returned only after the values are moved back, so rows keep every value even
  // when the sort fails.
  Status sorted = sortMapRows(keyed, keys);
  for (size_t r = 0; r < keyed.size(); ++r) {
    for (size_t i = 0; i < rows[r].size(); ++i) rows[r][i] = std::move(keyed[r].at(i).value);
  }
  return sorted;
}

}  // namespace

Result<std::optional<UnionSplit>> splitTopLevelUnion(std::string_view sql) {
  UnionSplit split;
  size_t branchStart = 0;
  walkTopLevel(sql, QuoteRule::Standard, [&](size_t i) -> size_t {
    // Only a UNION with a space on each side is found; the callback returns how far to advance, 1
    // everywhere else.
    if (i < branchStart || sql[i] != ' ' || !matchFoldAsciiAt(sql, i, " UNION ")) return 1;
    split.branches.emplace_back(trimWhiteSpace(sql.substr(branchStart, i - branchStart)));
    // Seven is the length of " UNION ". In SELECT 1 UNION ALL SELECT 2 the match is at 8 and ALL
    // at 15, so the next branch starts at 19; without ALL it starts right after the keyword.
    size_t next = i + 7;
    while (next < sql.size() && sql[next] == ' ') ++next;
    const bool all = matchFoldAsciiAt(sql, next, "ALL ");
    split.all.push_back(all);
    branchStart = all ? next + 4 : i + 7;
    return branchStart - i;
  });
  // There is one all flag per UNION keyword, so a split always has one more branch than flags.
  if (split.branches.empty()) return std::optional<UnionSplit>();

  std::string_view last = trimWhiteSpace(sql.substr(branchStart));
  const std::string lastUpper = toAsciiUpper(last);
  // The keywords are tried in this order over an upper-cased copy of the same length. The first
  // one found cuts the tail off the last branch at that same position.
  for (std::string_view keyword : {"ORDER BY", "LIMIT", "OFFSET"}) {
    ptrdiff_t at = findKeywordOutsideParens(lastUpper, keyword);
    if (at < 0) continue;
    split.tail = std::string(trimWhiteSpace(last.substr(static_cast<size_t>(at))));
    last = trimWhiteSpace(last.substr(0, static_cast<size_t>(at)));
    break;
  }
  split.branches.emplace_back(last);
  return std::optional<UnionSplit>(std::move(split));
}

Result<StatementResult> execUnion(Database& db, const UnionSplit& split, const ReadView* view) {
  std::vector<std::string> columns;
  std::vector<ResultRow> rows;
  for (size_t b = 0; b < split.branches.size(); ++b) {
    std::string_view branch = trimWhiteSpace(stripEnclosingParens(trimWhiteSpace(split.branches[b])));
    auto result = execSelectView(db, branch, view);
    if (!result) {
      return fail(result.error().wrappedAs(fmt::format("UNION branch {}: {}", b + 1, result.error().message())));
    }
    if (!result->isSelect()) return fail(errorf("UNION branch {}: unexpected result shape", b + 1));
    const std::vector<std::string>* names = result->columns();
    // A branch result without column names counts as width 0.
    const size_t width = names != nullptr ? names->size() : 0;
    if (b == 0) {
      if (names != nullptr) columns = *names;
    } else if (width != columns.size()) {
      return fail(errorf("UNION branches have different column counts ({} vs {})", columns.size(), width));
    }
    if (RowList* list = result->rows()) {
      for (ResultRow& row : list->rows) rows.push_back(std::move(row));
    }
    // The flag before branch b is all[b - 1]. A plain UNION deduplicates every row gathered so
    // far, so A UNION ALL B UNION C also drops repeats between A and B.
    if (b > 0 && !split.all[b - 1]) rows = deduplicateRows(std::move(rows));
  }

  if (!split.tail.empty()) {
    // The tail is parsed as a SELECT over a placeholder table so that the select parser reads its
    // ORDER BY, LIMIT and OFFSET.
    KVX_ASSIGN(ParsedSelect tail, parseSelectSQL("SELECT * FROM __u " + split.tail));
    if (!tail.orderBy.empty()) KVX_TRY(unionSortRows(rows, columns, tail.orderBy));
    // Offset comes before limit: ten rows with OFFSET 3 LIMIT 5 keep rows 3 to 7. A limit of 0
    // leaves the rows as they are.
    if (tail.offset > 0) {
      if (static_cast<uint64_t>(tail.offset) >= rows.size()) {
        rows.clear();
      } else {
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(tail.offset));
      }
    }
    if (tail.limit > 0 && static_cast<uint64_t>(tail.limit) < rows.size()) rows.resize(static_cast<size_t>(tail.limit));
  }
  return StatementResult::select(std::move(columns), RowList{std::move(rows), false});
}

}  // namespace korvex
