// The packets of a MySQL answer: OK, ERR and EOF, column definitions and result sets, whose rows
// are text rows for COM_QUERY and binary rows (my_binary.h) for COM_STMT_EXECUTE.
//
// The payload builders are plain functions of their arguments; the write* functions buffer the
// packets on the connection, numbered from its sequence id, for the one flush per answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql/stmt/statement_result.h"
#include "wire/mysql/my_conn.h"

namespace korvex::mywire {

inline constexpr uint32_t kClientProtocol41 = 0x200;
inline constexpr uint16_t kStatusInTrans = 0x0001;
inline constexpr uint16_t kStatusAutocommit = 0x0002;

// The column types the server announces.
inline constexpr uint8_t kTypeDouble = 5;
inline constexpr uint8_t kTypeLongLong = 8;
inline constexpr uint8_t kTypeVarString = 253;

// The server status a client reads from OK and EOF packets: autocommit, and "in transaction"
// while a BEGIN is open, so that drivers which track the transaction state see the truth.
uint16_t serverStatus(MyConn& conn);

// The message, when there is one, is a length-encoded string after the warning count.
std::string okPayload(uint32_t clientFlags, uint16_t status, int64_t affected, int64_t lastInsertID,
                      std::string_view message);
std::string errPayload(uint32_t clientFlags, uint16_t code, std::string_view sqlState, std::string_view message);
std::string eofPayload(uint32_t clientFlags, uint16_t status);
std::string columnDefPayload(std::string_view name, uint8_t type);

// One type per column, from the kinds of all its values: a column is LONGLONG only when every
// value fits one, DOUBLE when all are numbers, else VAR_STRING (also when all are NULL).
std::vector<uint8_t> mysqlColumnTypes(const std::vector<std::string>& columns, const std::vector<ResultRow>& rows);

// A text-protocol row: 0xFB for NULL, else the value's text as a length-encoded string.
void appendTextRow(std::string& payload, const ResultRow& row);

void writeOK(MyConn& conn, int64_t affected = 0, int64_t lastInsertID = 0, std::string_view message = {});
void writeErr(MyConn& conn, uint16_t code, std::string_view sqlState, std::string_view message);
void writeEOF(MyConn& conn);

enum class RowFormat : uint8_t { Text, Binary };

// The column count, the column definitions, EOF, one packet per row, EOF. The column types come
// from the rows unless `types` gives them.
void writeResultSet(MyConn& conn, const std::vector<std::string>& columns, const std::vector<ResultRow>& rows,
                    RowFormat format, const std::vector<uint8_t>* types = nullptr);

}  // namespace korvex::mywire
