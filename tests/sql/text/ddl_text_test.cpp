// Keyword phrases, inline index clauses, type names, splitting and the duplicate-key test.
#include "sql/text/ddl_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

// ddlKeywordAt matches the phrase starting exactly at start and returns the offset just past it.
// Each blank in the phrase matches any run of white space, so "PRIMARY\t \nKEY" ends at 7 + 3 + 3
// = 13. A word byte right after the phrase rejects the match, as in "KEYS", while "(" does not.
TEST(DdlTextTest, KeywordAt) {
  struct Case {
    const char* text;
    size_t start;
    const char* phrase;
    std::optional<size_t> end;
  };
  const Case cases[] = {
      {"primary key (a)", 0, "PRIMARY KEY", 11},
      {"PRIMARY\t \nKEY", 0, "PRIMARY KEY", 13},
      {"PRIMARYKEY", 0, "PRIMARY KEY", std::nullopt},  // words need a blank between them
      {"PRIMARY KEYS", 0, "PRIMARY KEY", std::nullopt},
      {"x NOT NULL", 2, "NOT NULL", 10},
      {"xNOT NULL", 1, "NOT NULL", 9},  // nothing before start is examined
      {"NOT", 0, "NOT NULL", std::nullopt},
      {"KEY(", 0, "KEY", 3},
      {"anything", 0, "   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.phrase);
    EXPECT_EQ(ddlKeywordAt(c.text, c.start, c.phrase), c.end);
  }
  // The prefix test skips leading blanks only, so a phrase that comes after another word does not
  // count. The tail keeps the blank that follows the phrase.
  EXPECT_TRUE(ddlHasKeywordPrefix("  unique key uk (a)", "UNIQUE KEY"));
  EXPECT_FALSE(ddlHasKeywordPrefix("a UNIQUE", "UNIQUE"));
  EXPECT_EQ(ddlKeywordTail(" Foreign  Key (a)", "FOREIGN KEY"), std::optional<std::string_view>(" (a)"));
  EXPECT_FALSE(ddlKeywordTail("FOREIGNKEY", "FOREIGN KEY").has_value());
}

// ddlIndexKeyword returns the offset of a whole-word match outside quoted runs, or -1. A doubled
// quote stays inside its literal, so the NOT NULL after 'it''s not null' is found at 32. An
// unclosed backtick hides the rest of the text.
TEST(DdlTextTest, IndexKeywordSkipsQuotesAndWordParts) {
  struct Case {
    const char* text;
    const char* phrase;
    ptrdiff_t want;
  };
  const Case cases[] = {
      {"a TEXT DEFAULT 'not null'", "NOT NULL", -1},
      {"a TEXT NOT\nNULL", "NOT NULL", 7},
      {"a TEXT DEFAULT 'it''s not null' NOT NULL", "NOT NULL", 32},
      {"a INDEXED", "INDEX", -1},
      {"reindex", "INDEX", -1},
      {"a INT index", "INDEX", 6},
      {"\"index\" INT", "INDEX", -1},
      {"`unclosed index", "INDEX", -1},
      {"x_check CHECK (x > 0)", "CHECK", 8},
      {"x", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ddlIndexKeyword(c.text, c.phrase), c.want);
  }
}

// An item counts as an index clause only with a non-empty column list, and with at most one name
// before that list. The columns come back lower-cased and unquoted. "key VARCHAR(20)" stays a
// column definition.
TEST(DdlTextTest, TableIndexClause) {
  struct Case {
    const char* item;
    bool found;
    std::vector<std::string> columns;
    bool unique;
  };
  const Case cases[] = {
      {"UNIQUE KEY uk (A, B)", true, {"a", "b"}, true},
      {"UNIQUE KEY uk (A, \"B\")", true, {"a", "b"}, true},
      {"unique index (a, `B`)", true, {"a", "b"}, true},
      {"UNIQUE (email)", true, {"email"}, true},
      {"KEY k (b)", true, {"b"}, false},
      {"INDEX (b , c)", true, {"b", "c"}, false},
      {"FULLTEXT KEY ft (body)", true, {"body"}, false},
      {"key VARCHAR(20)", false, {}, false},
      {"index INT", false, {}, false},
      {"KEY my key (a)", false, {}, false},
      {"KEY k ()", false, {}, false},  // an empty list
      {"KEY ()", false, {}, false},
      {"KEY", false, {}, false},
      {"keyword TEXT", false, {}, false},
      {"name TEXT", false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    std::optional<TableIndexClause> clause = tableIndexClause(c.item);
    // ASSERT ends the whole test at the first case whose presence differs, not just this case.
    ASSERT_EQ(clause.has_value(), c.found);
    if (!clause) continue;
    EXPECT_EQ(clause->columns, c.columns);
    EXPECT_EQ(clause->unique, c.unique);
  }
}

// Type names may be quoted and in any case, but a name with parameters such as VARCHAR(20) is
// refused. splitTrim ignores quotes and drops pieces that are empty after trimming. An empty
// separator splits between UTF-8 characters, so é stays whole.
TEST(DdlTextTest, TypeNamesAndSplitting) {
  for (const char* word : {"int", "`VarChar`", "\"timestamptz\"", "VECTOR", "int8", "set"}) {
    EXPECT_TRUE(isSQLTypeName(word)) << word;
  }
  for (const char* word : {"VARCHAR(20)", "STRING", "", "INTS", "k"}) {
    EXPECT_FALSE(isSQLTypeName(word)) << word;
  }
  EXPECT_EQ(splitTrim(" a , ,b,'c,d' ", ","), (std::vector<std::string_view>{"a", "b", "'c", "d'"}));
  EXPECT_EQ(splitTrim("a AND b AND", "AND"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(splitTrim("a é", ""), (std::vector<std::string_view>{"a", "é"}));
  EXPECT_TRUE(splitTrim("  ", ",").empty());
}

// A conflict is decided by the engine code through any wrap layers, never by the message text.
// Both DuplicateKey and UniqueViolation count, and an empty Status does not.
TEST(DdlTextTest, KeyConflictErrors) {
  Error dup = engineError(Code::DuplicateKey);
  EXPECT_TRUE(isKeyConflictError(dup));
  EXPECT_TRUE(isKeyConflictError(wrap("row 2", dup)));
  EXPECT_TRUE(isKeyConflictError(wrap("insert", engineError(Code::UniqueViolation))));
  EXPECT_FALSE(isKeyConflictError(Error("duplicate primary key")));  // the text alone is no conflict
  EXPECT_FALSE(isKeyConflictError(engineError(Code::TableNotFound)));
  EXPECT_FALSE(isKeyConflictError(Status()));
  EXPECT_TRUE(isKeyConflictError(Status(fail(dup))));
}

}  // namespace
}  // namespace korvex
