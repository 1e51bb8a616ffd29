/*
 * Runs the query phase of a connection. It reads one message at a time and hands each to its
 * handler, with one PgQueryState shared by all messages. It also decides when ReadyForQuery is
 * sent and the buffer flushed. A failed read, a failed flush or Terminate ('X') ends the loop by
 * returning.
 */
#include <fmt/format.h>

#include "base/text/quote.h"
#include "wire/pg/pg_conn.h"
#include "wire/pg/pg_query_handlers.h"

namespace korvex::pgwire {
namespace {

// The status byte is taken from the state after the handlers ran, so it shows any transaction they
// opened or failed.
void sendReadyForQuery(PgConn& conn, PgQueryState& state) {
  const char status = pgTransactionStatus(conn, state);
  appendPgMessage(conn.stream.out(), 'Z', std::string_view(&status, 1));
}

}  // namespace

void pgMessageLoop(PgConn& conn) {
  PgQueryState state;
  for (;;) {
    Result<PgMessage> read = conn.readMsg();
    if (!read) return;
    const PgMessage& msg = *read;
    if (msg.type == 'X') return;
    // Sync is checked before the skip test, so it still ends an error-skipping phase and is always
    // answered.
    if (msg.type == 'S') {
      state.skipUntilSync = false;
      sendReadyForQuery(conn, state);
      if (!conn.flush()) return;
      continue;
    }
    // After an error in the extended protocol, everything up to the next Sync is dropped.
    if (state.skipUntilSync) continue;
    switch (msg.type) {
      case 'Q':
        pgHandleQuery(conn, state, msg.body);
        // A simple Query ends with its own ReadyForQuery; it needs no Sync.
        sendReadyForQuery(conn, state);
        if (!conn.flush()) return;
        break;
      // Extended messages only buffer their answers. Nothing reaches the client until a Sync, a
      // Flush ('H') or a later Query flushes.
      case 'P': pgHandleParse(conn, state, msg.body); break;
      case 'B': pgHandleBind(conn, state, msg.body); break;
      case 'D': pgHandleDescribe(conn, state, msg.body); break;
      case 'E': pgHandleExecute(conn, state, msg.body); break;
      case 'C': pgHandleClose(conn, state, msg.body); break;
      case 'H':
        if (!conn.flush()) return;
        break;
      default:
        // An unknown type gets an error and ReadyForQuery but does not set skipUntilSync.
        conn.sendError(kPgProtocolViolation, fmt::format("unsupported message type {}", formatQ(std::string_view(&msg.type, 1))));
        sendReadyForQuery(conn, state);
        if (!conn.flush()) return;
        break;
    }
  }
}

}  // namespace korvex::pgwire
