#include "mysql/mysql_entry.h"

namespace korvex {

Result<StatementResult> ExecSQLWithMySQLView(const StatementDispatcher&, Database&, std::string_view,
                                             const MySQLArgs&, const ReadView*, MySQLSessionState*) {
  return fail(Error("MySQL-flavoured SQL is not supported yet"));
}

Result<StatementResult> ExecSQLWithMySQL(const StatementDispatcher& dispatcher, Database& db, std::string_view sql,
                                         const MySQLArgs& args, MySQLSessionState* state) {
  return ExecSQLWithMySQLView(dispatcher, db, sql, args, nullptr, state);
}

bool looksLikeMySQL(std::string_view) { return false; }

}  // namespace korvex
