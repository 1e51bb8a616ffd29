// The binary protocol of prepared statements: result rows out (COM_STMT_EXECUTE answers) and
// parameter values in (the execute packet).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mysql/mysql_entry.h"
#include "sql/stmt/statement_result.h"
#include "wire/mysql/my_conn.h"

namespace korvex::mywire {

// A binary row: 0x00, the NULL bitmap (its bits start at offset 2), then each non-NULL value in
// the form of its column's type: LONGLONG as 8 bytes, DOUBLE as 8 bytes, anything else as a
// length-encoded text.
void appendBinaryRow(std::string& payload, const ResultRow& row, const std::vector<uint8_t>& types);

// The unsigned flag in the high byte of a parameter type.
inline constexpr uint16_t kParamUnsigned = 0x8000;

// One parameter value of type `type` (low byte: the type code; high byte: flags) from the reader.
// Integers keep their sign or, with the unsigned flag, their unsigned value; FLOAT and DOUBLE give
// floats; DATE, DATETIME, TIMESTAMP and TIME their text ("2024-01-31", "2024-01-31 12:30:00.5",
// "-25:00:01"); NULL gives NULL; every other type its bytes as text.
Value decodeMySQLBinaryValue(ByteReaderLE& reader, uint16_t type);

// The parameters of an execute packet (after the command byte) for a statement of `stmt.paramCount`
// placeholders. Types sent with the packet replace the statement's remembered ones (a later
// execute may omit them); long data sent before stands for its parameter, whose value then is not
// in the packet. Fails when the packet carries values but no types were ever sent.
Result<MySQLArgs> decodeStmtExecuteParams(std::string_view payload, MyStatement& stmt);

}  // namespace korvex::mywire
