// The handlers of the query phase's messages: the simple query protocol (one text, any number of
// statements) and the extended one (Parse, Bind, Describe, Execute, Close). Each writes its
// answer into the connection's buffer; the message loop flushes.
#pragma once

#include <string_view>

#include "wire/pg/pg_conn.h"
#include "wire/pg/pg_statement_run.h"

namespace korvex::pgwire {

// Sends a whole answer in text format: RowDescription, DataRows and CommandComplete for rows,
// CommandComplete for a command, EmptyQueryResponse, or the ErrorResponse.
void pgSendAnswer(PgConn& conn, const PgAnswer& answer);

// Runs the statements of a Query in order up to the first that fails.
void pgHandleQuery(PgConn& conn, PgQueryState& state, std::string_view text);

// An extended-protocol message whose handling fails answers with an ErrorResponse and sets
// `state.skipUntilSync`.
void pgHandleParse(PgConn& conn, PgQueryState& state, std::string_view body);
void pgHandleBind(PgConn& conn, PgQueryState& state, std::string_view body);
void pgHandleDescribe(PgConn& conn, PgQueryState& state, std::string_view body);
void pgHandleExecute(PgConn& conn, PgQueryState& state, std::string_view body);
void pgHandleClose(PgConn& conn, PgQueryState& state, std::string_view body);

}  // namespace korvex::pgwire
