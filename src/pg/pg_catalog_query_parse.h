// Reading the text of a SELECT over the system catalog: its clauses and its FROM clause. Shared by
// the catalog query executor's files only.
//
// The reading is strict where the executor answers: a clause, join or table reference it cannot
// read exactly is an error, so that no part of a statement is silently dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvex::pgcat {

// A table of the FROM clause: its catalog name (canonCatalogName) and its lower-case alias.
struct TableRef {
  std::string name;
  std::string alias;
};

enum class JoinKind : uint8_t { Inner, Left, Cross };

struct Join {
  JoinKind kind = JoinKind::Inner;
  TableRef table;
  std::string on;  // the ON condition; empty for a cross join (CROSS JOIN or a comma)
};

struct FromClause {
  TableRef base;
  std::vector<Join> joins;
};

// The clauses of one statement, cut at the clause keywords outside quotes and parentheses.
struct SelectClauses {
  bool distinct = false;
  std::string selectList;
  std::string from;
  std::optional<std::string> where, groupBy, having, orderBy, limit, offset;
};

// The lower-case name with white space, double quotes and backquotes and a leading
// "pg_catalog." removed: "pg_catalog.pg_class" and "PG_CLASS" both give "pg_class";
// "information_schema.tables" keeps its schema.
std::string canonCatalogName(std::string_view name);

// The clauses of a SELECT, or nullopt when the text is no SELECT with a FROM clause.
std::optional<SelectClauses> splitSelectClauses(std::string_view sql);

// The first table the FROM clause names, canonical; empty when it starts with a subquery.
std::string firstFromTable(std::string_view from);

// The tables and joins of a FROM clause: JOIN, INNER JOIN, LEFT [OUTER] JOIN with ON, CROSS JOIN
// and comma-separated lists. RIGHT, FULL and NATURAL joins, USING, a join without ON and a table
// reference other than `name [[AS] alias]` are errors.
Result<FromClause> parseFromClause(std::string_view from);

// A subquery written inside an expression: (SELECT …) gives one value, ARRAY(SELECT …) an array
// of the values of its one column.
enum class SubqueryKind : uint8_t { Scalar, Array };

struct Subquery {
  SubqueryKind kind = SubqueryKind::Scalar;
  std::string sql;          // the SELECT inside the parentheses
  std::string placeholder;  // the name that stands for it in the expression
};

// The name that stands for the n-th subquery of an expression; no column of the catalog has
// such a name.
std::string subqueryPlaceholder(size_t n);

// The expression text with every (SELECT …) and ARRAY(SELECT …) outside literals replaced by a
// placeholder name (numbered from `firstNumber`), and the subqueries appended to `out` in the
// order of their placeholders. A subquery whose parenthesis is not closed is an error.
Result<std::string> extractSubqueries(std::string_view expr, size_t firstNumber, std::vector<Subquery>& out);

// LIMIT and OFFSET counts: a non-negative decimal integer (or ALL for LIMIT, meaning none).
Result<std::optional<int64_t>> parseLimitCount(std::string_view clause, std::string_view keyword);

}  // namespace korvex::pgcat
