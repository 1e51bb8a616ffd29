// The MySQL entry: reads the statement by MySQL's rules once, answers what it answers itself,
// and hands everything else on in the common dialect.
#include "mysql/mysql_entry.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "mysql/mysql_create_table.h"
#include "mysql/mysql_insert.h"
#include "mysql/mysql_last_insert.h"
#include "mysql/mysql_routing.h"
#include "mysql/mysql_show.h"
#include "mysql/mysql_text.h"
#include "pg/pg_entry.h"
#include "sql/stmt/dispatch.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

constexpr std::string_view kMySQLRollbackNotice =
    "ROLLBACK is not supported — Korvex writes are persistent. Use a backup/restore for point-in-time recovery.";

// The routing tests read only the start of a statement; a statement may be megabytes of values.
constexpr size_t kMySQLHeadBytes = 256;

StatementResult mysqlNotice(std::string_view notice) {
  StatementResult result = StatementResult::exec(0);
  result.set("notice", Value(notice));
  return result;
}

std::string_view trimTrailingSemicolons(std::string_view text) {
  text = trimWhiteSpace(text);
  while (text.ends_with(';')) text = trimWhiteSpace(text.substr(0, text.size() - 1));
  return text;
}


StatementResult lastInsertIDAnswer(int64_t value) {
  std::vector<ResultRow> rows;
  rows.push_back({Value(value)});
  return StatementResult::select({"LAST_INSERT_ID()"}, RowList{std::move(rows), false}, false);
}

// Runs a statement already in the common dialect.
Result<StatementResult> execCommon(const StatementDispatcher& dispatcher, Database& db, std::string_view common,
                                   const ReadView* view) {
  const std::string upper = toAsciiUpper(common.substr(0, kMySQLHeadBytes));
  if (upper.starts_with("DROP TABLE")) {
    // The dispatcher drops every listed table; IF EXISTS of a missing one is a notice.
    Result<StatementResult> dropped = dispatcher.execSQLView(db, common, view);
    if (!dropped && isNoSuchTableError(dropped.error()) && upper.find("IF EXISTS") != std::string::npos) {
      return mysqlNotice("table did not exist");
    }
    return dropped;
  }
  if (upper.starts_with("DROP INDEX")) return dispatcher.execSQLView(db, mysqlNormalizeDropIndex(common), view);
  if (upper.starts_with("CREATE INDEX") || upper.starts_with("CREATE UNIQUE INDEX")) {
    return dispatcher.execSQLView(db, mysqlNormalizeCreateIndex(common), view);
  }
  return dispatcher.execSQLView(db, mysqlNormalizeLimit(common), view);
}

}  // namespace

Result<StatementResult> ExecSQLWithMySQLView(const StatementDispatcher& dispatcher, Database& db, std::string_view sql,
                                             const MySQLArgs& args, const ReadView* view, MySQLSessionState* state) {
  const std::string plain = collapseSQLWhitespaceMySQL(trimTrailingSemicolons(mysqlStripComments(sql)));
  const std::string_view text = trimTrailingSemicolons(plain);
  if (text.empty()) return mysqlNotice("empty statement");
  // Exact comparisons stay exact: a cut head is longer than any statement compared whole.
  const std::string head = toAsciiUpper(text.substr(0, kMySQLHeadBytes));
  const std::string_view u = head;

  if (mysqlIsRollback(u)) {
    StatementResult result = mysqlNotice(kMySQLRollbackNotice);
    result.set("warning", Value("rollback_unsupported"));
    return result;
  }
  if (mysqlIsNoOp(u)) return mysqlNotice("no-op");
  if (u.starts_with("SHOW ") || u.starts_with("DESCRIBE ") || u.starts_with("DESC ")) return execShowMySQL(db, text);
  if (u.starts_with("USE ")) return mysqlNotice("USE is a no-op in Korvex");
  if (mysqlIsLastInsertIDOnly(u)) {
    return lastInsertIDAnswer(state != nullptr ? state->lastInsertID : mysqlLastInsertID(db));
  }

  const bool insert = u.starts_with("INSERT") || u.starts_with("REPLACE");
  if (insert) dispatcher.countInsert();
  // From here on the statement is in the common dialect, its arguments bound as literals.
  KVX_ASSIGN(std::string common, mysqlTranslateText(text, args));
  if (insert) return execInsertMySQL(db, common, state);
  if (u.starts_with("CREATE TABLE")) return execCreateTableMySQL(db, common);
  return execCommon(dispatcher, db, common, view);
}

Result<StatementResult> ExecSQLWithMySQL(const StatementDispatcher& dispatcher, Database& db, std::string_view sql,
                                         const MySQLArgs& args, MySQLSessionState* state) {
  return ExecSQLWithMySQLView(dispatcher, db, sql, args, nullptr, state);
}

}  // namespace korvex
