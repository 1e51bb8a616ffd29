// The lexical layer of MySQL-flavoured SQL: comments, quoted strings with backslash escapes,
// backtick-quoted names and the ? and $N placeholders.
//
// MySQL reads '…' and "…" as strings in which a backslash escapes the next byte, while the common
// dialect behind the dispatcher reads '…' as a literal in which a backslash is an ordinary byte
// and "…" as a name. A text read by one rule at one stage and by the other at the next would see
// the inside of a literal as SQL. So the MySQL entry translates a statement into the common
// dialect once, in one pass (mysqlTranslateText): every string becomes a standard literal of the
// same value, every backtick name a bare or double-quoted name, every placeholder the standard
// literal of its argument. Arguments are rendered after the MySQL reading, never read by it, so a
// value ending in a backslash or holding "\n" stays exactly that value.
//
// Unclosed strings, names and comments run to the end of the text in the scanners; the
// translation refuses them instead, since the statement could only be guessed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mysql/mysql_entry.h"

namespace korvex {

// The text with every comment outside quoted parts removed: "--" and "#" up to (not including) the
// next line feed, "/* … */" (also "/*! … */") replaced by one blank. Not trimmed.
std::string mysqlStripComments(std::string_view sql);

// The text with every backtick-quoted name replaced by its contents; strings untouched.
std::string mysqlStripBackticks(std::string_view sql);

// The position of the ')' closing the '(' at `pos`, strings (MySQL escapes) and backtick names
// skipped; -1 when nothing closes it. When `pos` is out of range or holds no '(', the last ')' of
// the text (or -1).
ptrdiff_t mysqlFindMatchingClose(std::string_view text, ptrdiff_t pos);

// The value of a string literal's body (without its quotes): \0 \Z \b \n \r \t give their control
// bytes, a backslash before any other byte gives that byte, a trailing lone backslash stays, and a
// doubled `quote` gives one.
std::string mysqlUnescapeString(std::string_view body, char quote);

// The text as a MySQL string literal that reads back as exactly that text: between single quotes,
// with backslash, both quotes, NUL, line feed, carriage return and Ctrl-Z escaped.
std::string mysqlQuoteString(std::string_view text);

// How many arguments a statement's placeholders need: the number of ? outside strings and names,
// or the highest $N when that is larger. Counted by the same walk that binds.
size_t mysqlCountParams(std::string_view sql);

// The statement (comments already removed) in the common dialect, with its placeholders bound:
// strings become '…' literals (single quotes doubled), backtick names bare words or, when they
// are not one plain word, "…" names; each ? takes the next argument and $N the N-th, written by
// pgFormatArg. Text outside those is copied.
// Errors: "not enough args for ? placeholders (have %d, need at least %d)", "parameter $%d out of
// range (have %d args)", "unterminated string literal", "unterminated quoted name".
Result<std::string> mysqlTranslateText(std::string_view sql, const MySQLArgs& args);

}  // namespace korvex
