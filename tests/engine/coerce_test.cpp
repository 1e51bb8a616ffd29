/*
 * Checks how values are converted and checked against a schema. coerceValueToColumn converts one
 * value by its column's type. validateRowAgainstSchema applies that conversion to each key of a
 * row and reports unknown columns and, on request, NOT NULL violations. Other tests cover turning
 * default texts into values, numeric reading, and equality filters across value kinds. The last
 * test opens a real database in a temporary directory to watch defaults, including sequences,
 * being applied.
 */
#include "engine/coerce.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/database.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

Column coerceTestCol(std::string name, std::string type) {
  Column c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  return c;
}

// A value printed with its kind, so that 4 and 4.0 and "4" differ in failure messages.
std::string coerceTestShow(const Value& v) { return std::string(valueKindName(v)) + ":" + defaultText(v); }

// Strings are trimmed before being read as INT, FLOAT or BOOL, but kept as they are for TEXT. A
// float becomes INT only when it is whole and in range, so 2^63 fails while -2^63 fits. The
// largest uint64 wraps to -1. INTEGER and lower-case int are not matched, so their values pass
// through unchanged. NULL passes every type.
TEST(CoerceTest, ValuesToColumnTypes) {
  struct Case {
    std::string type;
    Value in;
    std::string want;  // kind:text of the result, or the error message
  };
  // NaN is rejected for INT but reads as true for BOOL.
  const double nan = std::nan("");
  const Case cases[] = {
      {"INT", Value(" 42 "), "int64:42"},
      {"INT", Value("4.0"), "column \"c\" is INT, got \"4.0\""},
      {"INT", Value("99999999999999999999"), "column \"c\" is INT, got \"99999999999999999999\""},
      {"INT", Value(4.0), "int64:4"},
      {"INT", Value(4.5), "column \"c\" is INT, got float 4.5"},
      {"INT", Value(9223372036854775808.0), "column \"c\" is INT, got float 9.223372036854776e+18"},
      {"INT", Value(-9223372036854775808.0), "int64:-9223372036854775808"},
      {"INT", Value(nan), "column \"c\" is INT, got float NaN"},
      {"INT", Value(true), "int64:1"},
      {"INT", Value(uint64_t{18446744073709551615u}), "int64:-1"},
      {"FLOAT", Value(true), "column \"c\" is FLOAT, got bool"},
      {"FLOAT", Value(uint64_t{3}), "column \"c\" is FLOAT, got uint64"},
      {"FLOAT", Value(int64_t{3}), "float64:3"},
      {"FLOAT", Value(" 0x1p-2 "), "float64:0.25"},
      {"FLOAT", Value("-Infinity"), "float64:-Inf"},
      {"FLOAT", Value("1e400"), "column \"c\" is FLOAT, got \"1e400\""},
      {"BOOL", Value(" Yes "), "bool:true"},
      {"BOOL", Value("n"), "bool:false"},
      {"BOOL", Value("on"), "column \"c\" is BOOL, got \"on\""},
      {"BOOL", Value(int64_t{-2}), "bool:true"},
      {"BOOL", Value(0.0), "bool:false"},
      {"BOOL", Value(nan), "bool:true"},
      {"BOOL", Value(uint64_t{1}), "column \"c\" is BOOL, got uint64"},
      {"TEXT", Value(1000000.0), "string:1e+06"},
      {"TEXT", Value(12.0), "string:12"},
      {"TEXT", Value(true), "string:true"},
      {"TEXT", Value(" x "), "string: x "},
      {"INTEGER", Value("abc"), "string:abc"},
      {"int", Value(2.5), "float64:2.5"},
      {"INT", Value(), "<nil>:<nil>"},
      {"BOOL", Value(), "<nil>:<nil>"},
  };
  for (const Case& c : cases) {
    auto got = coerceValueToColumn(c.in, coerceTestCol("c", c.type));
    // A failure is shown by its message, so one string covers both outcomes.
    std::string shown = got ? coerceTestShow(*got) : got.error().message();
    EXPECT_EQ(shown, c.want) << c.type << " " << coerceTestShow(c.in);
  }
}

