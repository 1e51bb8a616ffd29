/*
 * Answers a simple Query message. The text is split into statements, each one runs through
 * pgRunStatement, and pgSendAnswer appends its messages to the connection's write buffer. Nothing
 * here flushes the buffer.
 */
#include "pg/pg_lexer.h"
#include "wire/pg/pg_query_handlers.h"

namespace korvex::pgwire {

// An Empty answer becomes an EmptyQueryResponse ('I'). A Rows answer becomes a RowDescription, one
// DataRow per row, and a CommandComplete whose tag counts the rows, all with an empty format list.
void pgSendAnswer(PgConn& conn, const PgAnswer& answer) {
  std::string& out = conn.stream.out();
  switch (answer.kind) {
    case PgAnswer::Kind::Empty:
      appendPgMessage(out, 'I', {});
      return;
    case PgAnswer::Kind::Command:
      appendCommandComplete(out, answer.tag);
      return;
    case PgAnswer::Kind::Error:
      conn.sendError(answer.error.code, answer.error.message);
      return;
    case PgAnswer::Kind::Rows:
      break;
  }
  appendRowDescription(out, answer.columns, {});
  for (const ResultRow& row : answer.rows) appendDataRow(out, row, answer.columns, {});
  appendCommandComplete(out, pgCommandTag(answer.verb, true, answer.rows.size(), answer.affected));
}

void pgHandleQuery(PgConn& conn, PgQueryState& state, std::string_view text) {
  while (text.ends_with('\0')) text.remove_suffix(1);
  const std::vector<std::string> statements = pgSplitStatements(text);
  if (statements.empty()) {
    pgSendAnswer(conn, PgAnswer{});
    return;
  }
  for (const std::string& sql : statements) {
    const PgAnswer answer = pgRunStatement(conn, state, sql, {});
    pgSendAnswer(conn, answer);
    // As in PostgreSQL, the statements after a failing one do not run.
    if (answer.kind == PgAnswer::Kind::Error) return;
  }
}

}  // namespace korvex::pgwire
