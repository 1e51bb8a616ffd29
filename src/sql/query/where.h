// WHERE conditions: the parsed model and the hand-written parser.
//
// A WHERE clause becomes a flat list of WhereCondition records. AND binds tighter than OR by
// construction: an AND-run of the list ends at a member whose OrNext is set, so the list
// a, b (OrNext), c, d means (a AND b) OR (c AND d); parentheses appear only as Sub groups.
//
// Statement text reaches this parser with white space outside quoted runs collapsed to single
// blanks, so the keywords are searched with exactly one blank on each side (" AND ", " LIKE ", ...).
// Quoted runs are read by the standard rule of sql_scan.h, the rule of every other stage, so no two
// stages disagree about where a literal ends.
//
// Parsing never fails: text that matches no rule becomes an "=" condition on a column named after
// the whole text, which the evaluator (where_eval.h) then compares as described there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/row.h"
#include "sql/expr/expr.h"

namespace korvex {

class LikeMatcher;  // a compiled LIKE pattern (expr_like.h)

// One parsed condition, or one parenthesised group.
//
// Operator codes (Op): "=", "!=" (also written <>), "<", "<=", ">", ">=", "IN", "NOT_IN", "LIKE"
// (also ILIKE: every WHERE LIKE is case-insensitive), "NOT_LIKE", "BETWEEN", "IS_NULL",
// "IS_NOT_NULL", "TRUE" (a bare column reference alone), "FALSE" (NOT and a bare column
// reference); a group has an empty Op.
struct WhereCondition {
  // The left operand as a column reference: a case function (comparisons and LIKE) removed, then a
  // "::" cast and a table qualifier removed. Empty for a group.
  std::string Col;
  std::string Op;
  // The right operand of a comparison, unquoted; the pattern of LIKE / NOT_LIKE; else empty.
  std::string Val;
  // A comparison whose right operand is the bare word true or false (not in quotes).
  std::optional<bool> BoolLit;
  // The unquoted items of IN / NOT_IN; the two unquoted bounds of BETWEEN.
  std::vector<std::string> Vals;
  // OR follows this condition, so it closes an AND-run of the list.
  bool OrNext = false;
  // The members of a parenthesised group, and whether one of them has OrNext.
  std::vector<WhereCondition> Sub;
  bool SubHasOr = false;
  // The group was written as NOT followed by the parenthesised group.
  bool Negate = false;
  // Case-insensitive "=" / "!=": an operand was wrapped in UPPER or LOWER.
  bool CI = false;
  // The left operand as parsed, before the cast and the qualifier were removed.
  std::string RawCol;
  // The ESCAPE text of LIKE / NOT_LIKE (may be longer than one character); empty when none.
  std::string Esc;
  // The left operand as a scalar expression, when it holds an opening parenthesis outside quotes
  // and parses. Trees are immutable, so copies of a condition share it.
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
  // Val read as a number (condLiteralToFloat) once when the condition is parsed, so that rows
  // compare against the number without reading the text again; ValNumberRead is false for
  // conditions built otherwise, which read it per row.
  std::optional<double> ValNumber;
  bool ValNumberRead = false;
};

// The plain equalities of a clause, from lower-cased unqualified column name to the compared text,
// or to a boolean for a bare true / false. A Row, so that it goes to the engine's reads as their
// equality filter as it is.
using WhereMap = Row;

// The conditions of a clause (empty for empty text).
std::vector<WhereCondition> parseWhereConditions(std::string_view text);
// One condition.
WhereCondition parseSingleCondition(std::string_view text);

// Operator "=", not CI, no OrNext, no Sub, no ColExpr, a left side that is no literal operand, and
// a right side that is no column. The engine's read can answer exactly these through the where map.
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
// The items of an IN list: one enclosing pair of parentheses removed, split at commas outside
// quoted runs (parentheses inside do not count), each item unquoted. The last item is always
// kept, so () gives one empty item.
std::vector<std::string> parseInList(std::string_view text);

struct LikePatternText {
  std::string pattern;
  std::string esc;
};
// The pattern and the ESCAPE text of the text right of LIKE.
LikePatternText parseLikePattern(std::string_view text);

// The argument of an UPPER(...) or LOWER(...) call enclosing the whole (trimmed) text, else the
// trimmed text.
std::string_view unwrapCaseFunc(std::string_view text);
// A quoted literal, or a decimal number (signs, digits and '.').
bool isLiteralOperand(std::string_view text);
// The text a name stands for when the row has no such column: trimmed, and without a matching
// pair of enclosing single or double quotes (doubled quotes inside stay doubled).
std::string_view whereLiteralValue(std::string_view text);

// The where map of a clause: every "=" condition that is not CI, has no ColExpr, no column on its
// right and a left side that is no literal operand; a later condition on the same name replaces an
// earlier one. OrNext is not looked at: callers must not hand the map to a read when some
// condition of the clause has OrNext.
WhereMap parseWhereMap(std::string_view text);
// The where map when the clause is made only of plain equalities; none for a blank clause, a
// clause without conditions or one with any other condition.
std::optional<WhereMap> simpleEqualityWhere(std::string_view text);

// Splits a HAVING text at " AND " (any case) at parenthesis depth 0 outside quoted runs; pieces
// trimmed, the last one always kept.
std::vector<std::string_view> splitByAND(std::string_view text);

}  // namespace korvex
