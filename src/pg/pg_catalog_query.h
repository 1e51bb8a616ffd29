// The catalog query executor: SELECT statements over the emulated pg_catalog tables and the
// information_schema views, answered from the live schema without touching stored data.
//
// It is a small SELECT engine of its own, run in memory: a FROM clause of catalog tables with
// inner, left and cross joins (comma lists included), a WHERE condition, a select list of
// expressions with aliases, * and alias.*, DISTINCT, ORDER BY (output names, positions or
// expressions) and LIMIT / OFFSET. Expressions are those of the SQL layer's expression engine,
// with scalar (SELECT …) and ARRAY(SELECT …) subqueries that may name the enclosing row's
// columns; a quoted table name cast with ::regclass becomes that table's object id, an object id
// cast to regclass, regtype or regnamespace its name, and pg_get_indexdef, pg_get_constraintdef
// and pg_get_expr give the objects' definitions as PostgreSQL writes them (or an error where they
// cannot be written so).
//
// The SELECT pipeline calls it for every SELECT with a FROM clause (through the hook that
// installCatalogQueries sets). A statement whose first FROM table is not a catalog table is
// declined at once, and the catalog is built only for statements that name a catalog table.
// A statement over the catalog is answered exactly or refused with an error: a condition, column
// or function it cannot evaluate exactly (a misspelt column, an unknown function, GROUP BY, a
// subquery, a RIGHT JOIN) is never skipped or read as NULL.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

// The answer to a SELECT over the catalog, nullopt for any other statement, or the reason a
// catalog query cannot be answered.
Result<std::optional<StatementResult>> execCatalogQuery(Database& db, std::string_view sql);

// Installs execCatalogQuery as the SELECT pipeline's catalog hook.
void installCatalogQueries();

}  // namespace korvex