TEST(CoerceTest, ValidateRow) {
  TableSchema schema;
  schema.Name = "users";
  Column id = coerceTestCol("id", "INT");
  id.NotNull = id.AutoInc = id.PrimaryKey = true;
  Column name = coerceTestCol("name", "TEXT");
  name.NotNull = true;
  schema.Columns = {id, name, coerceTestCol("age", "INT"), coerceTestCol("Age", "FLOAT")};

  // A key matching a column only ignoring case is converted but stays under its own key; NOT NULL
  // looks for the exact name. An exact name wins over a column equal ignoring case.
  Row row;
  row.set("NAME", Value(5));
  row.set("age", Value("7"));
  row.set("Age", Value("7"));
  // Validation converts the values inside row itself, which is why the reads below see the
  // converted kinds.
  ASSERT_TRUE(validateRowAgainstSchema(row, false, "users", schema));
  EXPECT_EQ(coerceTestShow(*row.get("NAME")), "string:5");
  EXPECT_EQ(coerceTestShow(*row.get("age")), "int64:7");
  EXPECT_EQ(coerceTestShow(*row.get("Age")), "float64:7");
  // The NOT NULL check runs only when requireNotNull is true, so the same row fails here.
  EXPECT_EQ(validateRowAgainstSchema(row, true, "users", schema).error().message(), "column \"name\" cannot be null");

  struct Case {
    std::vector<std::pair<std::string, Value>> entries;
    bool requireNotNull;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {{{"name", Value("a")}}, true, ""},  // the auto-increment key may be absent
      {{{"name", Value()}}, true, "column \"name\" cannot be null"},
      {{{"name", Value()}}, false, ""},
      {{{"name", Value("a")}, {"id", Value()}}, true, ""},
      {{{"name", Value("a")}, {"nick", Value("b")}}, false, "unknown column \"nick\" for table \"users\""},
      {{{"name", Value("a")}, {"AGE", Value("x")}}, false, "column \"Age\" is FLOAT, got \"x\""},
  };
  // A null or absent auto-increment id passes even with requireNotNull set. AGE matches both age
  // and Age when case is ignored, and here it is converted as Age, the FLOAT column.
  for (const Case& c : cases) {
    Row r;
    for (const auto& [k, v] : c.entries) r.set(k, v);
    auto checked = validateRowAgainstSchema(r, c.requireNotNull, "users", schema);
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.want);
  }
}

// Only a fixed set of forms is recognised, with any letter case, spaces and outer parentheses.
// date needs now in single quotes while datetime also takes double quotes. A bare now or a quoted
// call gives no value. The clock is passed in, so the results do not depend on when the test runs.
TEST(CoerceTest, FunctionalDefaults) {
  // 2024-03-05 06:07:08 UTC
  auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1709618828));
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"now()", "2024-03-05 06:07:08"},
      {" ( now ( ) ) ", "2024-03-05 06:07:08"},
      {"((CURRENT_TIMESTAMP))", "2024-03-05 06:07:08"},
      {"datetime('now')", "2024-03-05 06:07:08"},
      {"DATETIME(\"now\")", "2024-03-05 06:07:08"},
      {"current_date", "2024-03-05"},
      {"date('now')", "2024-03-05"},
      {"Current_Time", "06:07:08"},
      {"time('now')", "06:07:08"},
      {"date(\"now\")", std::nullopt},
      {"now", std::nullopt},
      {"'now()'", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = evalFunctionalDefaultAt(c.text, at);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(coerceTestShow(*got), "string:" + *c.want) << c.text;
    }
  }
}

// parseTypedValue keeps the raw text as a string when the type cannot take it, and it does not
// trim for INT, so " 42" stays text. For BOOL it does trim, and On is true here although
// coerceValueToColumn rejects on; y gives false.
TEST(CoerceTest, TypedDefaultTexts) {
  struct Case {
    std::string text;
    std::string type;
    std::string want;
  };
  const Case cases[] = {
      {"42", "INT", "int64:42"},          {" 42", "INT", "string: 42"},
      {"4.5", "INT", "string:4.5"},       {"2.5", "FLOAT", "float64:2.5"},
      {"x", "FLOAT", "string:x"},         {" On ", "BOOL", "bool:true"},
      {"y", "BOOL", "bool:false"},        {"1", "BOOL", "bool:true"},
      {"42", "TEXT", "string:42"},        {"42", "NUMERIC", "string:42"},
  };
  for (const Case& c : cases) EXPECT_EQ(coerceTestShow(parseTypedValue(c.text, c.type)), c.want) << c.text;
}

// toFloat does not trim strings, so a leading space is a syntax error. A value beyond double range
// is an error, not infinity, and NULL cannot be converted.
TEST(CoerceTest, NumericReading) {
  EXPECT_EQ(toFloat(Value(int64_t{-3})).value(), -3.0);
  EXPECT_EQ(toFloat(Value(uint64_t{18446744073709551615u})).value(), 18446744073709551615.0);
  EXPECT_EQ(toFloat(Value(true)).value(), 1.0);
  EXPECT_EQ(toFloat(Value("1e3")).value(), 1000.0);
  EXPECT_EQ(toFloat(Value()).error().message(), "cannot convert");
  EXPECT_EQ(toFloat(Value(" 5")).error().message(), "strconv.ParseFloat: parsing \" 5\": invalid syntax");
  EXPECT_EQ(toFloat(Value("1e400")).error().message(), "strconv.ParseFloat: parsing \"1e400\": value out of range");
}

