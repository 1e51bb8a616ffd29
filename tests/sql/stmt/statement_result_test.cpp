/*
 * Checks how a statement result, a set of keyed fields, turns into JSON and reads back as typed
 * values. Select results carry columns, rows, a type and, unless turned off, a count. Exec results
 * carry an affected count when one is given, plus any keys a statement sets. Keys are always
 * written in byte order. Each test builds results through the static constructors and set(), then
 * compares the exact JSON or the typed readers.
 */
#include "sql/stmt/statement_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json_writer.h"

namespace korvex {
namespace {

// On failure this records the error and returns "", so the caller's comparison fails too instead
// of the test stopping here.
std::string resultJson(const StatementResult& r) {
  Result<std::string> json = r.toJson();
  EXPECT_TRUE(json.has_value()) << json.error().message();
  return json.value_or("");
}

TEST(StatementResultTest, QueryForms) {
  struct Case {
    const char* name;
    StatementResult result;
    const char* json;
  };
  const Case cases[] = {
      {"rows and count",
       StatementResult::select({"id", "name"},
                               RowList{{{Value(int64_t{1}), Value("a<b")},
                                        {Value(2.5), Value()},
                                        {Value(1e21), Value(true)}},
                                       false}),
       R"({"columns":["id","name"],"count":3,"rows":[[1,"a\u003cb"],[2.5,null],[1e+21,true]],)"
       R"("type":"select"})"},
      {"no row", StatementResult::select({"x"}, RowList{}),
       R"({"columns":["x"],"count":0,"rows":[],"type":"select"})"},
      {"aggregation without a row", StatementResult::select({"n"}, RowList::nullList()),
       R"({"columns":["n"],"count":0,"rows":null,"type":"select"})"},
      {"select without from",
       StatementResult::select({"?column?"}, RowList{{{Value(uint64_t{7})}}, false}, false),
       R"({"columns":["?column?"],"rows":[[7]],"type":"select"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resultJson(c.result), c.json);
    EXPECT_TRUE(c.result.isSelect());
    // Only exec results answer affected(); select results read it as absent.
    EXPECT_FALSE(c.result.affected().has_value());
  }
}

TEST(StatementResultTest, ExecFormsWithStatementKeysInByteOrder) {
  StatementResult created = StatementResult::exec(0);
  created.set("created", Value("orders"));
  created.set("existed", Value(false));
  created.set("notice", Value("index skipped"));
  EXPECT_EQ(resultJson(created),
            R"({"affected":0,"created":"orders","existed":false,"notice":"index skipped",)"
            R"("type":"exec"})");
  EXPECT_FALSE(created.isSelect());
  EXPECT_EQ(created.affected(), 0);
  EXPECT_EQ(created.text("notice"), "index skipped");

  // Row keys are sorted by byte value too: "ID" (0x49) comes before "_rowid_" (0x5F), which comes
  // before "name". The float 1.0 prints as 1.
  Row row;
  row.append("name", Value("x"));
  row.append("ID", Value(uint64_t{3}));
  row.append("_rowid_", Value(1.0));
  StatementResult inserted = StatementResult::exec(1);
  inserted.set("row", row);
  EXPECT_EQ(resultJson(inserted),
            R"({"affected":1,"row":{"ID":3,"_rowid_":1,"name":"x"},"type":"exec"})");

  // With execWithoutAffected the affected key is left out of the JSON entirely, not written as
  // null.
  StatementResult view = StatementResult::execWithoutAffected();
  view.set("view", Value(true));
  view.set("columns", std::vector<std::string>{"a", "b"});
  view.set("created", Value("v"));
  EXPECT_EQ(resultJson(view),
            R"({"columns":["a","b"],"created":"v","type":"exec","view":true})");
  EXPECT_FALSE(view.affected().has_value());
  EXPECT_EQ(view.columns()->size(), 2u);
}

TEST(StatementResultTest, TypedReadings) {
  StatementResult r = StatementResult::select({"a"}, RowList{{{Value(1)}, {Value(2)}}, false});
  EXPECT_EQ(r.count(), 2);
  ASSERT_NE(r.rows(), nullptr);
  EXPECT_EQ(r.rows()->rows.size(), 2u);
  // A key holding another kind of entry reads as absent rather than as a wrong value.
  r.set("count", Value("2"));
  EXPECT_FALSE(r.count().has_value());
  EXPECT_EQ(r.text("missing"), std::nullopt);
  EXPECT_EQ(r.find("missing"), nullptr);
  // set() replaces an existing key.
  r.set("count", Value(int64_t{5}));
  EXPECT_EQ(r.count(), 5);
  // The four fields are columns, count, rows and type, so replacing count twice added no entry.
  EXPECT_EQ(r.fields().size(), 4u);
}

// The null flag only matters when the list is empty: once a row is pushed, rows prints as an array
// and count as 1.
TEST(StatementResultTest, NullFlagNeverHidesRows) {
  RowList rows = RowList::nullList();
  rows.rows.push_back({Value(1)});
  StatementResult r = StatementResult::select({"a"}, std::move(rows));
  EXPECT_EQ(resultJson(r), R"({"columns":["a"],"count":1,"rows":[[1]],"type":"select"})");
}

TEST(StatementResultTest, NonFiniteFloatIsAnError) {
  StatementResult r = StatementResult::select(
      {"x"}, RowList{{{Value(std::numeric_limits<double>::quiet_NaN())}}, false});
  Result<std::string> json = r.toJson();
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json.error().message(), "json: unsupported value: NaN");
}

TEST(StatementResultTest, WritesIntoAnEnclosingDocument) {
  std::string out;
  JsonWriter w(out);
  w.beginArray();
  // writeJson appends to an already open writer, and the writer places the comma between the two
  // objects.
  StatementResult::exec(2).writeJson(w);
  StatementResult::exec(3).writeJson(w);
  w.endArray();
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(out, R"([{"affected":2,"type":"exec"},{"affected":3,"type":"exec"}])");
}

}  // namespace
}  // namespace korvex
