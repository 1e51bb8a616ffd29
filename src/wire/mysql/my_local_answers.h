// The queries a MySQL connection answers by itself: the housekeeping that clients send when they
// connect or between statements (version, current database, session variables, SET, USE).
//
// Only statements made entirely of such requests are answered here: a SELECT of a known function
// or of @@variables and nothing else, optionally with a LIMIT. Any other statement — an INSERT
// whose text happens to mention CURRENT_USER, a SELECT that also reads a table — runs as SQL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sql/stmt/statement_result.h"

namespace korvex::mywire {

inline constexpr std::string_view kMyServerVersion = "8.0.30-Korvex";
inline constexpr std::string_view kMyVersionComment = "Korvex MySQL-compatible endpoint";

struct LocalAnswer {
  enum class Kind : uint8_t {
    None,  // not a local statement: run it
    Ok,    // answer OK (an empty statement, a SET that changes nothing here)
    Row,   // answer one row of texts under `columns`
    Use,   // switch to `database`
    UseWithoutName,
  };
  Kind kind = Kind::None;
  std::vector<std::string> columns;
  ResultRow row;
  std::string database;
};

// How a statement is answered locally, if at all. `database` is the connection's display name.
LocalAnswer mysqlLocalAnswer(std::string_view sql, std::string_view database);

// The value of a session or global variable by its name (any letter case, no "@@" or scope): the
// settings this server behaves by; an empty text for the variables it has no use for.
std::string mysqlSystemVarValue(std::string_view upperName);

// The name a client sees for a database pool key: the file name without ".kvx"; "korvex" when the
// connection has no database.
std::string mysqlDatabaseDisplayName(std::string_view poolKey);

}  // namespace korvex::mywire
