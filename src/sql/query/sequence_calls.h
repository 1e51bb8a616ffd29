// The sequence functions nextval, currval and setval as a SELECT without FROM calls them, over the
// sequences an open database keeps in its catalog.
//
// The functions take their arguments as the text of the call, not as evaluated expressions:
// nextval('public.s'::regclass) names the sequence s, as PostgreSQL clients write it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/value.h"
#include "sql/query/const_select.h"

namespace korvex {

class Database;

// The argument texts of a call: what stands between its first "(" and its last ")", split at
// commas outside quotes and parentheses, each trimmed, empty ones dropped. None when either
// parenthesis is missing or the last ")" stands before the first "(".
std::vector<std::string_view> seqFuncArgs(std::string_view expr);

// Argument `index` of a call, trimmed, with every single and double quote at its two ends
// removed; empty when the call has fewer arguments.
std::string seqFuncArg(std::string_view expr, size_t index);

// Runs one sequence call given as its text:
//   nextval(x)            the next value of the sequence named by x (a "::" cast, quotes and a
//                         schema qualifier dropped); "nextval: bad argument" when that is empty;
//   currval(x)            the sequence's current value (x unquoted, used as it stands);
//   setval(x, n[, flag])  sets the value to the integer n, called unless flag is false
//                         ("setval: requires at least 2 arguments", "setval: bad value").
// The sequence operations' own errors ("sequence "s" does not exist", ...) are returned as they
// are. Text that is none of the three calls gives no value and no error.
Result<std::optional<Value>> evalSequenceFunc(Database& db, std::string_view expr);

// The SequenceCalls of one open database, for execConstSelect.
class DatabaseSequenceCalls final : public SequenceCalls {
 public:
  explicit DatabaseSequenceCalls(Database& db) : db_(db) {}
  Result<Value> call(std::string_view expr) override;

 private:
  Database& db_;
};

}  // namespace korvex
