// CREATE, ALTER and DROP SEQUENCE.
//
// The statements arrive from the dispatcher with white space collapsed. Only the options that
// change how a sequence counts are read: START [WITH] n and INCREMENT [BY] n at creation, RESTART
// [WITH n] on ALTER. Every other option (MINVALUE, MAXVALUE, CACHE, CYCLE, OWNED BY, AS type, …)
// is accepted and has no effect, so that dumps of other systems load. All three answer an exec
// result with "affected" 0:
//   CREATE SEQUENCE [IF NOT EXISTS] name …   "created" name; with IF NOT EXISTS over an existing
//                                            sequence the "notice" "sequence already exists"
//   ALTER SEQUENCE [IF EXISTS] name RESTART [[WITH] n]
//                                            no further key; without RESTART the "notice" "alter
//                                            sequence ignored", and nothing changes
//   DROP SEQUENCE [IF EXISTS] name           "dropped" name (also when IF EXISTS found nothing)
// One sequence per statement: DROP SEQUENCE a, b looks for a sequence named "a,".
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

Result<StatementResult> execCreateSequence(Database& db, std::string_view stmt);
Result<StatementResult> execAlterSequence(Database& db, std::string_view stmt);
Result<StatementResult> execDropSequence(Database& db, std::string_view stmt);

// The integer that follows `keyword` (upper case, found anywhere in the upper-cased text, even
// inside a longer word) after any WITH or BY words; `fallback` when the keyword is missing or no
// integer follows it. "START WITH 100", "START 100" and "INCREMENT BY -1" are read.
int64_t seqClauseValue(std::string_view clauses, std::string_view keyword, int64_t fallback);

}  // namespace korvex
