// One PostgreSQL client connection: the record its task owns, and the message framing both phases
// of the conversation (start-up, then the query loop) read and write through.
//
// Every integer on the wire is big-endian. A message is a type byte, an Int32 length that counts
// itself and the body, then the body; the start-up packets have no type byte. Answers collect in
// the stream's write buffer and leave only at flush(), so a burst of messages goes out in few
// writes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auth/wire_auth.h"
#include "base/error.h"
#include "net/tcp/wire_stream.h"
#include "pg/pg_entry.h"
#include "service/pool.h"
#include "sql/stmt/session.h"
#include "wire/pg/pg_answer.h"

namespace korvex {

class Access;
class Services;

namespace pgwire {

// The largest message body a client may send once it has authenticated, and before that.
inline constexpr uint32_t kPgMaxMessage = 256u << 20;
inline constexpr uint32_t kPgMaxMessageBeforeAuth = 64u << 10;

struct PgMessage {
  char type = 0;
  std::string body;
};

// A statement's text with what the server reads from it once, before any value is bound: the
// answer the server gives it itself (pg_local_answers.h), which depends only on the text and on
// the connection's database and user. Shared by a prepared statement and its portals, so that an
// Execute neither copies the text nor reads it again.
struct PgPreparedText {
  std::string sql;
  std::optional<PgAnswer> local;
};

// A prepared statement (Parse) and a bound portal (Bind).
struct PgStatement {
  std::shared_ptr<const PgPreparedText> text;
  std::vector<uint32_t> paramTypes;  // as declared in Parse; 0 or missing: not declared
  // The rows as a Describe of the statement announced them (nullopt: not described, or no rows).
  std::optional<std::vector<PgColumn>> described;
};
struct PgPortal {
  std::shared_ptr<const PgPreparedText> text;
  PgArgs args;
  std::vector<int16_t> resultFormats;  // the client's result format codes
  // The rows as the client knows them, from a Describe of the portal or of its statement; once
  // set, Execute sends rows in exactly this shape and no RowDescription of its own.
  std::optional<std::vector<PgColumn>> described;
  // The statement's answer while the portal is part-way through it (Describe ran it, or an
  // Execute with a row limit stopped early); `sent` rows of it have gone to the client.
  std::optional<PgAnswer> pending;
  size_t sent = 0;
};

class PgConn {
 public:
  PgConn(tcp::WireStream& stream, Services& services, Access& access, std::string peerIP)
      : stream(stream), services(services), access(access), peerIP(std::move(peerIP)) {}
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  // Reads one typed message. The body may be at most `maxBody` bytes ("bad message length %d"
  // otherwise, read no further); a read failure is returned as it is (Code::EndOfFile at the end).
  // The start-up passes a deadline: a client must not hold a connection open by sending nothing.
  Result<PgMessage> readMsg(uint32_t maxBody = kPgMaxMessage, tcp::Clock::time_point deadline = tcp::Clock::time_point::max());
  // Buffers one message: the type byte, the length, the body.
  void writeMsg(char type, std::string_view body);
  // Buffers an ErrorResponse: severity "ERROR", the SQLSTATE code and the message.
  void sendError(std::string_view code, std::string_view message);
  // Buffers a ParameterStatus.
  void sendParameterStatus(std::string_view name, std::string_view value);
  // Sends what is buffered; false when the connection failed.
  bool flush() { return stream.flush(); }

  tcp::WireStream& stream;
  Services& services;
  Access& access;
  const std::string peerIP;

  DatabaseHandle db;          // set at the end of the start-up
  std::string user;           // the start-up parameter "user"
  std::string applicationName;
  std::unique_ptr<SQLSession> session;
  WireAccount authUser;       // null when no password was asked for
  StatementGuard guard;       // the server's check of every statement (demo mode)

  std::unordered_map<std::string, PgStatement> stmts;
  std::unordered_map<std::string, PgPortal> portals;
};

// Appends big-endian integers to a message body.
void putInt16(std::string& out, int16_t v);
void putInt32(std::string& out, int32_t v);
// Reads a big-endian Int32 from 4 bytes.
int32_t getInt32(const char* p);

// Runs the query phase of a connection that has finished its start-up, until the client
// terminates or a read fails.
void pgMessageLoop(PgConn& conn);

}  // namespace pgwire
}  // namespace korvex
