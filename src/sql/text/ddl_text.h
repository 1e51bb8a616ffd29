// Small text helpers of the schema statements: keyword phrases, inline index clauses of CREATE
// TABLE, SQL type names, list splitting and the duplicate-key test.
//
// The schema executors share them with the constraint parser and with the PostgreSQL and MySQL
// translations, so a column definition or table item is read by the same rules everywhere. All of
// them are pure functions that never fail.
//
// A keyword phrase is one or more words separated by blanks ("PRIMARY KEY", "NOT NULL"). It
// matches the same words in any letter case, separated in the text by one or more blanks (space,
// tab, newline, vertical tab, form feed, carriage return), and not followed by a word byte (ASCII
// letter, digit or '_').
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvex {

// Splits at every occurrence of `separator` (quotes and parentheses are not regarded), trims each
// piece and drops the empty ones. An empty separator splits between UTF-8 characters.
std::vector<std::string_view> splitTrim(std::string_view text, std::string_view separator);

// Matches the phrase at `start` and returns the position just after its last word; none when it
// does not match there. Nothing before `start` is examined: callers see to the boundary in front.
std::optional<size_t> ddlKeywordAt(std::string_view text, size_t start, std::string_view phrase);

// Whether the text, after leading blanks, begins with the phrase.
bool ddlHasKeywordPrefix(std::string_view text, std::string_view phrase);

// The text after the phrase (untrimmed) when the text, after leading blanks, begins with it.
std::optional<std::string_view> ddlKeywordTail(std::string_view text, std::string_view phrase);

// The position of the first match of the phrase that starts a word outside quoted runs (single,
// double and back quotes; a doubled quote stays inside its run), or -1.
ptrdiff_t ddlIndexKeyword(std::string_view text, std::string_view phrase);

// The text without every double quote and back quote at either end ("`a`" and ""a"" give a).
std::string_view stripNameQuotes(std::string_view s);

// The lower-case names between the first '(' and the last ')' of a key or constraint clause, split
// at every comma, trimmed and without double or back quotes around them; empty when the
// parentheses are missing or out of order.
std::vector<std::string> constraintColumnNames(std::string_view text);

// An inline index clause of a CREATE TABLE list: UNIQUE [KEY|INDEX], FULLTEXT [KEY|INDEX],
// SPATIAL [KEY|INDEX], KEY or INDEX, an optional index name and a column list. The columns are
// lower case with blanks and double and back quotes removed around them.
struct TableIndexClause {
  std::vector<std::string> columns;
  bool unique = false;
};
// None when the item is no index clause or its column list is empty. An item whose would-be index name is an SQL type name
// ("key VARCHAR(20)") or holds a blank is a column definition, not an index clause.
std::optional<TableIndexClause> tableIndexClause(std::string_view item);

// Whether the word (double and back quotes around it ignored, any letter case) is one of the SQL
// type names (INT, VARCHAR, TIMESTAMPTZ, ...).
bool isSQLTypeName(std::string_view word);

// Whether the error is a duplicate-key error: the engine's duplicate-primary-key or
// unique-violation error, also wrapped.
bool isKeyConflictError(const Error& err);
inline bool isKeyConflictError(const Status& status) {
  return !status.has_value() && isKeyConflictError(status.error());
}

}  // namespace korvex
