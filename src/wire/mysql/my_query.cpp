#include "wire/mysql/my_query.h"

#include "auth/access.h"
#include "auth/statement_class.h"
#include "service/services.h"
#include "service/wire_db.h"
#include "service/wire_result.h"
#include "wire/mysql/my_local_answers.h"

namespace korvex::mywire {
namespace {

// The check behind a database switch, on the database it reaches: a system name ("mysql", "")
// reaches the current database, which the account must be allowed as well.
Status checkReachedDB(MyConn& conn, const DatabaseHandle& handle) {
  if (!conn.authUser) return {};
  const std::string stem = mysqlDatabaseDisplayName(handle.name);
  if (wireCheckDBAccess(conn.access, conn.authUser, stem)) return {};
  return wireCheckDBAccess(conn.access, conn.authUser, handle.name);
}

}  // namespace

void switchDatabase(MyConn& conn, std::string_view name) {
  if (conn.session && conn.session->inTransaction()) {
    writeErr(conn, kErSwitchInTx, "25001",
             "cannot switch databases with an open transaction — COMMIT or ROLLBACK first");
    return;
  }
  if (Status allowed = wireCheckDBAccess(conn.access, conn.authUser, name); !allowed) {
    writeErr(conn, kErDbAccessDenied, "42000", allowed.error().message());
    return;
  }
  const bool mayCreate = !conn.access.multiUser() && conn.access.passwordHash().empty();
  Result<DatabaseHandle> handle = resolveWireDB(conn.services, name, mayCreate);
  if (!handle) {
    writeErr(conn, kErBadDb, "42000", handle.error().message());
    return;
  }
  if (Status allowed = checkReachedDB(conn, *handle); !allowed) {
    writeErr(conn, kErDbAccessDenied, "42000", allowed.error().message());
    return;
  }
  conn.db = std::move(*handle);
  writeOK(conn);
}

std::expected<WireResult, StatementFailure> executeStatement(MyConn& conn, std::string_view sql,
                                                             const MySQLArgs& args) {
  // The role is read as the MySQL entry reads the text (backslash escapes, "#" comments), and only
  // for a connection with an account: without one every statement passes.
  if (conn.authUser) {
    if (Status allowed = wireCheckRole(conn.access, conn.authUser, mysqlOperationRole(sql)); !allowed) {
      return std::unexpected(StatementFailure{kErTableAccessDenied, "42000", allowed.error().message()});
    }
  }
  if (!conn.db.db) return std::unexpected(StatementFailure{kErNoDb, "3D000", "no database selected"});
  if (!conn.session) conn.session = NewSQLSession(conn.guard);
  const StatementDispatcher& dispatcher = *conn.services.statements.dispatcher();
  MySQLSessionState* state = &conn.state;
  const int64_t idBefore = state->lastInsertID;
  Result<StatementResult> result = conn.session->execDialect(
      *conn.db.db, sql,
      [&](Database& db, std::string_view s) { return ExecSQLWithMySQL(dispatcher, db, s, args, state); },
      [&](Database& db, std::string_view s, const ReadView* view) {
        return ExecSQLWithMySQLView(dispatcher, db, s, args, view, state);
      });
  if (!result) {
    if (isNoTransaction(result.error())) return WireResult{};
    return std::unexpected(StatementFailure{kErSyntax, "42000", result.error().message()});
  }
  WireResult answer = extractWireResult(sql, std::move(*result));
  // The id this statement generated: the result names it, or the connection's LAST_INSERT_ID
  // moved while it ran.
  if (!answer.isQuery && answer.lastInsertID == 0 && state->lastInsertID != idBefore) {
    answer.lastInsertID = state->lastInsertID;
  }
  return answer;
}

void runStatement(MyConn& conn, std::string_view sql, const MySQLArgs& args, RowFormat format,
                  const MyStatement* stmt) {
  std::expected<WireResult, StatementFailure> answer = executeStatement(conn, sql, args);
  if (!answer) {
    writeErr(conn, answer.error().code, answer.error().sqlState, answer.error().message);
    return;
  }
  if (!answer->isQuery) {
    writeOK(conn, answer->affected, answer->lastInsertID, answer->notice);
    return;
  }
  // A driver decodes binary rows by the column types of the prepare answer, which named no types.
  if (stmt && !stmt->columns.empty() && stmt->columns.size() == answer->columns.size()) {
    const std::vector<uint8_t> announced(stmt->columns.size(), kTypeVarString);
    writeResultSet(conn, answer->columns, answer->rows, format, &announced);
    return;
  }
  writeResultSet(conn, answer->columns, answer->rows, format);
}

void handleQuery(MyConn& conn, std::string_view sql) {
  LocalAnswer local = mysqlLocalAnswer(sql, mysqlDatabaseDisplayName(conn.db.name));
  switch (local.kind) {
    case LocalAnswer::Kind::Ok:
      writeOK(conn);
      return;
    case LocalAnswer::Kind::Row:
      writeResultSet(conn, local.columns, {std::move(local.row)}, RowFormat::Text);
      return;
    case LocalAnswer::Kind::Use:
      switchDatabase(conn, local.database);
      return;
    case LocalAnswer::Kind::UseWithoutName:
      writeErr(conn, kErSyntax, "42000", "USE requires a database name");
      return;
    case LocalAnswer::Kind::None:
      break;
  }
  runStatement(conn, sql, {}, RowFormat::Text);
}

}  // namespace korvex::mywire
