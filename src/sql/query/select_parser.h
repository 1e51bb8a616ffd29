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

namespace korvex {

// One ORDER BY item: the first word of the item with quotes, a table qualifier and a "::" cast
// removed, and whether the second word is DESC (any case). NULLS FIRST / LAST are ignored.
struct OrderClause {
  std::string Col;
  bool Desc = false;
};

// One join of the FROM clause's chain.
struct JoinClause {
  std::string Type;     // "INNER", "LEFT", "RIGHT" or "FULL"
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
  std::string table;       // quotes removed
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
  int64_t limit = 0;   // 0: none (callers treat anything below 1 as none)
  int64_t offset = 0;  // 0: none
};

// Cuts one SELECT text. Fails with "missing FROM" (no FROM outside parentheses), "missing select
// list" (FROM right after the leading keyword), "missing table name", or a join error.
Result<ParsedSelect> parseSelectSQL(std::string_view sql);

// ---- the join chain ----

// Parses the text after a join phrase (trimmed) into `out` with the given type and returns the
// rest of the text after the ON condition, which begins with the blank before the keyword that
// ended it (WHERE, GROUP BY, HAVING, ORDER BY, LIMIT or the next join), or is empty. Fails with
// "missing ON clause", "JOIN: missing table name" or "invalid ON: <text>", leaving `out` empty.
Result<std::string_view> parseOneJoin(std::string_view text, std::string_view type, JoinClause& out);

struct NextJoin {
  std::string_view rest;  // the remaining text (unchanged when no join was parsed)
  bool parsed = false;
};
// When the text begins (after blanks) with a join phrase, parses that join into `out`.
Result<NextJoin> tryParseNextJoin(std::string_view text, JoinClause& out);

// The alias of a table reference given as its words (the first word is the table): the second
// word, or the third when the second is AS; quotes removed; empty when none.
std::string parseTableAlias(std::span<const std::string_view> words);

}  // namespace korvex
