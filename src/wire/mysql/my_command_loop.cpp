/*
 * Reads each client payload after login, takes its first byte as the command and hands the rest to
 * dispatch, which picks the handler; what a handler buffers leaves in one flush per command. The
 * loop ends on COM_QUIT, on a COM_CHANGE_USER whose connection failed, on a failed flush or on any
 * read failure, and only a too-large packet gets an ERR before it ends.
 */
#include "wire/mysql/my_conn.h"
#include "wire/mysql/my_handshake.h"
#include "wire/mysql/my_packets.h"
#include "wire/mysql/my_prepared.h"
#include "wire/mysql/my_query.h"

namespace korvex::mywire {
namespace {

constexpr uint16_t kErPacketTooLarge = 1153;

// Command bytes the dispatcher answers; any other byte gets an unknown-command ERR.
enum Command : uint8_t {
  kComQuit = 0x01,
  kComInitDB = 0x02,
  kComQuery = 0x03,
  kComFieldList = 0x04,
  kComStatistics = 0x09,
  kComPing = 0x0E,
  kComChangeUser = 0x11,
  kComStmtPrepare = 0x16,
  kComStmtExecute = 0x17,
  kComStmtSendLongData = 0x18,
  kComStmtClose = 0x19,
  kComStmtReset = 0x1A,
};

// Answers one command; false when the client quits or the connection must end.
bool dispatch(MyConn& conn, uint8_t command, std::string_view body) {
  switch (command) {
    case kComQuit: return false;
    case kComInitDB: switchDatabase(conn, body); break;
    case kComQuery: handleQuery(conn, body); break;
    // COM_FIELD_LIST is answered with a bare EOF, so clients see no columns.
    case kComFieldList: writeEOF(conn); break;
    case kComStatistics: conn.writePacket("Uptime: 0  Korvex MySQL-compatible endpoint"); break;
    case kComPing: writeOK(conn); break;
    case kComChangeUser: return myChangeUser(conn, body);
    case kComStmtPrepare: handleStmtPrepare(conn, body); break;
    case kComStmtExecute: handleStmtExecute(conn, body); break;
    case kComStmtSendLongData: handleStmtSendLongData(conn, body); break;
    case kComStmtClose: handleStmtClose(conn, body); break;
    case kComStmtReset: handleStmtReset(conn, body); break;
    default: writeErr(conn, kErUnknownCommand, "08S01", "unknown command"); break;
  }
  return true;
}

}  // namespace

void myCommandLoop(MyConn& conn) {
  if (!conn.session) conn.session = NewSQLSession(conn.guard);
  for (;;) {
    Result<std::string> packet = conn.readPacket();
    if (!packet) {
      // A packet over the limit is never read, so the stream cannot go on; the client learns why.
      if (packet.error().code() != Code::EndOfFile && packet.error().message() == "packet too large") {
        writeErr(conn, kErPacketTooLarge, "08S01", "packet too large");
        (void)conn.flush();
      }
      break;
    }
    // An empty payload has no command byte, so it is skipped without an answer.
    if (packet->empty()) continue;
    const uint8_t command = static_cast<uint8_t>((*packet)[0]);
    const bool more = dispatch(conn, command, std::string_view(*packet).substr(1));
    // COM_QUIT returns false before this flush, so nothing is sent after it.
    if (!more || !conn.flush()) break;
  }
}

}  // namespace korvex::mywire
