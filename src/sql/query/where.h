// WHERE conditions: the parsed model and the hand-written parser.
//
// A WHERE clause becomes a flat list of WhereCondition records. AND binds tighter than OR by
// construction: an AND-run of the list ends at a member whose OrNext is set, so the list
// a, b (OrNext), c, d means (a AND b) OR (c AND d); parentheses and NOT appear only as Sub groups.
//
// Statement text reaches this parser with white space outside quoted runs collapsed to single
// blanks, so the keywords are searched with exactly one blank on each side (" AND ", " LIKE ", ...);
// a keyword written against a parenthesis (NOT(, )AND, OR() is given its blank first. Quoted runs
// are read by the standard rule of sql_scan.h, the rule of every other stage, so no two stages
// disagree about where a literal ends.
//
// Every operand must be one thing: a column, a literal (quoted text, a number, NULL, TRUE, FALSE)
// or an expression that parses. Text that is none of them (a = 1; DROP TABLE t, a = 1 -- note)
// fails the clause instead of being read as a literal. A comparison with an expression on either
// side is parsed whole by the expression engine (ColExpr of the whole condition, operator "TRUE"),
// so that age + 0 > 100 and name = UPPER('bob') mean what SQL means. Groups nest at most
// kMaxWhereNesting deep.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/expr/expr.h"
#include "sql/query/where_in_list.h"

namespace korvex {

class LikeMatcher;  // a compiled LIKE pattern (expr_like.h)

// One parsed condition, or one parenthesised group.
//
// Operator codes (Op): "=", "!=" (also written <>), "<", "<=", ">", ">=", "IN", "NOT_IN", "LIKE"
// (also ILIKE: every WHERE LIKE is case-insensitive), "NOT_LIKE", "BETWEEN", "NOT_BETWEEN",
// "IS_NULL", "IS_NOT_NULL", "TRUE" (a bare column reference, or an expression, alone), "FALSE"
// (NOT and a bare column reference); a group has an empty Op.
struct WhereCondition {
  // The left operand as a column reference: a case function (LIKE) removed, then a "::" cast and a
  // table qualifier removed. Empty for a group.
  std::string Col;
  std::string Op;
  // The right operand of a comparison, unquoted; the pattern of LIKE / NOT_LIKE; else empty.
  std::string Val;
  // The right operand was a quoted literal: compared with a text value it compares as text.
  bool ValQuoted = false;
  // A comparison whose right operand is the bare word true or false (not in quotes).
  std::optional<bool> BoolLit;
  // The two unquoted bounds of BETWEEN / NOT_BETWEEN, and whether each was quoted.
  std::vector<std::string> Vals;
  std::vector<bool> ValsQuoted;
  // The items of IN / NOT_IN, read once into hash sets; shared by copies of the condition.
  std::shared_ptr<const WhereInList> In;
  // OR follows this condition, so it closes an AND-run of the list.
  bool OrNext = false;
  // The members of a parenthesised group, and whether one of them has OrNext.
  std::vector<WhereCondition> Sub;
  bool SubHasOr = false;
  // The group was written as NOT followed by a condition (NOT (a OR b), NOT a = 1).
  bool Negate = false;
  // The left operand as parsed, before the cast and the qualifier were removed.
  std::string RawCol;
  // The ESCAPE text of LIKE / NOT_LIKE (may be longer than one character); empty when none.
  std::string Esc;
  // The left operand as a scalar expression when it is neither a column nor a literal; for "TRUE"
  // the whole condition (a comparison of expressions). Trees are immutable, so copies of a
  // condition share it.
  std::shared_ptr<const ExprNode> ColExpr;

