// The shape of a correlated subquery that can run once for all outer rows: one table, tied to the
// outer query by one equality between an inner column and an outer reference, every other
// condition its own. Run once, with the inner column as its first output, it answers every outer
// row through a hash by that column.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "engine/value.h"
#include "sql/query/select_parser.h"
#include "sql/query/subquery_text.h"

namespace korvex {

struct CorrelatedSubquery {
  ParsedSelect sel;
  std::string innerColumn;         // as written (o.cid)
  std::string outerRef;            // as written (c.id)
  std::vector<std::string> rest;   // the other conjuncts of its WHERE, in order
};

// The subquery split at its correlation, or none when it has another shape (a join, a condition
// other than the one equality that names the outer query, no such equality). Fails only when the
// subquery does not parse.
Result<std::optional<CorrelatedSubquery>> splitCorrelation(std::string_view subquery, const TableNames& outer);

// "SELECT <inner column>[, <outputs>] FROM <table> [<alias>] WHERE <inner column> IS NOT NULL
// [AND <rest>…]": the rows of every outer value at once, NULL keys (which equal no outer value)
// left out.
std::string correlationKeysQuery(const CorrelatedSubquery& sq, std::string_view outputs);

// The text under which a value is hashed, so that values the WHERE engine finds equal meet: a
// number (or a text that reads as one) by its numeric value, 5 and 5.0 and '5' alike; other
// texts as they are.
std::string correlationKey(const Value& v);

// The outer row's value of the reference: under the name as written, else the name after its
// first '.', else that in lower case; nullptr when the row has none.
const Value* outerValueOf(const Row& row, std::string_view ref);

}  // namespace korvex