// Values are compared across kinds. The int 5 matches 5.0, "5" and "5.0", and the text "05"
// matches "5". NaN never matches itself. A NULL filter matches only a stored NULL, not a missing
// column or the text NULL prints as.
TEST(CoerceTest, EqualityFilter) {
  Row row;
  row.set("i", Value(int64_t{5}));
  row.set("t", Value("05"));
  row.set("b", Value(true));
  row.set("n", Value());
  row.set("f", Value(std::nan("")));
  row.set("nil", Value("<nil>"));
  struct Case {
    std::string column;
    Value wanted;
    bool match;
  };
  const Case cases[] = {
      {"i", Value(5.0), true},         {"i", Value("5"), true},      {"i", Value("5.0"), true},
      {"i", Value(6), false},          {"t", Value("5"), true},      {"t", Value("x05"), false},
      {"b", Value(int64_t{1}), true},  {"b", Value("true"), true},   {"n", Value(), true},
      {"n", Value("<nil>"), false},    {"n", Value(0), false},       {"f", Value(std::nan("")), false},
      {"missing", Value(), false},     {"t", Value(), false},
      // NULL is no text: the text "<nil>" that it prints as is a value of its own.
      {"nil", Value("<nil>"), true},   {"nil", Value(), false},
  };
  for (const Case& c : cases) {
    Row filter;
    filter.set(c.column, c.wanted);
    EXPECT_EQ(matchesWhere(row, filter), c.match) << c.column << " " << coerceTestShow(c.wanted);
  }
  // An empty filter matches any row, and a filter with several keys needs every one of them to
  // match.
  EXPECT_TRUE(matchesWhere(row, Row()));
  Row two;
  two.set("i", Value(5));
  two.set("t", Value("6"));
  EXPECT_FALSE(matchesWhere(row, two));
}

TEST(CoerceDefaultsTest, ApplyColumnDefaults) {
  testing::TempDir dir;
  auto db = Database::OpenDatabase(dir.file("db.kvx")).value();
  auto withDefault = [](std::string name, std::string type, std::optional<std::string> def) {
    Column c = coerceTestCol(std::move(name), std::move(type));
    c.Default = std::move(def);
    return c;
  };
  Column id = coerceTestCol("id", "INT");
  id.PrimaryKey = id.AutoInc = true;
  id.Default = "5";  // auto-increment columns take no default
  ASSERT_TRUE(db->CreateTable("t", {id, withDefault("seq", "INT", "nextval('t_seq')"),
                                    withDefault("gone", "INT", "nextval('missing_seq')"),
                                    withDefault("nul", "TEXT", "Null"), withDefault("at", "TEXT", "now()"),
                                    withDefault("flag", "BOOL", "y"), withDefault("n", "INT", "12"),
                                    withDefault("empty", "TEXT", ""), withDefault("given", "INT", "1"),
                                    coerceTestCol("plain", "TEXT")}));
  // The sequence is created after the table, so nextval is resolved each time defaults are
  // applied, not at CreateTable.
  ASSERT_TRUE(db->CreateSequence("t_seq", 100, 1));
  std::shared_ptr<Table> table;
  {
    std::shared_lock catalog(db->catalog().mutex());
    table = db->catalog().findTableLocked("t");
  }
  // applyColumnDefaults is called with the table's mutex held for writing.
  std::unique_lock lock(table->mu);
  // Two rows show nextval advancing from the start value, 100 then 101. A missing sequence, a NULL
  // default and a column without a default each leave the key absent. A given value is neither
  // replaced nor converted, y gives false for BOOL, and now() gives 19 characters of text.
  for (int64_t want : {100, 101}) {
    Row row;
    row.set("given", Value("mine"));
    db->applyColumnDefaults(*table, row);
    EXPECT_FALSE(row.has("id"));
    EXPECT_EQ(coerceTestShow(*row.get("seq")), "int64:" + std::to_string(want));
    EXPECT_FALSE(row.has("gone"));
    EXPECT_FALSE(row.has("nul"));
    ASSERT_TRUE(row.has("at"));
    EXPECT_EQ(row.get("at")->text().size(), 19u);
    EXPECT_EQ(coerceTestShow(*row.get("flag")), "bool:false");
    EXPECT_EQ(coerceTestShow(*row.get("n")), "int64:12");
    EXPECT_EQ(coerceTestShow(*row.get("empty")), "string:");
    EXPECT_EQ(coerceTestShow(*row.get("given")), "string:mine");
    EXPECT_FALSE(row.has("plain"));
  }
}

}  // namespace
}  // namespace korvex
