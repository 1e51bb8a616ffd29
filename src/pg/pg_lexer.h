// The lexical rules of PostgreSQL-flavoured SQL, in one scanner that every PostgreSQL-side pass
// shares (statement splitting, comment removal, white-space collapsing, identifier quotes,
// parameter markers): a backslash is an ordinary character inside '…' (escapes exist only in
// E'…'), a doubled quote stays inside its literal, "identifiers" may hold anything but an
// undoubled double quote, $tag$…$tag$ bodies are opaque, /* */ comments nest, and -- starts a
// comment only outside literals.
//
// Every pass reads the text through pgNextToken, so no two passes can disagree about where a
// literal ends: a parameter whose value is \'; DROP TABLE t; -- is one literal to all of them.
//
// A backquoted `name` is no PostgreSQL syntax, but the common dialect that reads the text after
// these passes takes it for a quoted name; the scanner does the same, so that both agree on where
// every quoted run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvex {

// The statements of a text, split at semicolons outside literals, identifiers, dollar-quoted
// bodies and comments; each trimmed; statements that hold nothing but comments and white space are
// left out.
std::vector<std::string> pgSplitStatements(std::string_view text);

// The highest $n parameter marker outside literals, identifiers and comments; 0 when none (a
// number beyond the 64-bit range counts as the largest 64-bit integer, so callers bound it).
size_t pgCountParams(std::string_view sql);

enum class PgTokenKind : uint8_t {
  Space,           // a run of white space
  LineComment,     // -- up to the line break (which is not part of it)
  BlockComment,    // /* … */, nested ones included
  String,          // '…', a doubled quote inside; the letter before B'…', X'…' or N'…' is a Word
  EscapeString,    // E'…' (the E included), backslash escapes inside
  DollarString,    // $tag$…$tag$ (the tag may be empty)
  QuotedName,      // "…", a doubled double quote inside
  BackquotedName,  // `…`, a doubled backquote inside
  Param,           // $ and the decimal digits after it
  Word,            // a keyword, name or number: letters, digits, _, $ after the first byte, bytes >= 0x80
  Symbol,          // any other byte, one per token (';' among them)
};

struct PgToken {
  PgTokenKind kind = PgTokenKind::Symbol;
  std::string_view text;  // the token as written, a view into the scanned text
  bool closed = true;     // false for a quoted token or block comment that runs to the end of the text
};

// The token that starts at text[at] (at < text.size()); never empty.
PgToken pgNextToken(std::string_view text, size_t at);

// Calls visit(token) for every token of the text in order.
template <class Visit>
void pgForEachToken(std::string_view text, Visit&& visit) {
  size_t at = 0;
  while (at < text.size()) {
    PgToken token = pgNextToken(text, at);
    at += token.text.size();
    visit(token);
  }
}

inline bool pgIsBlankToken(PgTokenKind kind) {
  return kind == PgTokenKind::Space || kind == PgTokenKind::LineComment || kind == PgTokenKind::BlockComment;
}

// The value a closed String, EscapeString or DollarString token stands for: the bytes between the
// quotes with doubled quotes made single, E'…' escapes decoded (\b \f \n \r \t, octal \ooo, hex
// \xhh, \uXXXX and \UXXXXXXXX as UTF-8, any other escaped byte as itself). Fails for an escape
// that gives a zero byte or no valid character, and for a token that is not closed.
Result<std::string> pgLiteralValue(const PgToken& token);

// The parameter number of a Param token, saturating at the largest 64-bit integer.
int64_t pgParamNumber(const PgToken& token);

// The error for a token that is not closed, in the words PostgreSQL uses.
Error pgUnterminatedError(const PgToken& token);

}  // namespace korvex
