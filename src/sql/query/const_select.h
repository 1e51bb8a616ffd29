// SELECT without FROM: SELECT 1, SELECT now(), SELECT nextval('s').
#pragma once

#include <string_view>

#include "base/error.h"
#include "engine/value.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

// The sequence functions nextval, currval and setval of one database, as a SELECT without FROM
// calls them; the implementation belongs to the sequences of the database the statement runs on.
class SequenceCalls {
 public:
  virtual ~SequenceCalls() = default;
  // The value of one call given as its text (e.g. "nextval('s')"), which may advance the
  // sequence; an error fails the whole statement.
  virtual Result<Value> call(std::string_view expr) = 0;
};

// Whether an expression text is a sequence call: trimmed and in lower case it begins with
// "nextval(", "currval(" or "setval(".
bool isSequenceFunc(std::string_view expr);

// Answers a SELECT without FROM with one row: "type" "select", "columns" (each item's alias, or
// its text) and "rows"; no "count". Items are expressions evaluated without any column (a column
// name reads as NULL), or sequence calls. Fails with "empty SELECT" when nothing follows SELECT,
// with `expression "<text>": <parser error>` for an item that does not parse, and with a sequence
// call's error.
Result<StatementResult> execConstSelect(std::string_view text, SequenceCalls& sequences);

}  // namespace korvex
