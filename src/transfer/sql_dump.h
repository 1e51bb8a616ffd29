// Writes a whole database as an SQL script in the PostgreSQL or the MySQL flavour: each table
// dropped and recreated, its rows as INSERT statements, then the views. The text goes to a sink as
// it is produced, so a dump of any size needs memory for about one INSERT statement only.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace korvex {

class Database;

// Receives the dump text piece by piece; an error ends the dump with that error.
using DumpSink = std::function<Status(std::string_view)>;

struct DumpLimits {
  // An INSERT statement ends after this many rows or once its text reaches this size, so that
  // real clients and our own servers load every statement without a giant buffer.
  size_t rowsPerInsert = 1000;
  size_t bytesPerInsert = 1 << 20;
  // Text is handed to the sink in pieces of about this size.
  size_t sinkChunk = 64 * 1024;
};

// Dumps `db`, naming it `dbName` in the header. Each table's rows are one committed scan taken when
// the writer reaches that table. Fails with "read <table>: <cause>" when a table cannot be read,
// or with the sink's error; the text written before a failure is not a complete dump.
Status dumpDatabaseSQL(Database& db, std::string_view dbName, std::string_view flavor, bool schemaOnly,
                       const DumpSink& sink, const DumpLimits& limits = {});

}  // namespace korvex
