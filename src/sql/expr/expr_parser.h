// Parsing scalar expressions into trees (see expr.h for evaluation).
//
// Precedence, loosest first: OR; AND; prefix NOT; comparisons, [NOT] LIKE / ILIKE [ESCAPE],
// [NOT] IN (list), [NOT] BETWEEN a AND b, IS [NOT] NULL / TRUE / FALSE; ||; + -; * / %; prefix -
// and +; postfix ::type. BETWEEN and IS TRUE / FALSE are built from the other nodes. Nesting of
// parentheses, calls, CASE and CAST is bounded, so deep text is refused rather than exhausting
// the stack.
#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/expr/expr.h"

namespace korvex {

// The tree of one expression, or the error that explains why the text is not one.
Result<ExprPtr> parseExpression(std::string_view text);

// Whether a value text looks like an expression rather than a plain literal or list: outside
// quotes, the first of "(" (yes), ")" (no), "," after the first byte (no), "||" or an arithmetic
// operator (yes) decides; failing that, whether the text holds CASE, CURRENT_TIMESTAMP,
// CURRENT_DATE, CURRENT_TIME or NULL anywhere.
bool hasExprMarkers(std::string_view text);

// Nesting of parentheses, calls, CASE and CAST deeper than this is refused.
inline constexpr int kMaxExprNesting = 128;

}  // namespace korvex
