// The answer of one statement as the PostgreSQL query protocol sends it: nothing (an empty
// query), a command tag, rows under their column types, or an error with its SQLSTATE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sql/stmt/statement_result.h"
#include "wire/pg/pg_messages.h"
#include "wire/pg/pg_result_encoding.h"

namespace korvex::pgwire {

struct PgAnswer {
  enum class Kind { Empty, Command, Rows, Error };
  Kind kind = Kind::Empty;
  std::string tag;                // Command
  std::string verb;               // Rows: for the tag, with the count of rows sent
  int64_t affected = 0;           // Rows: what the statement wrote
  std::vector<PgColumn> columns;  // Rows
  std::vector<ResultRow> rows;    // Rows
  PgWireError error;              // Error

  static PgAnswer failure(std::string code, std::string message) {
    PgAnswer a;
    a.kind = Kind::Error;
    a.error = {std::move(code), std::move(message)};
    return a;
  }
  static PgAnswer command(std::string tag) {
    PgAnswer a;
    a.kind = Kind::Command;
    a.tag = std::move(tag);
    return a;
  }
};

}  // namespace korvex::pgwire
