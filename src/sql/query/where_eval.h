// WHERE evaluation: whether a row satisfies a condition list, the WHERE LIKE matcher, the truth of
// a value, the generic value order of sorting, and the index range a condition list stands for.
//
// Names are looked up through a ColumnResolver (expr.h): find(name) answers the row's value, or
// nullptr when the row has no such column. A name the row does not answer stands for its own text
// (so 1 = 1 compares the text 1 with the literal 1), unless bindWhereColumns found it among the
// table's columns: then the row simply holds NULL there. A right operand that names a column
// (price > cost) is compared with that column's value.
//
// Conditions have SQL's three truth values: a comparison, LIKE, IN or BETWEEN on NULL is unknown,
// NOT keeps unknown unknown, and a row is kept only when its conditions are true. So NOT IN,
// NOT LIKE, NOT col and NOT (...) never keep a row whose operand is NULL, just as != does not.
//
// Evaluation never fails and keeps no state: rows shared between tasks can be filtered at once.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/exact_number.h"
#include "engine/number_prefilter.h"
#include "engine/row.h"
#include "sql/expr/expr.h"
#include "sql/query/where.h"

namespace re2 {
class RE2;
}

namespace korvex {

// A row's value as statements name its columns (filters, sort keys, the select list): the row's
// entry under the name as written, then under stripColQualifier(name), then under that in lower
// case; nullptr for an absent column.
class WhereRowLookup final : public ColumnResolver {
 public:
  explicit WhereRowLookup(const Row& row) : row_(row) {}
  const Value* find(std::string_view name) const override;

 private:
  const Row& row_;
};

// Checks every column the conditions name against the names under which the table's rows carry
// their values, the way the row lookup finds them (as written, without qualifier and cast, in
// lower case), and marks the names found (ColKnown / ValKnown). A left operand that reads as a
// column name (not a literal, not an expression) or a right operand that is a column, and is not
// among the columns, fails with `column "x" does not exist`.
Status bindWhereColumns(std::vector<WhereCondition>& conds, std::span<const std::string> columns);

// Keeps, in order, the rows that satisfy the conditions. Plain equalities are not evaluated again:
// the engine's read applied them through the where map (so a list made only of them keeps every
// row). Callers must not use this when the map was not handed to the read (OR, joins, materialised
// rows): filterRowsByConditionsForced evaluates every condition.
void filterRowsByConditions(std::vector<Row>& rows, const std::vector<WhereCondition>& conds);
void filterRowsByConditionsForced(std::vector<Row>& rows, const std::vector<WhereCondition>& conds);

// The list holds for the row: with hasOr, the first AND-run whose conditions all hold decides;
// without, every condition must hold. matchConditions skips the plain equalities when hasOr is
// false (the where map carried them); matchConditionsAll evaluates everything.
bool matchConditions(std::span<const WhereCondition> conds, bool hasOr, const ColumnResolver& row);
bool matchConditionsAll(std::span<const WhereCondition> conds, bool hasOr, const ColumnResolver& row);

// A condition list made only of comparisons (=, !=, <, <=, >, >=) of a column with a number
// literal, joined by AND, prepared once for the many rows of a scan: matches answers what
// matchConditionsAll answers, and decides a row whose values are numbers without the general
// evaluation. Holds pointers into the list, which must outlive it.
class NumberComparisons {
 public:
  // None when the list is empty or of another form.
  static std::optional<NumberComparisons> compile(std::span<const WhereCondition> conds);
  bool matches(const Row& row) const;

 private:
  struct Item {
    std::string name;  // the operand as the row lookup takes it
    ExactNumber bound;  // the literal's number
    const WhereCondition* cond;
  };
  std::vector<Item> items_;
};

// The comparisons of a column with a plain number literal among conditions joined by AND only, as
// bounds a scan can test on row images first; none when an OR joins any of them. Conditions of
// other forms are left out: every row the list accepts passes the bounds.
std::vector<NumberBound> numberBoundsOf(const std::vector<WhereCondition>& conds);

// Whether one condition is true (a group evaluates all its members, never skipping plain
// equalities).
bool evalCondition(const ColumnResolver& row, const WhereCondition& c);

// A value against an unquoted literal text with "=", "!=", "<", "<=", ">", ">=": NULL never holds;
// numbers when both sides read as numbers (the literal true / false as 1 / 0); else the value's
// text form against the literal, byte by byte. Any other operator is false.
bool compareCondition(const Value& v, std::string_view op, std::string_view literal);

// NULL false; a boolean itself; a text true for "true", "t", "1", "yes" (trimmed, any case); other
// values true when numeric and not 0.
bool isTruthyVal(const Value& v);

// The WHERE LIKE test (LikeRules::LoweredBytes), compiling the pattern on every call.
bool matchLikeEsc(std::string_view text, std::string_view pattern, std::string_view esc);

// The generic value order of ORDER BY, top-K and window functions: -1, 0 or 1. Two values that
// read as numbers (toExactNumberExpr) compare as numbers, integers exactly (NaN equals
// everything); otherwise their exprToString texts byte by byte, so NULL sorts with the empty
// text, before numbers and text.
int compareCatalogVals(const Value& a, const Value& b);

// An index range on one column that stands for a whole condition list.
struct RangeSpec {
  std::string column;  // lower-cased, without qualifier
  std::optional<std::string> lower;
  bool lowerInclusive = false;
  std::optional<std::string> upper;
  bool upperInclusive = false;
};

// The range of a list of one BETWEEN, or of one or two of ">", ">=", "<", "<=" on the same column
// (at most one bound of each side), none of them OrNext, a group, an expression or compared with a
// column.
// None for any other list.
std::optional<RangeSpec> rangeSpecFromConditions(std::span<const WhereCondition> conds);

}  // namespace korvex
