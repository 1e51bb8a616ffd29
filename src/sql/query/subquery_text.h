// Reading subqueries in statement text: where a parenthesised SELECT stands, which table names a
// query (or a subquery) calls its own, and which of them a subquery's text refers to.
//
// Every scan reads quoted runs by the standard rule of sql_scan.h, the rule of every other stage,
// so text inside a literal or a quoted name is never taken for a subquery or a reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/query/select_parser.h"

namespace korvex {

// A parenthesised subquery: the positions of its '(' and of the ')' that closes it.
struct SubquerySpan {
  size_t open = 0;
  size_t close = 0;
  // The text between the parentheses, trimmed.
  std::string_view inner(std::string_view text) const;
};

// The first subquery at or after `from` (a position outside any quoted run): a '(' followed, after
// optional white space, by the word SELECT or WITH in any letter case. A subquery nested in another
// is not reported separately. `unclosed` is set when the first one found is never closed.
std::optional<SubquerySpan> findNextSubquery(std::string_view text, size_t from, bool* unclosed = nullptr);

// Byte of a name: ASCII letter, digit, '_', '$' or any byte of a multi-byte character.
bool subqueryNameByte(char c);

// What the words before a subquery make of it.
enum class SubqueryUse : uint8_t { Scalar, In, NotIn, Exists, NotExists };

struct SubqueryContext {
  SubqueryUse use = SubqueryUse::Scalar;
  // Where the words of the use (IN, NOT IN, EXISTS, NOT EXISTS) begin in the text before the
  // subquery; its size for a scalar.
  size_t wordsAt = 0;
};
// `before` is the text up to the subquery's '('.
SubqueryContext subqueryContextOf(std::string_view before);

// Lower-cased table names and aliases.
using TableNames = std::vector<std::string>;

bool containsName(const TableNames& names, std::string_view lowerName);

// The names a parsed query gives its tables: table and alias of the FROM clause and of every join.
// An outer query's references are looked for under all of them.
TableNames queryTableNames(const ParsedSelect& sel);
// The names under which a subquery's own tables hide outer ones: the alias of an aliased table
// (whose own name it then no longer answers to, as in SQL), else its name.
TableNames ownTableNames(const ParsedSelect& sel);

// The qualifier of a column reference: the text before its first '.', trimmed, quotes (", `)
// removed, lower-cased; empty without a '.'.
std::string columnQualifier(std::string_view ref);

// Whether the text refers to one of the names as a qualifier (name.column) outside quoted runs.
bool refersToNames(std::string_view text, const TableNames& names);

// The outer names a subquery can see: those of `outer` that the subquery does not take for its
// own tables. A subquery that does not parse keeps all of them.
TableNames outerNamesFor(std::string_view subquery, const TableNames& outer);

// A table name as it can be written back into a statement: as it is when it reads as a plain name,
// else in double quotes.
std::string tableNameText(std::string_view name);

// The name of a select item without alias that holds a subquery: for an item that is nothing but
// one (SELECT …), the name of the subquery's one output (its alias, else its column's bare name,
// else its text); "exists" for EXISTS (…); else the item's text as written.
std::string subqueryItemName(std::string_view itemExpr);

// An output name written as an alias (in double quotes) that the select list reads back as the
// same name; a double quote inside the name is dropped, which the alias reading could not keep.
std::string quotedOutputName(std::string_view name);

}  // namespace korvex
