/*
 * Runs one statement for the PostgreSQL front end. A statement passes, in order, the
 * aborted-transaction check, its local answer, the account's role check, the optional gathering of
 * catalog lists, and execution in the connection's SQL session; the result becomes a PgAnswer.
 * PgQueryState.txFailed carries across calls: an error inside a transaction sets it, and a
 * transaction-ending statement or a session no longer in a transaction clears it.
 * pgTransactionStatus reports it as the ReadyForQuery status byte.
 */
#include "wire/pg/pg_statement_run.h"

#include <filesystem>
#include <vector>

#include "auth/access.h"
#include "auth/statement_class.h"
#include "auth/wire_auth.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "pg/pg_catalog_context.h"
#include "pg/pg_catalog_tables.h"
#include "service/services.h"
#include "service/statements.h"
#include "sql/stmt/session.h"
#include "wire/pg/pg_bind_args.h"
#include "wire/pg/pg_local_answers.h"
#include "wire/pg/pg_startup.h"

namespace korvex::pgwire {
namespace {

enum class TxExit { None, Commit, Rollback };

// COMMIT, END, ROLLBACK and ABORT, each with an optional WORK or TRANSACTION: the statements that
// end an aborted transaction. Read without comments, as PostgreSQL reads them.
TxExit transactionExit(std::string_view sql) {
  const std::string reading = pgStatementReading(sql);
  std::string_view text = trimWhiteSpace(reading);
  while (text.ends_with(';')) text = trimWhiteSpace(text.substr(0, text.size() - 1));
  std::vector<std::string> words;
  size_t i = 0;
  // Stops once a third word is taken. Example: "ROLLBACK TO sp" gives three words and so None,
  // which leaves the transaction aborted.
  while (i < text.size() && words.size() <= 2) {
    i = skipAsciiSpace(text, i);
    size_t j = i;
    while (j < text.size() && !isAsciiSpace(text[j])) ++j;
    if (j > i) words.push_back(toAsciiUpper(text.substr(i, j - i)));
    i = j;
  }
  if (words.empty() || words.size() > 2) return TxExit::None;
  if (words.size() == 2 && words[1] != "WORK" && words[1] != "TRANSACTION") return TxExit::None;
  if (words[0] == "COMMIT" || words[0] == "END") return TxExit::Commit;
  if (words[0] == "ROLLBACK" || words[0] == "ABORT") return TxExit::Rollback;
  return TxExit::None;
}

// Both callbacks bind the same args and capture by reference, which holds only because execDialect
// uses them within this call.
Result<StatementResult> runInSession(PgConn& conn, std::string_view sql, const PgArgs& args) {
  const StatementDispatcher& dispatcher = *conn.services.statements.dispatcher();
  return conn.session->execDialect(
      *conn.db.db, sql,
      [&](Database& db, std::string_view s) { return ExecSQLWithArgs(dispatcher, db, s, args); },
      [&](Database& db, std::string_view s, const ReadView* view) {
        return ExecSQLWithArgsView(dispatcher, db, s, args, view);
      });
}

// The server's accounts and the databases this connection's account may open: the emulated
// catalog's role and database lists (psql's \du and \l).
PgCatalogContext catalogContext(PgConn& conn) {
  PgCatalogContext context;
  // Each role carries its name, whether it is an admin, and whether it is enabled.
  for (const User& u : conn.access.users.list()) context.roles.push_back({u.Username, u.Role == "admin", !u.Disabled});
  std::vector<std::string> keys;
  std::error_code ec;
  // Counts only non-directory entries ending in kPoolExtension. A listing error ends the scan
  // quietly with whatever was found so far.
  for (std::filesystem::directory_iterator it(conn.services.config().DataDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    const std::string name = it->path().filename().string();
    if (!it->is_directory(typeEc) && name.ends_with(kPoolExtension)) keys.push_back(name);
  }
  for (const auto& [name, path] : conn.services.linked.All()) keys.push_back(name);
  for (const std::string& key : keys) {
    // The same check start-up makes; stem() drops the extension from the name shown.
    if (checkDatabaseAccess(conn.access, conn.authUser, key)) {
      context.databases.push_back(std::filesystem::path(key).stem().string());
    }
  }
  return context;
}

// The end of an aborted transaction: whatever the client asked for, it is rolled back.
PgAnswer endFailedTransaction(PgConn& conn, PgQueryState& state) {
  // The flag is cleared even if the rollback fails. A "no transaction" error is ignored because
  // the transaction is already gone.
  Result<StatementResult> rolledBack = runInSession(conn, "ROLLBACK", {});
  state.txFailed = false;
  if (!rolledBack && !isNoTransaction(rolledBack.error())) {
    return PgAnswer::failure(std::string(kPgStatementError), rolledBack.error().message());
  }
  return PgAnswer::command("ROLLBACK");
}

// `local` is the statement's local answer (pgLocalStatementAnswer), read before.
PgAnswer runStatement(PgConn& conn, PgQueryState& state, std::string_view sql, const PgArgs& args,
                      const std::optional<PgAnswer>& local) {
  if (state.txFailed) {
    // The session has left the transaction, so the flag is stale.
    if (!conn.session->inTransaction()) {
      state.txFailed = false;
    } else {
      if (transactionExit(sql) != TxExit::None) return endFailedTransaction(conn, state);
      // Until the transaction is ended, any other statement is refused.
      return PgAnswer::failure(std::string(kPgInFailedTransaction), std::string(kPgInFailedTransactionText));
    }
  }
  // Coming after the aborted-transaction check, even local answers are refused inside an aborted
  // transaction.
  if (local) return *local;

  // The role is read as the PostgreSQL entry will read the statement (only an account is checked).
  if (conn.authUser) {
    if (Status allowed = wireCheckRole(conn.access, conn.authUser, pgOperationRole(sql)); !allowed) {
      return PgAnswer::failure("42501", allowed.error().message());
    }
  }
  // Only a statement that can read the catalog gathers its role and database lists.
  std::optional<PgCatalogContext> catalog;
  // The scope object installs the lists only while this statement runs.
  if (namesPgCatalogTable(sql)) catalog = catalogContext(conn);
  std::optional<ScopedPgCatalogContext> catalogScope;
  if (catalog) catalogScope.emplace(*catalog);
  Result<StatementResult> result = runInSession(conn, sql, args);
  if (!result) {
    // COMMIT or ROLLBACK without a transaction: nothing to do, and no error for the client.
    if (isNoTransaction(result.error())) return PgAnswer::command(commandVerb(sql));
    return PgAnswer::failure(std::string(kPgStatementError), result.error().message());
  }
  WireResult wire = extractWireResult(sql, std::move(*result));
  // For example, an insert of 3 rows gets the tag "INSERT 0 3".
  if (!wire.isQuery) return PgAnswer::command(pgCommandTag(wire.verb, false, 0, wire.affected));
  PgAnswer answer;
  answer.kind = PgAnswer::Kind::Rows;
  answer.verb = std::move(wire.verb);
  answer.affected = wire.affected;
  // Column types are read from the values' kinds.
  answer.columns = pgColumnsOf(wire.columns, wire.rows);
  answer.rows = std::move(wire.rows);
  return answer;
}

}  // namespace

std::unique_ptr<SQLSession> pgNewSession(StatementGuard guard) {
  return NewSQLSession(std::move(guard), pgStatementReading);
}

// A Row answer becomes a single text column holding a single row, tagged as a SELECT.
std::optional<PgAnswer> pgLocalStatementAnswer(const PgConn& conn, std::string_view sql) {
  std::optional<PgLocalAnswer> local = pgLocalAnswer(sql, PgLocalContext{pgDisplayDBName(conn.db.name), conn.user});
  if (!local) return std::nullopt;
  switch (local->kind) {
    case PgLocalAnswer::Kind::Empty: return PgAnswer{};
    case PgLocalAnswer::Kind::Command: return PgAnswer::command(std::move(local->tag));
    case PgLocalAnswer::Kind::Row: break;
  }
  PgAnswer answer;
  answer.kind = PgAnswer::Kind::Rows;
  answer.verb = "SELECT";
  answer.columns.push_back({std::move(local->column), kPgOidText});
  answer.rows.push_back(ResultRow{Value(std::move(local->value))});
  return answer;
}

namespace {

PgAnswer runAndNoteFailure(PgConn& conn, PgQueryState& state, std::string_view sql, const PgArgs& args,
                           const std::optional<PgAnswer>& local) {
  PgAnswer answer = runStatement(conn, state, sql, args, local);
  // Any error inside an explicit transaction aborts it.
  if (answer.kind == PgAnswer::Kind::Error && conn.session->inTransaction()) state.txFailed = true;
  return answer;
}

}  // namespace

PgAnswer pgRunStatement(PgConn& conn, PgQueryState& state, std::string_view sql, const PgArgs& args) {
  return runAndNoteFailure(conn, state, sql, args, pgLocalStatementAnswer(conn, sql));
}

// The local answer is computed once, at prepare time, from the current database name and user.
std::shared_ptr<const PgPreparedText> pgPrepareText(const PgConn& conn, std::string sql) {
  auto text = std::make_shared<PgPreparedText>();
  text->local = pgLocalStatementAnswer(conn, sql);
  text->sql = std::move(sql);
  return text;
}

PgAnswer pgRunPrepared(PgConn& conn, PgQueryState& state, const PgPreparedText& text, const PgArgs& args) {
  return runAndNoteFailure(conn, state, text.sql, args, text.local);
}

// 'I' means idle and clears the flag, 'T' means in a transaction, 'E' means in a failed
// transaction.
char pgTransactionStatus(PgConn& conn, PgQueryState& state) {
  if (!conn.session->inTransaction()) {
    state.txFailed = false;
    return 'I';
  }
  return state.txFailed ? 'E' : 'T';
}

}  // namespace korvex::pgwire
