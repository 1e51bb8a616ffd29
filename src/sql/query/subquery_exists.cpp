// Correlated EXISTS / NOT EXISTS rewritten into IN / NOT IN over a subquery that runs once: the
// inner table is read one time and its correlation keys become the hashed IN list of the WHERE
// engine, instead of one inner run per outer row.
#include <string>
#include <vector>

#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/query/aggregate.h"
#include "sql/query/subquery.h"
#include "sql/query/subquery_correlation.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

Error existsUnsupported(std::string_view subquery) {
  return errorf("correlated EXISTS is supported only over one table tied to the outer query by one equality: ({})",
                subquery.substr(0, 200));
}

// The IN condition that stands for a correlated [NOT] EXISTS.
Result<std::string> existsAsIn(std::string_view subquery, const TableNames& outer, bool negated) {
  KVX_ASSIGN(std::optional<CorrelatedSubquery> sq, splitCorrelation(subquery, outer));
  // LIMIT n (n >= 1) and ORDER BY cannot change whether a row exists; OFFSET, grouping and
  // aggregates can.
  if (!sq || !sq->sel.groupBy.empty() || !trimWhiteSpace(sq->sel.having).empty() || sq->sel.offset > 0 ||
      needsAggregation(sq->sel)) {
    return fail(existsUnsupported(subquery));
  }
  // The select list of an EXISTS is never read, whatever it names.
  std::string keys = correlationKeysQuery(*sq, "");
  if (!negated) return sq->outerRef + " IN (" + keys + ")";
  // NOT EXISTS holds for an outer NULL, which no inner row equals; the keys hold no NULL, so NOT
  // IN decides by them alone.
  return "(" + sq->outerRef + " IS NULL OR " + sq->outerRef + " NOT IN (" + keys + "))";
}

}  // namespace

Result<std::optional<std::string>> rewriteCorrelatedExists(std::string_view table, std::string_view alias,
                                                           std::string_view where) {
  TableNames outer;
  for (std::string_view name : {table, alias}) {
    std::string lower = toLowerUnicode(stripQuotes(name));
    if (!lower.empty() && !containsName(outer, lower)) outer.push_back(std::move(lower));
  }
  std::string out;
  size_t copied = 0;
  bool rewritten = false;
  while (std::optional<SubquerySpan> sq = findNextSubquery(where, copied)) {
    out.append(where.substr(copied, sq->open - copied));
    copied = sq->close + 1;
    const SubqueryContext ctx = subqueryContextOf(out);
    const std::string_view inner = sq->inner(where);
    const TableNames visible = outerNamesFor(inner, outer);
    const bool exists = ctx.use == SubqueryUse::Exists || ctx.use == SubqueryUse::NotExists;
    if (!exists || !refersToNames(inner, visible)) {
      // Uncorrelated, or not an EXISTS: left for resolveSubqueries.
      out.append(where.substr(sq->open, sq->close + 1 - sq->open));
      continue;
    }
    KVX_ASSIGN(std::string in, existsAsIn(inner, visible, ctx.use == SubqueryUse::NotExists));
    out.resize(ctx.wordsAt);
    out += in;
    rewritten = true;
  }
  if (!rewritten) return std::optional<std::string>();
  out.append(where.substr(copied));
  return std::optional<std::string>(std::move(out));
}

}  // namespace korvex
