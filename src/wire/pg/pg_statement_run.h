// Running one statement of a PostgreSQL connection, to an answer the protocol handlers send.
//
// A statement is answered by the server itself (pg_local_answers.h), or passes the account's
// permission check and runs in the connection's SQL session with the PostgreSQL-flavour entry.
// An error inside an explicit transaction aborts it, as PostgreSQL does: until the client ends
// the transaction, every statement but COMMIT and ROLLBACK is refused with 25P02, and COMMIT rolls
// the transaction back and answers ROLLBACK. The session's open transaction stays until then.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pg/pg_entry.h"
#include "wire/pg/pg_conn.h"
#include "wire/pg/pg_answer.h"

namespace korvex::pgwire {

// What the query protocol keeps besides the connection record.
struct PgQueryState {
  bool txFailed = false;       // an error inside the open transaction; cleared when it ends
  bool skipUntilSync = false;  // an extended-protocol error: messages up to Sync are dropped
};


// The SQLSTATE of a statement the SQL layer refused, and of one in an aborted transaction.
inline constexpr std::string_view kPgStatementError = "42000";
inline constexpr std::string_view kPgInFailedTransaction = "25P02";
inline constexpr std::string_view kPgInFailedTransactionText =
    "current transaction is aborted, commands ignored until end of transaction block";

// The SQL session of a PostgreSQL connection: it reads each statement by the PostgreSQL lexer
// (pgStatementReading) to tell transaction statements and writes, so that what a $$ body, an
// E'…' literal or a nested comment holds decides nothing and what follows them is not missed.
std::unique_ptr<SQLSession> pgNewSession(StatementGuard guard);

// Runs one statement (or answers it locally) with the $n arguments.
PgAnswer pgRunStatement(PgConn& conn, PgQueryState& state, std::string_view sql, const PgArgs& args);

// Reads a statement's text once for every later run of it on this connection (Parse).
std::shared_ptr<const PgPreparedText> pgPrepareText(const PgConn& conn, std::string sql);
// pgRunStatement for a text read beforehand.
PgAnswer pgRunPrepared(PgConn& conn, PgQueryState& state, const PgPreparedText& text, const PgArgs& args);

// The statement's answer when the server gives it without a database (pg_local_answers.h).
std::optional<PgAnswer> pgLocalStatementAnswer(const PgConn& conn, std::string_view sql);

// ReadyForQuery's status: 'E' in an aborted transaction, 'T' in an open one, else 'I'.
char pgTransactionStatus(PgConn& conn, PgQueryState& state);

}  // namespace korvex::pgwire
