// Subqueries in WHERE, HAVING and the select list: IN (SELECT …), EXISTS (SELECT …) and scalar
// subqueries. Uncorrelated ones run once and what they answer enters the statement as SQL literals
// (sqlLiteral), never as text that is read as SQL again; correlated ones are decorrelated into one
// run over the inner table where their shape allows it, else run once per distinct outer value.
//
// Every subquery runs through the whole SELECT pipeline (execSelectView) in the read view of the
// statement that holds it, and an error of any subquery is the error of the statement. A subquery
// used as a value must answer one column and at most one row (none reads as NULL); an IN subquery
// one column.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/query/select_parser.h"
#include "sql/query/subquery_text.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;
struct ReadView;

// A condition text (WHERE, HAVING, or an UPDATE's SET and WHERE) with every subquery replaced by
// what it answers: after [NOT] IN the list of its values; [NOT] EXISTS by TRUE or FALSE; any other
// subquery by its one value. An IN over no rows becomes a condition that is false (true for NOT
// IN) whatever the left operand holds, as SQL has it. The text is read once from left to right and
// a replacement is never read again.
//
// `outer`: the names of the tables of the statement that holds the text. A subquery that refers to
// one of them (o.cid = c.id) depends on the outer row and cannot run once; it fails the statement
// rather than read the reference as a column of its own table.
Result<std::string> resolveSubqueries(Database& db, std::string_view text, const ReadView* view,
                                      const TableNames& outer = {});

// A WHERE text in which every EXISTS / NOT EXISTS correlated with the outer table (named `table`,
// alias `alias`) by one equality is rewritten into IN / NOT IN over an uncorrelated subquery that
// reads the inner table once: EXISTS (SELECT … FROM o WHERE o.cid = c.id AND …) becomes
// c.id IN (SELECT o.cid FROM o WHERE o.cid IS NOT NULL AND …). None when nothing was rewritten.
// A correlated EXISTS of another shape fails: run as it stands it would read the outer reference as
// a column of its own table.
Result<std::optional<std::string>> rewriteCorrelatedExists(std::string_view table, std::string_view alias,
                                                           std::string_view where);

// Both of the above for a parsed query's WHERE and HAVING: the correlated EXISTS of its WHERE
// rewritten over its main table, then the subqueries of both resolved (correlated ones of another
// shape fail).
Status resolveConditionSubqueries(Database& db, ParsedSelect& sel, const ReadView* view);

// A SELECT without FROM whose items hold subqueries ("SELECT (SELECT COUNT(*) FROM t)"): the text
// with each such item replaced by its value and named by its alias or its text as written.
Result<std::string> resolveConstSelectSubqueries(Database& db, std::string_view sql, const ReadView* view);

// Computes the subqueries of the select list for each row, storing each value in the row under a
// name of its own, and returns the select list that reads those values (an item keeps its alias,
// and without one is named by its text as written).
Result<std::string> evalScalarSubqueriesInProjection(Database& db, const ParsedSelect& sel,
                                                     std::vector<Row>& rows);

// A single-table query whose WHERE has subqueries that depend on the outer row in a way the EXISTS
// rewrite cannot take away (a comparison with a correlated value, an EXISTS tied by something
// other than one equality): the table is read whole and the query runs over its rows
// (execParsedOverRows). None when the query has no such subquery or is a join.
Result<std::optional<StatementResult>> execCorrelatedWhere(Database& db, const ParsedSelect& sel, const ReadView* view);

// For a query over rows in memory: the correlated subqueries of its WHERE computed for every row
// (decorrelated where their shape allows) and stored in the rows under names added to `names`,
// which the WHERE text then reads. Nothing changes when it has none.
Status computeCorrelatedWhere(Database& db, ParsedSelect& sel, std::vector<Row>& rows, const ReadView* view,
                              std::vector<std::string>& names);

// Replaces the correlated subqueries (those that refer to `outer`) of a text by the names of row
// entries that hold their values for each row, named `prefix`_0, `prefix`_1...; the names are
// added to `names` when given. Uncorrelated subqueries stay for resolveSubqueries.
Result<std::string> replaceCorrelatedSubqueries(Database& db, std::string_view text, const TableNames& outer,
                                                const ReadView* view, std::vector<Row>& rows, std::string_view prefix,
                                                std::vector<std::string>* names);

// Whether the text holds a parenthesised subquery anywhere outside quoted runs.
bool hasSubquery(std::string_view text);

// ---- the pieces of the select-list evaluation, for its tests ----

// The value of a correlated subquery for one outer row.
using CorrelatedValue = std::function<Result<Value>(const Row&)>;

// A correlated subquery that reads one table and is tied to the outer query by one equality
// (inner column = outer reference) run once for all rows: grouped by the inner column when it
// selects one aggregate (COUNT gives 0 for a key without rows, the others NULL), else read into a
// hash by the inner column. None when the subquery has another shape.
Result<std::optional<CorrelatedValue>> tryDecorrelateScalarAgg(Database& db, std::string_view body,
                                                               const TableNames& outer, const ReadView* view);

// The subquery text with each outer reference (name.column, name one of `outer`) replaced by the
// SQL literal of the row's value for it. A reference the row has no value for stays as written.
std::string substituteCorrelatedRefs(std::string_view body, const TableNames& outer, const Row& row);

}  // namespace korvex
