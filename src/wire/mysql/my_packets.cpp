/*
 * Builds MySQL protocol payloads and writes them on a MyConn. The OK, ERR and EOF builders add
 * their SQLSTATE, status or warning fields only when the client flags include kClientProtocol41.
 * serverStatus supplies the status read from the connection's session. writeResultSet chains the
 * builders: column count, column definitions typed by mysqlColumnTypes unless types are given,
 * EOF, one packet per row in text or binary form, and a closing EOF.
 */
#include "wire/mysql/my_packets.h"

#include <limits>

#include "service/wire_result.h"
#include "wire/mysql/my_binary.h"

namespace korvex::mywire {
namespace {

// Character set ids announced in column definitions: utf8 for text columns, the binary set for
// numeric ones.
constexpr uint16_t kCharsetUtf8 = 33;
constexpr uint16_t kCharsetBinary = 63;
// The decimals of a DOUBLE column whose values carry their own precision: clients that turn a
// binary double into text then print it in full instead of rounding it to 0 places.
constexpr uint8_t kNotFixedDecimals = 31;

}  // namespace

uint16_t serverStatus(MyConn& conn) {
  uint16_t status = kStatusAutocommit;
  if (conn.session && conn.session->inTransaction()) status |= kStatusInTrans;
  return status;
}

std::string okPayload(uint32_t clientFlags, uint16_t status, int64_t affected, int64_t lastInsertID,
                      std::string_view message) {
  std::string p(1, '\x00');
  putLenenc(p, static_cast<uint64_t>(affected));
  putLenenc(p, static_cast<uint64_t>(lastInsertID));
  if (clientFlags & kClientProtocol41) {
    putU16(p, status);
    putU16(p, 0);  // warnings
  }
  // The info text travels length-prefixed, as servers send it and the C client library reads it
  // (a bare text would have its first byte taken for a length).
  if (!message.empty()) putLenencString(p, message);
  return p;
}

std::string errPayload(uint32_t clientFlags, uint16_t code, std::string_view sqlState, std::string_view message) {
  std::string p(1, '\xFF');
  putU16(p, code);
  if (clientFlags & kClientProtocol41) {
    p.push_back('#');
    // The SQLSTATE is cut to at most five characters after '#'; a shorter state is not padded.
    p.append(sqlState.substr(0, 5));
  }
  p.append(message);
  return p;
}

std::string eofPayload(uint32_t clientFlags, uint16_t status) {
  std::string p(1, '\xFE');
  if (clientFlags & kClientProtocol41) {
    putU16(p, 0);  // warnings
    putU16(p, status);
  }
  return p;
}

std::string columnDefPayload(std::string_view name, uint8_t type) {
  std::string p;
  putLenencString(p, "def");
  putLenencString(p, "");  // schema
  putLenencString(p, "");  // table
  putLenencString(p, "");  // underlying table
  putLenencString(p, name);
  putLenencString(p, name);
  // 0x0C is the length of the fixed fields that follow: charset 2, display length 4, type 1, flags
  // 2, decimals 1, filler 2, which adds up to 12.
  p.push_back('\x0C');
  const bool text = type == kTypeVarString;
  putU16(p, text ? kCharsetUtf8 : kCharsetBinary);
  // Display length: 65535 for text, 20 for LONGLONG, and 22 for every other type, here DOUBLE.
  putU32(p, text ? 65535 : type == kTypeLongLong ? 20 : 22);
  p.push_back(static_cast<char>(type));
  putU16(p, text ? 0 : 0x80);  // numbers carry the binary flag, as a server's own columns do
  p.push_back(static_cast<char>(type == kTypeDouble ? kNotFixedDecimals : 0));
  putU16(p, 0);
  return p;
}

std::vector<uint8_t> mysqlColumnTypes(const std::vector<std::string>& columns, const std::vector<ResultRow>& rows) {
  std::vector<uint8_t> types;
  types.reserve(columns.size());
  // Int maps to LONGLONG, Float to DOUBLE, and every other kind to VAR_STRING.
  for (WireColumnKind kind : wireColumnKinds(columns, rows)) {
    types.push_back(kind == WireColumnKind::Int     ? kTypeLongLong
                    : kind == WireColumnKind::Float ? kTypeDouble
                                                    : kTypeVarString);
  }
  return types;
}

void appendTextRow(std::string& payload, const ResultRow& row) {
  std::string text;
  for (const Value& v : row) {
    text.clear();
    // text is cleared for each value so the buffer can be reused. A false return is written as
    // 0xFB, the NULL marker.
    if (!appendWireValue(text, v)) {
      payload.push_back('\xFB');
      continue;
    }
    putLenencString(payload, text);
  }
}

void writeOK(MyConn& conn, int64_t affected, int64_t lastInsertID, std::string_view message) {
  conn.writePacket(okPayload(conn.clientFlags, serverStatus(conn), affected, lastInsertID, message));
}

void writeErr(MyConn& conn, uint16_t code, std::string_view sqlState, std::string_view message) {
  conn.writePacket(errPayload(conn.clientFlags, code, sqlState, message));
}

void writeEOF(MyConn& conn) { conn.writePacket(eofPayload(conn.clientFlags, serverStatus(conn))); }

void writeResultSet(MyConn& conn, const std::vector<std::string>& columns, const std::vector<ResultRow>& rows,
                    RowFormat format, const std::vector<uint8_t>* givenTypes) {
  // types is indexed by column, so given types need at least columns.size() entries. The same
  // types drive both the definitions and the binary rows, keeping the two consistent.
  const std::vector<uint8_t> types = givenTypes ? *givenTypes : mysqlColumnTypes(columns, rows);
  std::string payload;
  putLenenc(payload, columns.size());
  conn.writePacket(payload);
  for (size_t i = 0; i < columns.size(); ++i) conn.writePacket(columnDefPayload(columns[i], types[i]));
  // Status is read once, before the rows, and the same packet ends both the definitions and the
  // rows.
  const std::string eof = eofPayload(conn.clientFlags, serverStatus(conn));
  conn.writePacket(eof);
  for (const ResultRow& row : rows) {
    payload.clear();
    // Text rows ignore types; binary rows are encoded by them.
    if (format == RowFormat::Binary) {
      appendBinaryRow(payload, row, types);
    } else {
      appendTextRow(payload, row);
    }
    conn.writePacket(payload);
  }
  conn.writePacket(eof);
}

}  // namespace korvex::mywire
