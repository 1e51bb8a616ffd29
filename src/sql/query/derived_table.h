// Derived tables: a parenthesised SELECT in a FROM or JOIN position, run first and kept in memory
// as a virtual table that the outer query reads. Views and WITH queries reach the engine in this
// form too.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/query/virtual_table.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;
struct ReadView;

// A SELECT whose FROM is a derived table (FROM (SELECT …) [AS] alias …); none when the statement
// is not of that form.
Result<std::optional<StatementResult>> execDerivedTable(Database& db, std::string_view sql, const ReadView* view);

// A join in which a derived table takes part; none when the statement has none.
Result<std::optional<StatementResult>> execDerivedJoin(Database& db, std::string_view sql, const ReadView* view);

// Runs the outer SELECT text over rows in memory (each holding its values under `columns`).
Result<StatementResult> execOverMaterializedRows(Database& db, std::string_view outerSql, std::vector<Row> rows,
                                                 const ReadView* view, std::span<const std::string> columns);

// Runs a SELECT and keeps its result as a virtual table.
Result<VirtualTable> materializeVirtualTable(Database& db, std::string_view sql, const ReadView* view);

// The virtual table of a query result.
Result<VirtualTable> resultToVirtualTable(const StatementResult& result);

}  // namespace korvex
