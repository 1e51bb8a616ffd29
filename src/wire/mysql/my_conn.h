// One MySQL client connection: the record its task owns, the packet framing (a 3-byte
// little-endian length, a sequence id, the payload) and the little-endian readers and writers of
// the protocol's integers and strings.
//
// A payload of 16 MiB − 1 bytes or more travels as several packets of that size and a shorter last
// one (possibly empty), in both directions, as the protocol requires. Answers collect in the
// stream's write buffer and leave at flush(), once per answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/wire_auth.h"
#include "base/error.h"
#include "mysql/mysql_entry.h"
#include "net/tcp/wire_stream.h"
#include "service/pool.h"
#include "sql/stmt/session.h"
#include "wire/mysql/my_bytes.h"

namespace korvex {

class Access;
class Services;

namespace mywire {

struct MyLoginSettings;

inline constexpr size_t kMyMaxPacketChunk = 0xFFFFFF;
// The largest payload a client may send once it has logged in, and before that.
inline constexpr size_t kMyMaxPayload = 64u << 20;
inline constexpr size_t kMyMaxPayloadBeforeAuth = 64u << 10;

// A prepared statement of a connection.
struct MyStatement {
  std::string sql;
  uint16_t paramCount = 0;
  // The parameter types of the last execute that sent them (a later execute may omit them).
  std::string paramTypes;
  // Data of COM_STMT_SEND_LONG_DATA, by parameter, until the next execute.
  std::map<uint16_t, std::string> longData;
  // The result columns announced by the prepare answer; every execute answers under them.
  std::vector<std::string> columns;
};

class MyConn {
 public:
  MyConn(tcp::WireStream& stream, Services& services, Access& access, std::string peerIP)
      : stream(stream), services(services), access(access), peerIP(std::move(peerIP)) {}
  MyConn(const MyConn&) = delete;
  MyConn& operator=(const MyConn&) = delete;

  // Reads one payload, joining the packets of a payload of 16 MiB − 1 bytes or more, and sets `seq`
  // to the id after the last packet read. A payload over `maxPayload` fails ("packet too large")
  // without reading it; a read failure is returned as it is (Code::EndOfFile at the end, "read
  // timed out" past `readDeadline`, "server stopping" once the server stops).
  Result<std::string> readPacket(size_t maxPayload = kMyMaxPayload);
  // Buffers one payload as one or more packets, numbering them from `seq`.
  void writePacket(std::string_view payload);
  // Sends what is buffered; false when the connection failed.
  bool flush() { return stream.flush(); }
  // Rolls back a transaction the session still has open, exactly as a ROLLBACK statement would:
  // the database's write slot and the snapshot are released. Nothing happens outside one.
  void rollbackOpenTransaction();

  tcp::WireStream& stream;
  Services& services;
  Access& access;
  const std::string peerIP;

  // Reads give up at this instant: the end of the login's time allowance until the client has
  // logged in, never after (an idle client may stay until the server stops).
  tcp::Clock::time_point readDeadline = tcp::Clock::time_point::max();
  DatabaseHandle db;               // the connection's current database; may be empty
  uint8_t seq = 0;                 // the sequence id of the next packet written
  std::unique_ptr<SQLSession> session;
  uint32_t clientFlags = 0;        // negotiated capability flags
  std::string scramble;            // the 20-byte challenge of the handshake
  std::string user;
  WireAccount authUser;            // null when the server asks for no password
  StatementGuard guard;            // the server's check of every statement (demo mode)
  MySQLSessionState state;         // LAST_INSERT_ID of this connection
  std::map<uint32_t, MyStatement> stmts;
  uint32_t nextStmtID = 1;
  // The server's login settings, for COM_CHANGE_USER (my_handshake.h).
  const MyLoginSettings* login = nullptr;
};

// Runs the command phase of a connection that has logged in, until the client quits or a read
// fails.
void myCommandLoop(MyConn& conn);

}  // namespace mywire
}  // namespace korvex
