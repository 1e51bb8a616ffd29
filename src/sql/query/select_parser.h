// The SELECT parser: one SELECT text cut into its clauses.
//
// It is a text scanner, not a grammar. Clause keywords are located in an ASCII upper-cased copy
// (which keeps every byte in place) and the clauses are cut from the text in its own letter case at
// the same positions. Keywords count only outside quoted runs and outside parentheses, so neither a
// literal such as 'no LIMIT here' nor a subquery's own WHERE, ORDER BY or JOIN cuts the outer
// statement. The clause texts are interpreted later (WHERE conditions, aggregation, joins,
// projection); the parser reads nothing from a database.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/mvcc.h"
#include "sql/expr/expr.h"

namespace korvex {

// One ORDER BY item. Col is what the item sorts by, without its ASC / DESC and NULLS FIRST /
// LAST words: for a column reference its bare name (quotes and a table qualifier removed), for
// anything else (an expression, a position) the text as written.
struct OrderClause {
  std::string Col;
  bool Desc = false;
  // NULLS FIRST (true) or NULLS LAST (false) when the item says so; without it NULL sorts as the
  // lowest value, first ascending and last descending.
  std::optional<bool> NullsFirst;
  // For a qualified column reference (c.id), the reference with its qualifier, quotes removed;
  // empty otherwise. Joined rows carry values under such names, where the bare name may belong to
  // another table.
  std::string Qualified;
};

// One join of the FROM clause's chain.
struct JoinClause {
  std::string Type;     // "INNER", "LEFT", "RIGHT", "FULL" or "CROSS" (no ON: every row with every row)
  std::string Table;    // quotes removed
  std::string Alias;    // quotes removed; empty when none
  std::string OnLeft;   // the join equality's operands as written (o.customer_id)
  std::string OnRight;
  std::string OnExtra;  // the other conjuncts of the ON condition joined by " AND "; may be empty
};

struct ParsedSelect {
  // Not set by the parser: the pipeline keeps the caller's read view here.
  std::optional<ReadView> view;
  std::string selectClause;  // the select list, trimmed, without a leading DISTINCT
  bool distinct = false;
  // Quotes removed. Of a comma-separated list of tables the first; the others are CROSS joins.
  std::string table;
  std::string tableAlias;  // quotes removed; empty when none
  // The first join (empty joinType when the query has none); onLeft / onRight are its ON columns
  // without qualifier and quotes.
  std::string joinType;
  std::string joinTable;
  std::string joinAlias;
  std::string onLeft;
  std::string onRight;
  std::vector<JoinClause> joins;  // every join of the chain in text order
  std::string where;              // trimmed; empty when none
  std::vector<std::string> groupBy;
  std::string having;
  std::vector<OrderClause> orderBy;
  int64_t limit = 0;   // 0: none (callers treat anything below 1 as none); FETCH FIRST n sets it too
  int64_t offset = 0;  // 0: none
};

// Cuts one SELECT text. Clause keywords are recognised next to a parenthesis as well as between
// blanks (WHERE(a > 1), ORDER BY(age), LIMIT(2)). After the table (and its alias) only clauses may
// follow, each at most once and in SQL's order (WHERE, GROUP BY, HAVING, ORDER BY, then LIMIT,
// OFFSET and FETCH in any order); anything else is a syntax error rather than text that is quietly
// ignored. LIMIT and OFFSET take an integer (optionally in parentheses), ALL or NULL; OFFSET may
// be followed by ROW or ROWS; FETCH FIRST|NEXT [n] ROW|ROWS ONLY is a LIMIT. Locking clauses (FOR
// UPDATE, FOR SHARE...) and DISTINCT ON are refused as not supported.
//
// Fails with "missing FROM" (no FROM outside parentheses), "missing select list" (FROM right after
// the leading keyword), "missing table name", a join error, or a syntax error naming the text
// where the statement stops making sense.
Result<ParsedSelect> parseSelectSQL(std::string_view sql);

// One item of a select list: the expression text and the alias given with AS (quotes removed).
struct SelectItem {
  std::string_view expr;
  std::optional<std::string> alias;
};
// Cuts a trimmed item at its first AS outside parentheses and quoted runs.
SelectItem splitSelectItem(std::string_view item);

// The expression of an item, or `expression "<text>": <parser error>`. A name after an expression
// without AS is not read as an alias: SELECT id FROMs would otherwise answer a column named FROMs.
Result<ExprPtr> parseSelectItemExpr(const SelectItem& item);

// One ORDER BY item as written (trimmed, not empty) read into its clause; fails when nothing is
// left to sort by once the direction and NULLS words are taken off.
Result<OrderClause> parseOrderItem(std::string_view item);

// ---- the join chain ----

// Parses the text after a join phrase (trimmed) into `out` with the given type and returns the
// rest of the text after the ON condition (after the table for "CROSS", which takes no ON), which begins with the blank before the keyword that
// ended it (WHERE, GROUP BY, HAVING, ORDER BY, LIMIT or the next join), or is empty. Fails with
// "missing ON clause", "JOIN: missing table name" or "invalid ON: <text>", leaving `out` empty.
Result<std::string_view> parseOneJoin(std::string_view text, std::string_view type, JoinClause& out);

struct NextJoin {
  std::string_view rest;  // the remaining text (unchanged when no join was parsed)
  bool parsed = false;
};
// When the text begins (after blanks) with a join phrase, or with a comma that lists one more
// table (a CROSS join), parses that join into `out`.
Result<NextJoin> tryParseNextJoin(std::string_view text, JoinClause& out);

// The alias of a table reference given as its words (the first word is the table): the second
// word, or the third when the second is AS; quotes removed; empty when none.
std::string parseTableAlias(std::span<const std::string_view> words);

}  // namespace korvex
