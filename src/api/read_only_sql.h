// Whether an SQL text only reads: the guard of the requests that must change nothing (the query
// endpoint's GET, demo mode). It never parses SQL: it blanks out quoted texts and comments, then
// tests the leading word against the reading statement kinds and the whole text against the
// keywords of changes. A false refusal only sends the client to POST; a false pass would let a
// link or an image on any web page change data, so the test leans towards refusing.
#pragma once

#include <string>
#include <string_view>

#include "sql/text/sql_scan.h"

namespace korvex {

// The text with every quoted literal or identifier ('…', "…", `…`, quotes and all, read by
// `rule`) and every comment ("-- …" to the end of the line, "/* … */") replaced by spaces, byte
// for byte.
std::string maskLiteralsAndComments(std::string_view sql, QuoteRule rule);

// "" when the text is a single statement that only reads, else the reason it is refused: "empty
// query", "multiple statements are not allowed in a read-only session", "only
// SELECT/SHOW/EXPLAIN/DESCRIBE/WITH statements are allowed in a read-only session", or "statement
// contains a disallowed keyword \"INSERT\" for a read-only session" (the first of the keywords of
// changes found as a whole word), or, for a reading statement that draws from a sequence, "statement
// calls nextval or setval, which change a sequence".
std::string readOnlySQLRefusal(std::string_view sql);

}  // namespace korvex
