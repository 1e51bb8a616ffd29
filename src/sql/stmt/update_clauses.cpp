/*
 * Cuts the text after an UPDATE's SET or a DELETE's FROM into a head and the WHERE, ORDER BY,
 * LIMIT and RETURNING bodies. Each keyword is looked up once at top level. The hits are sorted by
 * position and checked against the enum order, and only then is each body cut, from just after its
 * keyword up to the next hit or the end of the text.
 */
#include "sql/stmt/update_clauses.h"

#include <algorithm>
#include <array>

#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

// The declared order is the required clause order: splitWriteClauses compares these values
// directly, and kWriteClauseKeywords is indexed by them.
enum class WriteClause : uint8_t { Where, OrderBy, Limit, Returning };

struct WriteClauseKeyword {
  WriteClause clause;
  std::string_view keyword;
};

// In the order the clauses must be written, indexed by WriteClause.
constexpr std::array<WriteClauseKeyword, 4> kWriteClauseKeywords{{
    {WriteClause::Where, "WHERE"},
    {WriteClause::OrderBy, "ORDER BY"},
    {WriteClause::Limit, "LIMIT"},
    {WriteClause::Returning, "RETURNING"},
}};

struct WriteClauseAt {
  WriteClause clause;
  size_t keywordPos;
  size_t bodyPos;
};

}  // namespace

Result<WriteClauses> splitWriteClauses(std::string_view text, std::string_view verb) {
  std::vector<WriteClauseAt> found;
  for (const WriteClauseKeyword& k : kWriteClauseKeywords) {
    const ptrdiff_t at = findTopLevelKeyword(text, k.keyword);
    if (at < 0) continue;
    const size_t pos = static_cast<size_t>(at);
    found.push_back(WriteClauseAt{k.clause, pos, pos + k.keyword.size()});
  }
  std::sort(found.begin(), found.end(),
            [](const WriteClauseAt& x, const WriteClauseAt& y) { return x.keywordPos < y.keywordPos; });
  for (size_t i = 1; i < found.size(); ++i) {
    // After sorting by position the clauses must not step back. In "a = 1 LIMIT 1 WHERE b = 2",
    // WHERE sorts after LIMIT but has the smaller value, so the error names WHERE.
    if (found[i].clause < found[i - 1].clause) {
      std::string_view keyword = kWriteClauseKeywords[static_cast<size_t>(found[i].clause)].keyword;
      return fail(errorf("{}: syntax error at or near \"{}\"", verb, keyword));
    }
  }
  // A keyword written a second time (… WHERE a = 1 WHERE b = 2) stays in the text of its clause
  // and fails where that clause is read.
  WriteClauses out;
  out.head = trimWhiteSpace(text.substr(0, found.empty() ? text.size() : found.front().keywordPos));
  for (size_t i = 0; i < found.size(); ++i) {
    const size_t end = i + 1 < found.size() ? found[i + 1].keywordPos : text.size();
    const std::string_view body = trimWhiteSpace(text.substr(found[i].bodyPos, end - found[i].bodyPos));
    switch (found[i].clause) {
      case WriteClause::Where:
        out.where = body;
        break;
      case WriteClause::OrderBy:
        for (std::string_view item : splitTopLevelLiteral(body, ',')) {
          if (trimWhiteSpace(item).empty()) return fail(errorf("{}: ORDER BY without items", verb));
          KVX_ASSIGN(OrderClause order, parseOrderItem(item));
          out.orderBy.push_back(std::move(order));
        }
        break;
      case WriteClause::Limit: {
        std::optional<int64_t> n = parseInt64Text(body);
        // Text that parseInt64Text cannot read fails, and so does any negative value: "5" gives 5,
        // while "-1" fails on the sign check.
        if (!n || *n < 0) return fail(errorf("{}: LIMIT must be a non-negative integer, not \"{}\"", verb, body));
        out.limit = *n;
        break;
      }
      case WriteClause::Returning:
        // "RETURNING" with nothing after it leaves returning unset, unlike an empty WHERE, which
        // is kept as present.
        if (!body.empty()) out.returning = body;
        break;
    }
  }
  return out;
}

}  // namespace korvex
