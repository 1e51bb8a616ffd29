// Statements of a MySQL connection: the text query path (COM_QUERY), the database switch
// (COM_INIT_DB and USE) and the one way every statement that is not answered locally runs and is
// answered, for text queries and prepared statements alike.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "mysql/mysql_entry.h"
#include "service/wire_result.h"
#include "wire/mysql/my_conn.h"
#include "wire/mysql/my_packets.h"

namespace korvex::mywire {

// Error codes and their SQLSTATEs.
inline constexpr uint16_t kErDbAccessDenied = 1044;  // "42000"
inline constexpr uint16_t kErNoDb = 1046;            // "3D000"
inline constexpr uint16_t kErUnknownCommand = 1047;  // "08S01"
inline constexpr uint16_t kErBadDb = 1049;           // "42000"
inline constexpr uint16_t kErSyntax = 1064;          // "42000"
inline constexpr uint16_t kErTableAccessDenied = 1142;  // "42000"
inline constexpr uint16_t kErUnknownStmt = 1243;     // "HY000"
inline constexpr uint16_t kErSwitchInTx = 1568;      // "25001"

// Answers one COM_QUERY text: locally when it is housekeeping, else as a statement.
void handleQuery(MyConn& conn, std::string_view sql);

// Makes `name` the connection's database (COM_INIT_DB, USE) and answers OK or ERR.
void switchDatabase(MyConn& conn, std::string_view name);

// Checks the statement against the user's role and runs it in the connection's session with
// `args` bound to its placeholders. The error carries the code and SQLSTATE to answer with.
struct StatementFailure {
  uint16_t code;
  std::string_view sqlState;
  std::string message;
};
std::expected<WireResult, StatementFailure> executeStatement(MyConn& conn, std::string_view sql, const MySQLArgs& args);

// Checks the statement against the user's role, runs it in the connection's session with `args`
// bound to its placeholders and answers: a result set (rows in `format`), an OK or an ERR.
// `stmt`, when given, is the prepared statement whose announced columns the answer keeps.
void runStatement(MyConn& conn, std::string_view sql, const MySQLArgs& args, RowFormat format,
                  const MyStatement* stmt = nullptr);

}  // namespace korvex::mywire
