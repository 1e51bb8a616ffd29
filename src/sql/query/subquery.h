// Subqueries in WHERE, HAVING and the select list: IN (SELECT …), EXISTS (SELECT …) and scalar
// subqueries, uncorrelated ones run once, correlated ones per outer row or decorrelated.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/query/select_parser.h"

namespace korvex {

class Database;
struct ReadView;

// A condition text (WHERE or HAVING) with every uncorrelated subquery replaced by its result as
// SQL literals. A subquery that fails fails the statement.
Result<std::string> resolveSubqueries(Database& db, std::string_view text, const ReadView* view);

// A WHERE text whose correlated EXISTS / NOT EXISTS over the outer table (named `table`, alias
// `alias`) is rewritten into an uncorrelated form; none when there is nothing to rewrite.
std::optional<std::string> rewriteCorrelatedExists(std::string_view table, std::string_view alias,
                                                   std::string_view where);

// Computes the scalar subqueries of the select list for each row (storing each value in the row)
// and returns the select list that reads those values.
Result<std::string> evalScalarSubqueriesInProjection(Database& db, const ParsedSelect& sel,
                                                     std::vector<Row>& rows);

// Whether the text holds a parenthesised subquery anywhere outside quoted runs.
bool hasSubquery(std::string_view text);

}  // namespace korvex
