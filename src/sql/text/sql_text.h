// Small text routines of the SQL layer: unquoting names and literals, recognising literals and
// column references, reducing a column reference to its bare name, splitting conjunctions,
// searching and replacing outside quoted runs, and cutting subqueries out of a select list.
//
// They are pure functions that never fail: text without the expected shape comes back trimmed or
// unchanged. "Trimming" removes the ASCII and Unicode white space at both ends. Quoted runs are
// read by the standard rule of sql_scan.h (a doubled quote stays inside the run, a backslash is an
// ordinary byte), the rule of the statement text these routines receive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// Trims; when the first and last bytes are the same quote (', " or `), removes those two bytes and
// nothing else (a doubled quote inside stays doubled). Text of at most one byte is unchanged.
std::string_view stripQuotes(std::string_view text);

// Trims; when the text is enclosed in single or double quotes, the text between them with every
// doubled occurrence of that quote made single ('it''s' gives it's). Back quotes are no literal.
std::string unquoteStringLiteral(std::string_view text);

// Whether the trimmed text is a literal: it begins with a single quote, reads as a floating-point
// number (decimal, hexadecimal, inf, infinity, nan), or is NULL, TRUE or FALSE in any letter case.
bool isBareLiteral(std::string_view text);

// Whether the text reads as a column reference, possibly qualified or quoted: after trimming and
// removing double and back quotes at both ends, the part after the last '.' (quotes trimmed again)
// begins with '_' or a letter and holds only letters, digits and '_' (letters and digits of any
// alphabet). What stands before the last '.' is not examined.
bool looksLikeColumnRef(std::string_view text);

// The bare column name of a reference: t.id and o.id::text give id. A "::" cast is cut off when no
// quote stands before it; then, unless the text is empty, starts with a quote or holds '(', the
// part after the last '.' when it is made only of ASCII letters, digits and '_', else the text.
std::string_view stripColQualifier(std::string_view text);

// stripQuotes of what follows the first '.' (a.b.c gives b.c), or of the whole text without one.
std::string_view extractColName(std::string_view text);

// Splits at " AND " (any letter case, one blank on each side) at parenthesis depth 0 outside
// quoted runs; pieces trimmed. The last piece is always added, so an empty text gives one empty
// piece. BETWEEN's AND splits like any other.
std::vector<std::string_view> splitTopLevelAnd(std::string_view text);

// The words of a text: the runs between ASCII white space (blank, tab, line ends, vertical tab,
// form feed), as views into it. Quotes are not special.
std::vector<std::string_view> splitBlankWords(std::string_view text);

// Position of the first occurrence of `sought` (ASCII letters compared without case) that does not
// start inside a quoted run, or -1; -1 for an empty `sought`. No word boundary is required.
ptrdiff_t indexOutsideQuotes(std::string_view text, std::string_view sought);

// Replaces every whole-word occurrence of `phrase` (any letter case) outside quoted runs with
// `replacement`. A whole word is bounded by the ends of the text or by bytes other than ASCII
// letters, digits and '_'.
std::string replaceKeywordCI(std::string_view text, std::string_view phrase,
                             std::string_view replacement);

// Replaces every parenthesised SELECT (an opening parenthesis followed, after optional blanks, by
// the word SELECT in any case) with one blank, up to its closing parenthesis or the end of the
// text. Quoted runs are copied unchanged and their parentheses do not count.
std::string stripSubqueries(std::string_view text);

}  // namespace korvex