  // A comparison whose right operand is an unquoted column reference (price > cost): Val holds the
  // name, and the row's value under it is compared, not the name's text.
  bool ValIsCol = false;
  // Set by bindWhereColumns (where_eval.h) when the left operand, respectively the right column
  // operand, was found among the table's columns: a row without an entry for it holds NULL there
  // (rows written before the column was added carry no entry).
  bool ColKnown = false;
  bool ValKnown = false;
  // The pattern of LIKE / NOT_LIKE, compiled once when the condition is parsed.
  std::shared_ptr<const LikeMatcher> Like;
  // Val read as a number once when the condition is parsed (whereLiteralNumber), so that rows
  // compare against the number without reading the text again; NULL when Val is no number.
  // ValNumberRead is false for conditions built otherwise, which read it per row. ValsNumber does
  // the same for the bounds.
  Value ValNumber;
  bool ValNumberRead = false;
  std::vector<Value> ValsNumber;
};

// Groups (parentheses, NOT) nested deeper than this are refused.
inline constexpr int kMaxWhereNesting = 128;

// The plain equalities of a clause, from lower-cased unqualified column name to the compared text,
// or to a boolean for a bare true / false. A Row, so that it goes to the engine's reads as their
// equality filter as it is.
using WhereMap = Row;

// The conditions of a clause (empty for empty text), or why the text is not a clause.
Result<std::vector<WhereCondition>> parseWhereConditions(std::string_view text);
// One condition.
Result<WhereCondition> parseSingleCondition(std::string_view text);

// Operator "=", no OrNext, no Sub, no ColExpr, a left side that is no literal operand, and a right
// side that is no column. The engine's read can answer exactly these through the where map.
bool isPlainEquality(const WhereCondition& c);
// Whether an operand text names a column rather than a value: no literal (number, NULL, TRUE,
// FALSE, quoted text) and none of CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP; only letters (of
// any alphabet), digits, '_' and '.', not starting with a digit or '.'. An unquoted right operand
// of this form makes a comparison with a column.
bool isWhereColumnName(std::string_view text);
// Whether some condition of the list has OrNext.
bool conditionsHaveOr(const std::vector<WhereCondition>& conds);

// The text without the parenthesis pairs that enclose all of it: ((a)) gives a, (a) AND (b) stays.
std::string_view stripEnclosingParens(std::string_view text);
// Whether " AND " or " OR " (any case) stands at parenthesis depth 0 outside quoted runs.
bool containsTopLevelBool(std::string_view text);
// Whether an opening parenthesis stands outside quoted runs.
bool findUnquotedParen(std::string_view text);
// After stripQuotes: non-empty, only ASCII letters, digits, '_' and '.', at least one letter.
bool isBareColumnRef(std::string_view text);
// The items of an IN list in order, unquoted (WhereInList::parse); () gives one empty item.
Result<std::vector<std::string>> parseInList(std::string_view text);

struct LikePatternText {
  std::string pattern;
  std::string esc;
};
// The pattern and the ESCAPE text of the text right of LIKE.
LikePatternText parseLikePattern(std::string_view text);

// The argument of an UPPER(...) or LOWER(...) call enclosing the whole (trimmed) text, else the
// trimmed text.
std::string_view unwrapCaseFunc(std::string_view text);
// The number a literal stands for: an integer for plain integer digits (exact, so that a literal
// beyond 2^53 never equals its neighbour), a float for other numbers and true / false as 1 / 0;
// NULL for every other text.
Value whereLiteralNumber(std::string_view literal);
// A quoted literal, or a decimal number (signs, digits and '.').
bool isLiteralOperand(std::string_view text);
// The text a name stands for when the row has no such column: trimmed, and without a matching
// pair of enclosing single or double quotes (doubled quotes inside stay doubled).
std::string_view whereLiteralValue(std::string_view text);

// The where map of a clause: every "=" condition that has no ColExpr, no column on its right and
// a left side that is no literal operand; a later condition on the same name replaces an earlier
// one. OrNext is not looked at: callers must not hand the map to a read when some condition of the
// clause has OrNext. Empty for a clause that does not parse.
WhereMap parseWhereMap(std::string_view text);
// The where map when the clause is made only of plain equalities; none for a blank clause, a
// clause without conditions, one with any other condition or one that does not parse.
std::optional<WhereMap> simpleEqualityWhere(std::string_view text);

// Splits a HAVING text at " AND " (any case) at parenthesis depth 0 outside quoted runs; pieces
// trimmed, the last one always kept.
std::vector<std::string_view> splitByAND(std::string_view text);

}  // namespace korvex
