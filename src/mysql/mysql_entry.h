// The MySQL statement entry: the one way MySQL-flavoured SQL (backticks, ? parameters, SHOW and
// DESCRIBE, MySQL CREATE TABLE and INSERT variants, LIMIT offset, count) reaches the SQL layer.
//
// It takes one statement, answers the statements the SQL layer has no use for itself, sends the
// MySQL-only forms to their translators and hands everything else, rewritten into the common SQL,
// to the dispatcher. Like the PostgreSQL entry it is stateless apart from the last insert id.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/value.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;
class StatementDispatcher;
struct ReadView;

// The values of a statement's ? and $N placeholders, in order.
using MySQLArgs = std::vector<Value>;

// What one MySQL connection remembers between statements. A wire connection passes its own, so
// that LAST_INSERT_ID() answers the connection's last insert and no other client's; callers without
// a connection (HTTP, RPC, script import) pass none and share the database's value.
struct MySQLSessionState {
  int64_t lastInsertID = 0;
};

Result<StatementResult> ExecSQLWithMySQLView(const StatementDispatcher& dispatcher, Database& db, std::string_view sql,
                                             const MySQLArgs& args, const ReadView* view,
                                             MySQLSessionState* state = nullptr);
Result<StatementResult> ExecSQLWithMySQL(const StatementDispatcher& dispatcher, Database& db, std::string_view sql,
                                         const MySQLArgs& args, MySQLSessionState* state = nullptr);

// Whether a text given without a flavour reads as MySQL-flavoured.
bool looksLikeMySQL(std::string_view sql);

}  // namespace korvex
