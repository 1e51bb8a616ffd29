// Derived tables: a parenthesised SELECT in a FROM or JOIN position, run first and kept in memory
// as a virtual table that the outer query reads. Views and WITH queries reach the engine in this
// form too.
//
// Memory: a derived table holds its result rows (each value once, under the column's bare name)
// for the duration of the statement; the outer query then works on those rows as it would on rows
// read from a table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/query/select_parser.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/virtual_table.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;
struct ReadView;

// A SELECT whose FROM is a derived table (FROM (SELECT …) [AS] alias …); none when the statement
// is not of that form. A derived table followed by a join or a comma that execDerivedJoin did not
// run fails with "derived table joined with other tables is not supported for this query shape
// yet".
Result<std::optional<StatementResult>> execDerivedTable(Database& db, std::string_view sql, const ReadView* view);

// A join chain in which a derived table takes part, at any position; none when the statement has
// none.
Result<std::optional<StatementResult>> execDerivedJoin(Database& db, std::string_view sql, const ReadView* view);

// Runs the outer SELECT text (one table, no join) over rows in memory, each holding its values
// under `columns`; the table the text names is never read.
Result<StatementResult> execOverMaterializedRows(Database& db, std::string_view outerSql, std::vector<Row> rows,
                                                 const ReadView* view, std::span<const std::string> columns);
// The same with the outer query already parsed.
Result<StatementResult> execParsedOverMaterializedRows(Database& db, ParsedSelect outer, std::vector<Row> rows,
                                                       const ReadView* view, std::span<const std::string> columns);

// The same for a parsed query over the rows of a relation (a derived table's, or a stored table's
// read whole); its correlated WHERE subqueries are computed over those rows.
Result<StatementResult> execParsedOverRows(Database& db, ParsedSelect sel, std::vector<Row> rows,
                                           const ReadView* view, const selectpipe::TableInfo& relation);

// Runs a SELECT and keeps its result as a virtual table.
Result<VirtualTable> materializeVirtualTable(Database& db, std::string_view sql, const ReadView* view);

// The virtual table of a query result: columns by their bare names (t.id and "id" both give id;
// of two columns with one name the later one's value is kept), rows in result order. Fails with
// "unexpected result shape" for a result that is not a query's.
Result<VirtualTable> resultToVirtualTable(StatementResult result);

// ---- the text of a derived table, for its tests ----

struct ParenSubquery {
  std::string inner;  // the SELECT between the parentheses, trimmed
  std::string alias;  // "d" when none is given
  std::string rest;   // the text after the derived table and its alias, trimmed
  bool joined = false;  // the rest begins with a join (or a comma)
};
// `text` begins with '('. Fails with "derived table: unbalanced parentheses in FROM".
Result<ParenSubquery> extractParenSubqueryAndAlias(std::string_view text);

struct JoinPhrase {
  std::string_view phrase;  // "FULL OUTER JOIN", "FULL JOIN", "RIGHT JOIN", "LEFT JOIN", "INNER JOIN" or "JOIN"
  ptrdiff_t pos = -1;
};
// The first join phrase of an upper-cased text at parenthesis depth 0 outside quoted runs.
JoinPhrase findFirstJoinKeyword(std::string_view upper);

}  // namespace korvex
