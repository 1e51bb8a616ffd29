// POST /api/row/edit: the statement it composes (values as SQL literals), the refusals in their
// order, and edits that the SQL layer's rules accept or refuse.
#include <gtest/gtest.h>

#include "api/data_ops_routes.h"
#include "base/json_read.h"
#include "support/data_ops_fixture.h"
#include "support/row_fixtures.h"

namespace korvex {
namespace {

struct LiteralCase {
  const char* json;
  const char* literal;
};

// Each JSON text is parsed, its numbers turned to doubles, and written into column c of t for key
// id 7; a quote inside a text is doubled ('O''Brien'), -0.0 prints as 0, 1000000 prints as 1e+06,
// and arrays and objects become one quoted text whose inner quotes are also doubled.
TEST(RowEditStatementTest, ValuesAreWrittenAsSqlLiterals) {
  const LiteralCase cases[] = {
      {R"("O'Brien")", "'O''Brien'"},
      {"3", "3"},
      {"2.5", "2.5"},
      {"-0.0", "0"},
      {"true", "TRUE"},
      {"null", "NULL"},
      {R"("a\\b")", R"('a\b')"},
      {"[1,2]", "'[1 2]'"},
      {R"({"b":[true,null],"a":1000000})", "'map[a:1e+06 b:[true <nil>]]'"},
      {R"(["it's"])", "'[it''s]'"},
  };
  for (const LiteralCase& c : cases) {
    boost::json::value value = parseJson(c.json).value();
    // Numbers are doubles before the statement is built, yet whole values such as 3 and the key
    // 7.0 are written without a decimal point, as the expected texts show.
    numbersToDouble(value);
    boost::json::object pk{{"id", 7.0}};
    EXPECT_EQ(rowEditStatement("t", "c", value, {"id"}, pk), std::string("UPDATE t SET c = ") + c.literal + " WHERE id = 7")
        << c.json;
  }
  // Only the key columns passed in the list reach the WHERE clause, joined by AND in that list's
  // order; "ignored" sits in pk but is left out, and a null key value is written as "= NULL".
  boost::json::object pk{{"a", "x"}, {"b", nullptr}, {"ignored", 1.0}};
  EXPECT_EQ(rowEditStatement("t", "c", boost::json::value(1.5), {"a", "b"}, pk),
            "UPDATE t SET c = 1.5 WHERE a = 'x' AND b = NULL");
}

// Gives people a two-column key (a and b), a nullable name and an age whose null the SQL layer
// refuses, plus nokey, which has no key column at all.
class RowEditRoutesTest : public testing::DataOpsTest {
 protected:
  void SetUp() override {
    DataOpsTest::SetUp();
    db = openDB("shop");
    ASSERT_TRUE(db->CreateTable("people", {makeColumn("a", "INT", true), makeColumn("b", "TEXT", true),
                                           makeColumn("name", "TEXT"), makeColumn("age", "INT", false, false, true)}));
    ASSERT_TRUE(db->CreateTable("nokey", {makeColumn("v", "TEXT")}));
    // The one row every edit below aims at: a 1, b "x", name Ann, age 30.
    ASSERT_TRUE(db->Insert("people", makeRow({{"a", 1}, {"b", "x"}, {"name", "Ann"}, {"age", 30}})));
  }
  std::string edit(const std::string& body) { return send("POST", "/api/row/edit", body).body; }
  // Returns "<null>" both for a missing field and for a SQL NULL, so a test can tell a nulled name
  // from any text.
  std::string nameOfRow() {
    auto rows = db->Select("people", Row(), 0, 0).value();
    const Value* v = rows.Rows.at(0).get("name");
    return v == nullptr || v->isNull() ? "<null>" : std::string(v->text());
  }

  std::shared_ptr<Database> db;
};

// Each body passes every check before its own, so the error shown is the first one the handler
// hits; "People" fails because the table lookup is case-sensitive, and a blank table name counts
// as missing.
TEST_F(RowEditRoutesTest, RefusalsInOrder) {
  struct Case {
    std::string body, error;
  };
  const Case cases[] = {
      {"", "bad json: EOF"},
      {R"({"table":"people","column":"name"})", "table, column, and pk required"},
      {R"({"table":" ","column":"name","pk":{"a":1}})", "table, column, and pk required"},
      {R"({"table":"People","column":"name","pk":{"a":1}})", "table not found: People"},
      {R"({"table":"people","column":"nick","pk":{"a":1}})", "column not found: nick"},
      {R"({"table":"people","column":"a","pk":{"a":1,"b":"x"}})",
       "cannot edit primary key columns via inline edit; use DELETE+INSERT instead"},
      {R"({"table":"nokey","column":"v","pk":{"v":1}})", "table has no primary key; inline edit not supported"},
      {R"({"table":"people","column":"name","pk":{"a":1}})", "pk incomplete: missing column b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit(c.body), "{\"success\":false,\"error\":\"" + c.error + "\"}\n") << c.body;
  }
  // A non-POST method gets a different envelope, with "ok" instead of "success".
  EXPECT_EQ(send("GET", "/api/row/edit").body, "{\"error\":\"POST only\",\"ok\":false}\n");
  // With the write role refused, even a complete and valid edit gets 403, and the name stays Ann.
  refuseRoles({"write"});
  EXPECT_EQ(send("POST", "/api/row/edit", R"({"table":"people","column":"name","pk":{"a":1,"b":"x"},"value":"Z"})")
                .status(),
            403);
  EXPECT_EQ(nameOfRow(), "Ann");
}

TEST_F(RowEditRoutesTest, EditsGoThroughTheSqlRules) {
  EXPECT_EQ(edit(R"({"table":"people","column":"name","pk":{"a":1,"b":"x"},"value":"O'Brien"})"),
            "{\"success\":true,\"data\":{\"affected\":1,\"type\":\"exec\"}}\n");
  EXPECT_EQ(nameOfRow(), "O'Brien");
  // A JSON null sets the column to SQL NULL rather than to an empty text.
  EXPECT_EQ(edit(R"({"table":"people","column":"name","pk":{"a":1,"b":"x"},"value":null})"),
            "{\"success\":true,\"data\":{\"affected\":1,\"type\":\"exec\"}}\n");
  EXPECT_EQ(nameOfRow(), "<null>");
  // No such row: success with nothing changed.
  EXPECT_EQ(edit(R"({"table":"people","column":"name","pk":{"a":2,"b":"x"},"value":"Q"})"),
            "{\"success\":true,\"data\":{\"affected\":0,\"type\":\"exec\"}}\n");
  // NOT NULL is the SQL layer's refusal.
  std::string refused = edit(R"({"table":"people","column":"age","pk":{"a":1,"b":"x"},"value":null})");
  EXPECT_NE(refused.find("\"success\":false"), std::string::npos) << refused;
  // The refused edit left age unchanged at 30.
  EXPECT_EQ(defaultText(*db->Select("people", Row(), 0, 0).value().Rows.at(0).get("age")), "30");
}

}  // namespace
}  // namespace korvex
