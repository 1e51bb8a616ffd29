// The PostgreSQL scanner and the passes built on it: where tokens end, statement splitting, the
// parameter count, and the plain text that later stages read.
#include "pg/pg_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg/pg_entry.h"

namespace korvex {
namespace {

// "kind:text" per token that is not white space; kinds by their first letters.
std::string describeTokens(std::string_view text) {
  // Indexed by the numeric value of PgTokenKind, so this list must keep the enum's order. A kind
  // added or moved there would print under the wrong name.
  static constexpr std::string_view kNames[] = {"space", "line", "block", "str",  "estr", "dollar",
                                                "name",  "bq",   "param", "word", "sym"};
  std::string out;
  pgForEachToken(text, [&](const PgToken& t) {
    // Space tokens are dropped so that the cases list only meaningful tokens; comments stay as
    // line and block.
    if (t.kind == PgTokenKind::Space) return;
    if (!out.empty()) out += " | ";
    // An unterminated token is marked " (open)". For example, 'open -- $1 runs to the end of input
    // as a single str token.
    out += std::string(kNames[static_cast<size_t>(t.kind)]) + ":" + std::string(t.text) + (t.closed ? "" : " (open)");
  });
  return out;
}

TEST(PgLexerTest, TokensEndWherePostgresEndsThem) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The trailing word after a literal checks that the literal ended at the right quote. Inside a
  // dollar body, $$ and $f are text, because only the same tag ends it. A $ inside a word
  // continues that word, and a lone $ not followed by a digit or tag is a symbol.
  const Case cases[] = {
      {"'C:\\' x", "str:'C:\\' | word:x"},                      // a backslash is ordinary in '…'
      {"'it''s' x", "str:'it''s' | word:x"},
      {"E'it\\'s' x", "estr:E'it\\'s' | word:x"},              // escapes only in E'…'
      {"e'a''b\\\\' x", "estr:e'a''b\\\\' | word:x"},
      {"WHERE'x'", "word:WHERE | str:'x'"},                    // E only as a word of its own
      {"$$a'b;--$$ x", "dollar:$$a'b;--$$ | word:x"},
      {"$fn$ $$ $f $fn$;", "dollar:$fn$ $$ $f $fn$ | sym:;"},
      {"$1::int,$23", "param:$1 | sym:: | sym:: | word:int | sym:, | param:$23"},
      {"a$1 $ 1 $a,", "word:a$1 | sym:$ | word:1 | sym:$ | word:a | sym:,"},
      {"\"a\"\"b\" \"--\"", "name:\"a\"\"b\" | name:\"--\""},
      {"`a b` x", "bq:`a b` | word:x"},
      {"/* a /* b */ ; */ x", "block:/* a /* b */ ; */ | word:x"},
      {"a--b;\nc", "word:a | line:--b; | word:c"},
      {"'open -- $1", "str:'open -- $1 (open)"},
      {"/* /* */", "block:/* /* */ (open)"},
      {"$t$ body", "dollar:$t$ body (open)"},
      {"E'\\'", "estr:E'\\' (open)"},
      {"\xC3\xA9t\xC3\xA9 = 1", "word:\xC3\xA9t\xC3\xA9 | sym:= | word:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeTokens(c.text), c.want) << c.text;
}

TEST(PgLexerTest, SplitsStatements) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // Statements split on semicolons outside literals, comments and quoted names. Empty and
  // comment-only pieces produce no statement, so a trailing comment such as --') is dropped, while
  // a comment before a statement stays part of it.
  const Case cases[] = {
      {"SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
      {"INSERT INTO t VALUES ('\\'); DROP TABLE t; --')", {"INSERT INTO t VALUES ('\\')", "DROP TABLE t"}},
      {"INSERT INTO t VALUES ('\\''; DROP TABLE t; --')", {"INSERT INTO t VALUES ('\\''; DROP TABLE t; --')"}},
      {"INSERT INTO t VALUES (E'\\'; DROP TABLE t; --')", {"INSERT INTO t VALUES (E'\\'; DROP TABLE t; --')"}},
      {"SELECT $$a;b$$; SELECT $x$;$x$", {"SELECT $$a;b$$", "SELECT $x$;$x$"}},
      {"SELECT \"a;b\" FROM t; SELECT 2", {"SELECT \"a;b\" FROM t", "SELECT 2"}},
      {"SELECT 1 /* ; /* ; */ ; */; -- x; y\nSELECT 2", {"SELECT 1 /* ; /* ; */ ; */", "-- x; y\nSELECT 2"}},
      {" ; -- only a comment;\n /* and ; another */ ;", {}},
      {"", {}},
      {"SELECT 'open; still", {"SELECT 'open; still"}},
      // U+0085 is no white space to the lexer: it stays the statement it is, never an empty one.
      {"\xc2\x85; SELECT 2", {"\xc2\x85", "SELECT 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pgSplitStatements(c.text), c.want) << c.text;
}

TEST(PgLexerTest, CountsParameterMarkers) {
  struct Case {
    std::string text;
    size_t want;
  };
  // The count is the highest $n number, not how many markers appear: $1, $3, $2 counts 3, and $2
  // alone counts 2. Markers in literals, quoted names, comments and words like a$9 are ignored. A
  // number beyond int64 saturates at its maximum.
  const Case cases[] = {
      {"SELECT 1", 0},
      {"SELECT $1, $3, $2", 3},
      {"SELECT '$9', \"$8\", $$ $7 $$, E'\\' $6', $1 -- $5\n /* $4 */", 1},
      {"SELECT a$9 FROM t WHERE x = $2::int", 2},
      {"SELECT $99999999999999999999999", static_cast<size_t>(std::numeric_limits<int64_t>::max())},
  };
  for (const Case& c : cases) EXPECT_EQ(pgCountParams(c.text), c.want) << c.text;
}

TEST(PgLexerTest, ReadsLiteralValues) {
  struct Case {
    std::string literal;
    std::string want;  // the value, or "error: …"
  };
  // Plain '…' keeps backslashes, while E'…' decodes escapes. An escape that does not form a valid
  // hex value, as \xg, falls back to its letters. A zero byte, a byte invalid as UTF-8, a lone
  // surrogate and a code point beyond the Unicode range are errors.
  const Case cases[] = {
      {"'a\\b'", "a\\b"},
      {"'it''s'", "it's"},
      {"E'it''s \\'q\\''", "it's 'q'"},
      {"E'\\n\\t\\r\\b\\f\\\\\\q'", "\n\t\r\b\f\\q"},
      {"E'\\101\\x42\\x4a\\u00e9\\U0001F600'", "ABJ\xC3\xA9\xF0\x9F\x98\x80"},
      {"E'\\ud83d\\ude00'", "\xF0\x9F\x98\x80"},
      {"E'\\xg'", "xg"},
      {"E'\\0'", "error: invalid byte sequence for encoding \"UTF8\""},
      {"E'\\xff'", "error: invalid byte sequence for encoding \"UTF8\""},
      {"E'\\u12'", "error: invalid Unicode escape"},
      {"E'\\ud83d'", "error: invalid Unicode surrogate pair"},
      {"E'\\U00110000'", "error: invalid Unicode escape value"},
      {"$$it's \\ $$", "it's \\ "},
      {"$tag$a$$b$tag$", "a$$b"},
      {"'open", "error: unterminated quoted string at or near \"'open\""},
  };
  for (const Case& c : cases) {
    // Each literal is lexed from offset 0 and must come back as one token spanning the whole text
    // before its value is decoded.
    PgToken token = pgNextToken(c.literal, 0);
    ASSERT_EQ(token.text.size(), c.literal.size()) << c.literal;
    Result<std::string> got = pgLiteralValue(token);
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), c.want) << c.literal;
  }
}

TEST(PgPlainTextTest, RemovesCommentsCollapsesAndRewritesLiterals) {
  struct Case {
    std::string text;
    std::string want;  // the text, or "error: …"
  };
  // Comments are dropped, with a comment between words becoming one space. Runs of white space
  // outside literals collapse to one space, and trailing semicolons are trimmed. E'…' and
  // dollar-quoted strings are rewritten as plain '…' with quotes doubled. An unterminated token is
  // an error that quotes its open text.
  const Case cases[] = {
      {"  SELECT  a,\n\t'x  \n y'   FROM t ;; ", "SELECT a, 'x  \n y' FROM t"},
      {"SELECT 1 -- a comment; with 'quote\n + 2 /* c /* nested */ */ ;", "SELECT 1 + 2"},
      {"SELECT a/**/FROM t", "SELECT a FROM t"},
      {"SELECT '-- not a comment', '/* nor this */'", "SELECT '-- not a comment', '/* nor this */'"},
      {"SELECT 'C:\\' -- comment", "SELECT 'C:\\'"},
      {"SELECT E'it\\'s', E'a\\\\b'", "SELECT 'it''s', 'a\\b'"},
      {"SELECT $$it's; -- $1$$, $b$x$b$", "SELECT 'it''s; -- $1', 'x'"},
      {"SELECT \"a  b\" ;", "SELECT \"a  b\""},
      {"SELECT ';' ;", "SELECT ';'"},
      {" ;; ", ""},
      {"SELECT 1 /* open", "error: unterminated /* comment at or near \"/* open\""},
      {"SELECT 'it''s", "error: unterminated quoted string at or near \"'it''s\""},
      {"SELECT \"Name", "error: unterminated quoted identifier at or near \"\\\"Name\""},
      {"SELECT $f$ open", "error: unterminated dollar-quoted string at or near \"$f$ open\""},
      {"SELECT E'\\0'", "error: invalid byte sequence for encoding \"UTF8\""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = pgPlainText(c.text);
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace korvex
