// ALTER TABLE of the common dialect: one action per statement, each mapped onto one schema
// operation of the engine.
//
// Results are exec results with "affected" 0 and one further key:
//   RENAME TO x                       "renamed_to" x
//   RENAME [COLUMN] a TO b            "renamed_column" b
//   ADD [CONSTRAINT n] UNIQUE (cols)  "constraint" "unique" (a unique index over the columns), or
//                                     "notice" "unique constraint skipped: <why>"
//   ADD PRIMARY KEY / FOREIGN KEY / CHECK, other named constraints
//                                     "notice" "constraint accepted (not enforced)"
//   ADD [COLUMN], DROP [COLUMN], ALTER [COLUMN] c SET DEFAULT / DROP DEFAULT, ADD INDEX / KEY
//                                     "altered" (the table name as written)
//   other ALTER [COLUMN] forms        "notice" "alter column ignored"
//   OWNER TO, SET, ENABLE, DISABLE, CLUSTER, VALIDATE CONSTRAINT
//                                     "notice" "directive ignored"
// The notices let scripts written for other servers run through; they say plainly that nothing
// is kept for that clause.
//
// Actions are recognised by whole words (ADD checksum INT adds a column named checksum; ADD CHECK
// (...) is a constraint). Several actions separated by commas are refused rather than half done.
// ADD COLUMN fills the rows already in the table with the column's default, as if each had been
// written with it, and refuses NOT NULL without a default over rows that would hold NULL; a key
// column cannot be added to a table that exists. Indexes over a dropped column go with it, and
// indexes over a renamed column follow the new name (the engine does both).
#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

Result<StatementResult> execAlterTable(Database& db, std::string_view stmt);

// One of the four engine column types, "INT", "FLOAT", "BOOL" or "TEXT", for an SQL type word in
// any letter case (BIGINT gives INT, NUMERIC FLOAT, BIT BOOL, and every other word TEXT).
std::string_view mapBaseTypeToKorvex(std::string_view word);

}  // namespace korvex
