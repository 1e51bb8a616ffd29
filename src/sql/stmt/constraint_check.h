// CHECK conditions compiled once and kept for the life of the process.
//
// A CHECK condition has the syntax and meaning of a WHERE condition over the row being written,
// with SQL's rule for constraints: a row is refused only when the condition is false. A
// condition that is unknown (a comparison with NULL) lets the row through, as it does in
// PostgreSQL, so CHECK (qty > 0) accepts a row whose qty is NULL. A column of the table that the
// row holds no value for reads as NULL.
//
// Conditions are compiled against the table's column list, so that a name that is not a column
// is refused when the table is declared rather than compared as text on every write. Compiled
// predicates are kept in a process-wide cache keyed by the condition and the column list; the
// cache only grows (one entry per distinct declared condition), and both lookups and stores are
// safe from any number of threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"

namespace korvex {

class CheckPredicate;

// The predicate of `condition` over rows of a table with these columns (lower-case names), from
// the cache or compiled now. Fails with "CHECK (<condition>): unsupported expression — CHECK
// supports the same conditions as WHERE: <why>" when the WHERE reader cannot read it, and with
// "CHECK (<condition>): <why>" for a name that is no column or a subquery.
Result<std::shared_ptr<const CheckPredicate>> compiledCheckPred(std::string_view condition,
                                                              const std::vector<std::string>& columns);

class CheckPredicate {
 public:
  virtual ~CheckPredicate() = default;
  // True unless the condition is false for the row.
  virtual bool accepts(const Row& row) const = 0;
};

}  // namespace korvex
