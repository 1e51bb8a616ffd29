// Server-side prepared statements of a MySQL connection: COM_STMT_PREPARE, COM_STMT_EXECUTE,
// COM_STMT_SEND_LONG_DATA, COM_STMT_RESET and COM_STMT_CLOSE. A statement is kept as its text and
// runs, with its parameters bound as values, exactly like a text query, answering rows in the
// binary format that drivers expect after an execute.
#pragma once

#include <cstddef>
#include <string_view>

#include "wire/mysql/my_conn.h"

namespace korvex::mywire {

// The number of placeholders of a statement: each "?" outside strings, quoted names and comments,
// or the highest "$N" when that is larger — the ones the MySQL entry binds.
size_t countStatementParams(std::string_view sql);

// Each takes the payload after the command byte.
void handleStmtPrepare(MyConn& conn, std::string_view sql);
void handleStmtExecute(MyConn& conn, std::string_view payload);
void handleStmtSendLongData(MyConn& conn, std::string_view payload);  // never answered
void handleStmtReset(MyConn& conn, std::string_view payload);
void handleStmtClose(MyConn& conn, std::string_view payload);         // never answered

}  // namespace korvex::mywire
