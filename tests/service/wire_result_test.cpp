// The conversion of statement answers for the wire servers: command verbs, column kinds, value
// texts and the shapes of results (queries, commands, inserts and the skipped upsert).
#include "service/wire_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/row_fixtures.h"

namespace korvex {
namespace {

// Non-finite values count as floats in the kind tests and print as NaN, Infinity and -Infinity.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows as the wire would carry them: each value's text, or nullopt for NULL.
using WireRows = std::vector<std::vector<std::optional<std::string>>>;

// Turns result rows into the texts the wire would send, so a whole result can be compared with one
// EXPECT_EQ; wireFormatValue gives nullopt for NULL.
WireRows wireRows(const std::vector<ResultRow>& rows) {
  WireRows out;
  for (const ResultRow& row : rows) {
    auto& texts = out.emplace_back();
    for (const Value& v : row) texts.push_back(wireFormatValue(v));
  }
  return out;
}

// commandVerb skips white space, line comments and block comments, then takes the characters up to
// the next white space and upper-cases them. An unclosed block comment, or text that holds only
// comments, gives an empty verb.
TEST(CommandVerbTest, FirstWordAfterCommentsUpperCased) {
  struct Case {
    std::string_view sql;
    std::string_view verb;
  };
  const Case cases[] = {
      {"-- note\n/* block */ select 1", "SELECT"},
      {"-- only a comment", ""},
      {"/* never closed select 1", ""},
      {"/* a /* b */ update t set x = 1", "UPDATE"},  // comments do not nest
      {"/* a */ -- b\n  -- c\n\tdelete from t", "DELETE"},
      {"SELECT*FROM t", "SELECT*FROM"},
      {"\xc2\xa0 begin\n", "BEGIN"},  // no-break space is white space
      {"insert\ninto t values (1)", "INSERT"},
      {"", ""},
      {"  \n\t ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(commandVerb(c.sql), c.verb) << c.sql;
}

// An unsigned 7 and integral doubles below a bound that lies between 9.1e18 and 9.2e18 are Int.
// Fractions, larger doubles, NaN and infinities are Float. The largest uint64, booleans, text and
// NULL are Other.
TEST(WireNumericKindTest, KindOfOneValue) {
  struct Case {
    Value value;
    WireColumnKind kind;
  };
  const Case cases[] = {
      {Value(int64_t{-5}), WireColumnKind::Int},
      {Value(uint64_t{7}), WireColumnKind::Int},
      {Value(std::numeric_limits<uint64_t>::max()), WireColumnKind::Other},
      {Value(3.0), WireColumnKind::Int},
      {Value(-0.0), WireColumnKind::Int},
      {Value(9.1e18), WireColumnKind::Int},
      {Value(-9.1e18), WireColumnKind::Int},
      {Value(9.2e18), WireColumnKind::Float},
      {Value(1e19), WireColumnKind::Float},
      {Value(3.5), WireColumnKind::Float},
      {Value(kNaN), WireColumnKind::Float},
      {Value(-kInf), WireColumnKind::Float},
      {Value(true), WireColumnKind::Other},
      {Value("12"), WireColumnKind::Other},
      {Value(), WireColumnKind::Other},
  };
  for (const Case& c : cases) {
    // Kinds are compared through their names so that a failure prints readable text, labelled with
    // the value's default text.
    EXPECT_EQ(wireColumnKindName(wireNumericKind(c.value)), wireColumnKindName(c.kind)) << defaultText(c.value);
  }
}

// A column's kind joins the kinds of its non-null values: all Int stays Int, one fraction or
// out-of-range double makes it Float, and any non-number makes it Other. A column of only nulls,
// or with no rows, is Other.
TEST(WireColumnKindsTest, EveryValueOfAColumnDecidesItsKind) {
  struct Case {
    std::string_view name;
    std::vector<Value> column;  // the column's value in each row
    WireColumnKind kind;
  };
  const Case cases[] = {
      {"integral float", {Value(), Value(3.0), Value()}, WireColumnKind::Int},
      {"integers of both signs", {Value(int64_t{1}), Value(uint64_t{2}), Value(4.0)}, WireColumnKind::Int},
      {"fraction after integers", {Value(3.0), Value(int64_t{4}), Value(3.5)}, WireColumnKind::Float},
      {"beyond the integer range", {Value(1e19)}, WireColumnKind::Float},
      {"text after numbers", {Value(int64_t{1}), Value(2.5), Value("x")}, WireColumnKind::Other},
      {"boolean", {Value(true), Value(int64_t{1})}, WireColumnKind::Other},
      {"only nulls", {Value(), Value()}, WireColumnKind::Other},
      {"no rows", {}, WireColumnKind::Other},
  };
  for (const Case& c : cases) {
    // The column under test sits second, beside a text column that must not leak into it.
    std::vector<ResultRow> rows;
    for (const Value& v : c.column) rows.push_back({Value("t"), v});
    // The short row comes last and has no second value, so it adds nothing to column x and must
    // not make the call fail.
    rows.push_back({Value("short row")});  // a row without the position is skipped
    const auto kinds = wireColumnKinds({"label", "x"}, rows);
    ASSERT_EQ(kinds.size(), 2U) << c.name;
    EXPECT_EQ(wireColumnKindName(kinds[0]), "other") << c.name;
    EXPECT_EQ(wireColumnKindName(kinds[1]), wireColumnKindName(c.kind)) << c.name;
  }
}

// Integral doubles print as whole numbers without an exponent, and -0.0 prints as 0. Other doubles
// switch to an exponent below 0.0001 or from seven integer digits on, so 123456.5 stays plain
// while 1234567.5 becomes 1.2345675e+06. Booleans print as 1 and 0, and NULL has no text.
TEST(WireFormatValueTest, TextOfEachValue) {
  struct Case {
    Value value;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {Value(), std::nullopt},
      {Value(""), ""},
      {Value("h\xc3\xa9llo 'x'"), "h\xc3\xa9llo 'x'"},
      {Value(true), "1"},
      {Value(false), "0"},
      {Value(int64_t{-42}), "-42"},
      {Value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Value(1234567.0), "1234567"},
      {Value(-3.0), "-3"},
      {Value(-0.0), "0"},
      {Value(9.1e18), "9100000000000000000"},
      {Value(1234567.5), "1.2345675e+06"},
      {Value(123456.5), "123456.5"},
      {Value(0.1), "0.1"},
      {Value(0.0001), "0.0001"},
      {Value(0.00001), "1e-05"},
      {Value(-2.5e-7), "-2.5e-07"},
      {Value(1e19), "1e+19"},
      {Value(kNaN), "NaN"},
      {Value(kInf), "Infinity"},
      {Value(-kInf), "-Infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(wireFormatValue(c.value), c.text) << defaultText(c.value);
}

// appendWireValue adds the text after what the string already holds and reports whether there was
// any; a NULL returns false and leaves the string as it was.
TEST(WireFormatValueTest, AppendsAfterExistingText) {
  std::string out = "x";
  EXPECT_TRUE(appendWireValue(out, Value(2.5)));
  EXPECT_FALSE(appendWireValue(out, Value()));
  EXPECT_EQ(out, "x2.5");
}

// Builds an exec result with the written record under "row", where extractWireResult looks for the
// inserted id.
StatementResult execWithRow(int64_t affected, Row row) {
  StatementResult r = StatementResult::exec(affected);
  r.set("row", std::move(row));
  return r;
}

// One expected conversion. The result is a factory so that each case builds its own
// StatementResult, and an empty optional stands for a statement with no result. The fields after
// isQuery are what the WireResult must hold.
struct ExtractCase {
  std::string_view name;
  std::string_view sql;
  std::function<std::optional<StatementResult>()> result;
  bool isQuery;
  std::vector<std::string> columns;
  WireRows rows;
  int64_t affected;
  int64_t lastInsertID;
  std::string verb;
  std::string notice;
};

TEST(ExtractWireResultTest, ShapesOfResults) {
  const ExtractCase cases[] = {
      {"skipped upsert answers its RETURNING value",
       "INSERT INTO t (id, n) VALUES (1, 2) ON CONFLICT (id) DO UPDATE SET n = 3 WHERE t.n > 5 RETURNING \"id\", n",
       [] {
         // Affected is 0 and the row holds n 9, yet the RETURNING value alone makes a one-column
         // query named after the first RETURNING item, id, with its double quotes dropped.
         StatementResult r = execWithRow(0, makeRow({{"id", 1.0}, {"n", 9.0}}));
         r.set("returning", Value(1.0));
         return r;
       },
       true, {"id"}, {{"1"}}, 0, 1, "INSERT", ""},
      {"returning name inside a literal only",
       "insert into t values ('RETURNING x')",
       [] {
         // RETURNING appears only inside a string literal, so no name is found and the column gets
         // the placeholder ?column?; the NULL value still makes one row.
         StatementResult r = StatementResult::exec(0);
         r.set("returning", Value());
         return r;
       },
       true, {"?column?"}, {{std::nullopt}}, 0, 0, "INSERT", ""},
      {"returning name keeps its letter case without quotes",
       "insert into t values (1) on conflict (id) do update set n = 2 where false returning `Name`;",
       [] {
         // Backquotes are dropped and the letter case kept, and the trailing semicolon does not
         // join the name.
         StatementResult r = StatementResult::exec(0);
         r.set("returning", Value("x"));
         return r;
       },
       true, {"Name"}, {{"x"}}, 0, 0, "INSERT", ""},
      {"RETURNING with nothing after it",
       "insert into t values (1) returning  ",
       [] {
         StatementResult r = StatementResult::exec(0);
         r.set("returning", Value(int64_t{3}));
         return r;
       },
       true, {"?column?"}, {{"3"}}, 0, 0, "INSERT", ""},
      {"insert without RETURNING is a command with the row's id",
       "INSERT INTO t (n) VALUES (2)",
       [] { return execWithRow(1, makeRow({{"n", 2.0}, {"id", 7.0}})); },
       false, {}, {}, 1, 7, "INSERT", ""},
      {"\"id\" decides over \"ID\"",
       "insert into t values (1)",
       [] { return execWithRow(1, makeRow({{"ID", 5.0}, {"id", 9.0}})); },
       false, {}, {}, 1, 9, "INSERT", ""},
      {"\"id\" holding text gives 0 even beside a numeric \"ID\"",
       "insert into t values (1)",
       [] { return execWithRow(1, makeRow({{"ID", 5.0}, {"id", "abc"}})); },
       false, {}, {}, 1, 0, "INSERT", ""},
      {"freshly assigned unsigned id",
       "insert into t values (1)",
       [] { return execWithRow(1, makeRow({{"Id", uint64_t{12}}})); },
       false, {}, {}, 1, 12, "INSERT", ""},
      {"last_insert_id decides over the row",
       "insert into t values (1)",
       [] {
         // An explicit last_insert_id of 4 wins over the row's id of 7.
         StatementResult r = execWithRow(1, makeRow({{"id", 7.0}}));
         r.set("last_insert_id", Value(int64_t{4}));
         return r;
       },
       false, {}, {}, 1, 4, "INSERT", ""},
      {"columns without rows on a command",
       "ALTER TABLE t ADD c INT",
       [] {
         // An exec type stays a command even with columns set, and the notice passes through to
         // the wire result.
         StatementResult r = StatementResult::exec(3);
         r.set("columns", std::vector<std::string>{"a"});
         r.set("notice", Value("column already existed"));
         return r;
       },
       false, {}, {}, 3, 0, "ALTER", "column already existed"},
      {"float and text counts",
       "update t set n = 1",
       [] {
         // No constructor is used: the type is set by hand, a float count of 3.9 is cut to 3, and
         // a text last_insert_id of "5" is not read as a number, giving 0.
         StatementResult r;
         r.set("type", Value("exec"));
         r.set("affected", Value(3.9));
         r.set("last_insert_id", Value("5"));
         return r;
       },
       false, {}, {}, 3, 0, "UPDATE", ""},
      {"select with rows",
       "select a, b from t",
       [] {
         return StatementResult::select({"a", "b"}, RowList{{{Value(int64_t{1}), Value()}, {Value(2.5), Value("")}}});
       },
       true, {"a", "b"}, {{"1", std::nullopt}, {"2.5", ""}}, 0, 0, "SELECT", ""},
      {"select without rows answers its record under the columns",
       "SELECT a, c FROM t",
       [] {
         // With no rows, the record fills one row under the named columns in their order: a gives
         // 1, and c, absent from the record, is NULL, while b is left out.
         StatementResult r = StatementResult::select({"a", "c"}, RowList{});
         r.set("row", makeRow({{"b", 2.0}, {"a", 1.0}}));
         return r;
       },
       true, {"a", "c"}, {{"1", std::nullopt}}, 0, 0, "SELECT", ""},
      {"record without columns gives its own names",
       "SELECT * FROM t",
       [] {
         // With neither a type nor columns, the record's own field names become the columns, in
         // the order the record holds them.
         StatementResult r;
         r.set("row", makeRow({{"b", 2.0}, {"a", "x"}}));
         return r;
       },
       true, {"b", "a"}, {{"2", "x"}}, 0, 0, "SELECT", ""},
      {"select with a null row list",
       "select count(*) from t group by k",
       [] { return StatementResult::select({"count(*)"}, RowList::nullList()); },
       true, {"count(*)"}, {}, 0, 0, "SELECT", ""},
      {"columns and rows without a type",
       "show tables",
       [] {
         // Columns and rows make a query even without a type, and the verb still comes from the
         // SQL.
         StatementResult r;
         r.set("columns", std::vector<std::string>{"name"});
         r.set("rows", RowList{{{Value("t")}}});
         return r;
       },
       true, {"name"}, {{"t"}}, 0, 0, "SHOW", ""},
      {"transaction statement",
       "  begin",
       [] {
         StatementResult r = StatementResult::exec(0);
         r.set("notice", Value("transaction no-op"));
         return r;
       },
       false, {}, {}, 0, 0, "BEGIN", "transaction no-op"},
      {"no result",
       "/* x */ vacuum",
       [] { return std::optional<StatementResult>(); },
       false, {}, {}, 0, 0, "VACUUM", ""},
  };
  // Each case runs its factory afresh and checks every field of the WireResult, with rows compared
  // as wire texts.
  for (const ExtractCase& c : cases) {
    SCOPED_TRACE(c.name);
    const WireResult got = extractWireResult(c.sql, c.result());
    EXPECT_EQ(got.isQuery, c.isQuery);
    EXPECT_EQ(got.columns, c.columns);
    EXPECT_EQ(wireRows(got.rows), c.rows);
    EXPECT_EQ(got.affected, c.affected);
    EXPECT_EQ(got.lastInsertID, c.lastInsertID);
    EXPECT_EQ(got.verb, c.verb);
    EXPECT_EQ(got.notice, c.notice);
  }
}

}  // namespace
}  // namespace korvex
