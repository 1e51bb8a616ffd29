#include "wire/mysql/my_prepared.h"

#include "mysql/mysql_text.h"
#include "service/wire_result.h"
#include "wire/mysql/my_binary.h"
#include "wire/mysql/my_packets.h"
#include "wire/mysql/my_query.h"

namespace korvex::mywire {
namespace {

constexpr uint16_t kErWrongArguments = 1210;  // "HY000"

MyStatement* findStatement(MyConn& conn, std::string_view payload) {
  if (payload.size() < 4) return nullptr;
  ByteReaderLE r(payload);
  auto it = conn.stmts.find(r.u32());
  return it == conn.stmts.end() ? nullptr : &it->second;
}

// The columns a reading statement answers with, found by running it once with every parameter
// NULL: drivers read the column count of the prepare answer to know whether an execute brings
// rows, and would otherwise leave those rows unread on the connection. Statements that may write
// are never run here.
std::vector<std::string> resultColumns(MyConn& conn, const MyStatement& stmt) {
  const std::string verb = commandVerb(stmt.sql);
  if (verb != "SELECT" && verb != "SHOW" && verb != "DESCRIBE" && verb != "DESC" && verb != "EXPLAIN") return {};
  const MySQLArgs nulls(stmt.paramCount);
  std::expected<WireResult, StatementFailure> answer = executeStatement(conn, stmt.sql, nulls);
  if (!answer || !answer->isQuery) return {};
  return std::move(answer->columns);
}

}  // namespace

size_t countStatementParams(std::string_view sql) {
  // The MySQL entry drops the comments and then binds with this walk: the count is what it binds.
  return mysqlCountParams(mysqlStripComments(sql));
}

void handleStmtPrepare(MyConn& conn, std::string_view sql) {
  const uint32_t id = conn.nextStmtID++;
  MyStatement& stmt = conn.stmts[id];
  stmt.sql = std::string(sql);
  stmt.paramCount = static_cast<uint16_t>(countStatementParams(sql));
  stmt.columns = resultColumns(conn, stmt);
  std::string ok(1, '\x00');
  putU32(ok, id);
  putU16(ok, static_cast<uint16_t>(stmt.columns.size()));
  putU16(ok, stmt.paramCount);
  ok.push_back('\x00');
  putU16(ok, 0);  // warnings
  conn.writePacket(ok);
  if (stmt.paramCount > 0) {
    const std::string param = columnDefPayload("?", kTypeVarString);
    for (uint16_t i = 0; i < stmt.paramCount; ++i) conn.writePacket(param);
    writeEOF(conn);
  }
  if (!stmt.columns.empty()) {
    for (const std::string& name : stmt.columns) conn.writePacket(columnDefPayload(name, kTypeVarString));
    writeEOF(conn);
  }
}

void handleStmtExecute(MyConn& conn, std::string_view payload) {
  if (payload.size() < 4) {
    writeErr(conn, kErUnknownStmt, "HY000", "bad prepared statement id");
    return;
  }
  MyStatement* stmt = findStatement(conn, payload);
  if (!stmt) {
    writeErr(conn, kErUnknownStmt, "HY000", "unknown prepared statement");
    return;
  }
  Result<MySQLArgs> args = decodeStmtExecuteParams(payload, *stmt);
  if (!args) {
    writeErr(conn, kErWrongArguments, "HY000", args.error().message());
    return;
  }
  runStatement(conn, stmt->sql, *args, RowFormat::Binary, stmt);
}

void handleStmtSendLongData(MyConn& conn, std::string_view payload) {
  MyStatement* stmt = findStatement(conn, payload);
  if (!stmt || payload.size() < 6) return;
  ByteReaderLE r(payload);
  r.skip(4);
  const uint16_t param = r.u16();
  if (param >= stmt->paramCount) return;
  stmt->longData[param].append(r.rest());
}

void handleStmtReset(MyConn& conn, std::string_view payload) {
  MyStatement* stmt = findStatement(conn, payload);
  if (!stmt) {
    writeErr(conn, kErUnknownStmt, "HY000", "unknown prepared statement");
    return;
  }
  stmt->longData.clear();
  writeOK(conn);
}

void handleStmtClose(MyConn& conn, std::string_view payload) {
  if (payload.size() < 4) return;
  ByteReaderLE r(payload);
  conn.stmts.erase(r.u32());
}

}  // namespace korvex::mywire
