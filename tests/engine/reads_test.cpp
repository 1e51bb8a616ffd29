#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/reads.h"
#include "engine/row_codec.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

std::vector<std::string> readsCol(const std::vector<Row>& rows, const char* column = "id") {
  std::vector<std::string> out;
  for (const Row& row : rows) {
    const Value* v = row.get(column);
    out.push_back(v ? defaultText(*v) : "<absent>");
  }
  return out;
}

using ReadsStrings = std::vector<std::string>;

// items: id 1..12 (so key texts order 1, 10, 11, 12, 2, ...), grp "a" for odd ids and "b" for
// even ones (indexed), n = id * 1.5, name "item<id>".
class ReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Database::OpenDatabase(dir.file("db.kvx")).value();
    ASSERT_TRUE(db->CreateTable("items", {makeColumn("id", "INT", true), makeColumn("name", "TEXT"),
                                          makeColumn("grp", "TEXT"), makeColumn("n", "FLOAT"),
                                          makeColumn("flag", "BOOL")}));
    ASSERT_TRUE(db->CreateIndex("items", "grp", false));
    for (int i = 1; i <= 12; ++i) {
      ASSERT_TRUE(db->Insert("items", makeRow({{"id", i},
                                               {"name", "item" + std::to_string(i)},
                                               {"grp", i % 2 ? "a" : "b"},
                                               {"n", i * 1.5},
                                               {"flag", i == 7}})));
    }
  }
  Database::SelectResult select(const Row& filter, int64_t limit = 0, int64_t offset = 0,
                                const ReadView* view = nullptr) {
    auto r = db->SelectView(view, "items", filter, limit, offset);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : Database::SelectResult{};
  }
  Database::SelectResult all(std::string_view search, std::string_view sort, int64_t limit, std::string_view dir,
                             int64_t offset, const ReadView* view = nullptr) {
    auto r = db->SelectAllView(view, "items", search, sort, limit, dir, offset);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : Database::SelectResult{};
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(ReadsTest, FilteredReadPaths) {
  struct Case {
    const char* name;
    Row filter;
    int64_t limit, offset;
    ReadsStrings ids;
    int64_t total;
    bool absent;
  };
  const Case cases[] = {
      // The key path ignores limit and offset.
      {"key with offset", makeRow({{"id", 3}}), 0, 1, {"3"}, 1, false},
      {"key as text", makeRow({{"id", "12"}}), 5, 0, {"12"}, 1, false},
      {"key not stored", makeRow({{"id", 99}}), 0, 0, {}, 0, false},
      // The index path fetches limit + offset rows in index order (key texts within a value).
      {"index page", makeRow({{"grp", "a"}}), 2, 1, {"11", "3"}, 3, false},
      {"index all", makeRow({{"grp", "b"}}), 0, 0, {"10", "12", "2", "4", "6", "8"}, 6, false},
      {"index offset past end", makeRow({{"grp", "a"}}), 2, 6, {}, 6, false},
      {"index plus column", makeRow({{"grp", "a"}, {"name", "item5"}}), 0, 0, {"5"}, 1, false},
      // Scans stop at limit + offset without transaction changes.
      {"scan page", makeRow({{"flag", false}}), 3, 2, {"11", "12", "2"}, 5, false},
      {"scan negative offset", makeRow({{"flag", false}}), 2, -4, {"1", "10"}, 2, false},
      {"scan all", makeRow({{"flag", true}}), 0, 0, {"7"}, 1, false},
      {"no filter", Row(), 2, 0, {"1", "10"}, 2, false},
      {"scan finds nothing", makeRow({{"name", "none"}}), 0, 0, {}, 0, true},
      {"offset past the end", makeRow({{"name", "none"}}), 0, 3, {}, 0, false},
      {"filter on a missing column", makeRow({{"nope", 1}}), 0, 0, {}, 0, true},
  };
  for (const Case& c : cases) {
    auto r = select(c.filter, c.limit, c.offset);
    EXPECT_EQ(readsCol(r.Rows), c.ids) << c.name;
    EXPECT_EQ(r.Total, c.total) << c.name;
    EXPECT_EQ(r.Absent, c.absent) << c.name;
  }
}

TEST_F(ReadsTest, IndexPathFallsBackToTheScan) {
  // The index holds the text "1.0"; the filter's "1" finds nothing there but matches as a number.
  ASSERT_TRUE(db->Insert("items", makeRow({{"id", 20}, {"grp", "1.0"}})));
  auto r = select(makeRow({{"grp", "1"}}));
  EXPECT_EQ(readsCol(r.Rows), ReadsStrings{"20"});
  // Rows found through the index but refused by the rest of the filter leave it to the scan too.
  r = select(makeRow({{"grp", "a"}, {"name", "item4"}}));
  EXPECT_TRUE(r.Rows.empty());
  EXPECT_TRUE(r.Absent);
}

TEST_F(ReadsTest, ReadViews) {
  auto [snap, view] = db->OpenSnapshot();
  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->Insert("items", makeRow({{"id", 13}, {"name", "new"}, {"grp", "a"}})));
  ASSERT_TRUE(db->Delete("items", makeRow({{"id", 2}})));
  Row set = makeRow({{"name", "renamed"}});
  ASSERT_TRUE(db->Update("items", makeRow({{"id", 1}}), set));

  ReadView own;
  own.OwnTx = true;
  ReadView raw;
  raw.Raw = true;
  struct Case {
    const char* name;
    const ReadView* view;
    ReadsStrings ids;
    ReadsStrings names;
  };
  const Case cases[] = {
      // Without a view the committed state shows: the pre-image in place, the deleted row after
      // every stored row, the new row nowhere.
      {"no view", nullptr, {"1", "10", "11", "12", "3", "4", "5", "6", "7", "8", "9", "2"},
       {"item1", "item10", "item11", "item12", "item3", "item4", "item5", "item6", "item7", "item8", "item9", "item2"}},
      {"own transaction", &own, {"1", "10", "11", "12", "13", "3", "4", "5", "6", "7", "8", "9"},
       {"renamed", "item10", "item11", "item12", "new", "item3", "item4", "item5", "item6", "item7", "item8", "item9"}},
      {"raw", &raw, {"1", "10", "11", "12", "13", "3", "4", "5", "6", "7", "8", "9"},
       {"renamed", "item10", "item11", "item12", "new", "item3", "item4", "item5", "item6", "item7", "item8", "item9"}},
  };
  for (const Case& c : cases) {
    auto r = select(Row(), 0, 0, c.view);
    EXPECT_EQ(readsCol(r.Rows), c.ids) << c.name;
    EXPECT_EQ(readsCol(r.Rows, "name"), c.names) << c.name;
    EXPECT_EQ(r.Total, int64_t(c.ids.size())) << c.name;
  }

  // The key path applies the same view: a row the reader must not see is not there, a deleted
  // one is its pre-image.
  EXPECT_TRUE(select(makeRow({{"id", 13}})).Rows.empty());
  EXPECT_EQ(readsCol(select(makeRow({{"id", 2}})).Rows, "name"), ReadsStrings{"item2"});
  EXPECT_EQ(readsCol(select(makeRow({{"id", 2}}), 0, 0, &own).Rows), ReadsStrings{});
  EXPECT_EQ(readsCol(select(makeRow({{"id", 13}}), 0, 0, &own).Rows, "name"), ReadsStrings{"new"});
  // A list of keys reads the same way: in key order, each row once, an unknown key adding nothing.
  auto byKeys = [&](const ReadView* view) {
    const std::vector<Value> wanted = {Value(int64_t{13}), Value(int64_t{2}), Value(int64_t{1}), Value(int64_t{2}),
                                       Value(int64_t{99})};
    auto rows = db->SelectViewKeys(view, "items", wanted);
    EXPECT_TRUE(rows.has_value());
    return rows ? readsCol(*rows, "name") : ReadsStrings{};
  };
  EXPECT_EQ(byKeys(nullptr), (ReadsStrings{"item1", "item2"}));
  EXPECT_EQ(byKeys(&own), (ReadsStrings{"renamed", "new"}));
  // With pre-images to lay over the rows the index is not used, and a limit does not stop the
  // scan early: the total counts every passing row.
  auto grpA = select(makeRow({{"grp", "a"}}), 2, 0);
  EXPECT_EQ(readsCol(grpA.Rows), (ReadsStrings{"1", "11"}));
  EXPECT_EQ(grpA.Total, 6);
  EXPECT_EQ(select(makeRow({{"grp", "a"}}), 0, 0, &own).Total, 7);

  ASSERT_TRUE(db->CommitTx());
  // After the commit a reader without a view sees the new state; the snapshot still the old.
  EXPECT_EQ(readsCol(select(makeRow({{"id", 13}})).Rows, "name"), ReadsStrings{"new"});
  auto old = select(Row(), 0, 0, &view);
  EXPECT_EQ(readsCol(old.Rows), (ReadsStrings{"1", "10", "11", "12", "3", "4", "5", "6", "7", "8", "9", "2"}));
  EXPECT_EQ(readsCol(old.Rows, "name")[0], "item1");
  EXPECT_EQ(byKeys(&view), (ReadsStrings{"item1", "item2"}));
  EXPECT_EQ(byKeys(nullptr), (ReadsStrings{"renamed", "new"}));
  db->CloseSnapshot(snap);
}

TEST_F(ReadsTest, ReadsOfMissingTables) {
  EXPECT_TRUE(db->Select("nope", Row(), 0, 0).error().is(Code::TableNotFound));
  EXPECT_TRUE(db->SelectAll("nope", "", "", 0, "", 0).error().is(Code::TableNotFound));
  bool visited = false;
  auto served = db->ScanViewRows(nullptr, "nope", Row(), [&](Row&) { return visited = true; });
  ASSERT_TRUE(served);
  EXPECT_FALSE(*served);
  ASSERT_TRUE(db->DropTable("items"));
  EXPECT_TRUE(db->Select("ITEMS", Row(), 0, 0).error().is(Code::TableNotFound));
}

TEST_F(ReadsTest, WholeTablePages) {
  ASSERT_TRUE(db->Insert("items", makeRow({{"id", 13}, {"name", "xAbCx"}})));
  struct Case {
    const char* name;
    std::string search, sort, dir;
    int64_t limit, offset;
    ReadsStrings ids;
    int64_t total;
  };
  const Case cases[] = {
      // Plain page: the total is the table's entry count.
      {"plain", "", "", "", 3, 2, {"11", "12", "13"}, 13},
      {"plain offset at the end", "", "", "", 3, 13, {}, 13},
      {"plain negative offset", "", "", "", 2, -1, {"1", "10"}, 13},
      // Search page: every match counts, the page is cut from the matches in key order.
      {"search page", "ITEM1", "", "", 2, 1, {"10", "11"}, 4},
      {"search upper-cased text", "ABC", "", "", 5, 0, {"13"}, 1},
      {"search boolean", "tru", "", "", 5, 0, {"7"}, 1},
      {"search number", "7.5", "", "", 5, 0, {"5"}, 1},
      {"search past the matches", "item1", "", "", 2, 4, {}, 4},
      // Sorted page: the best limit + offset rows, then the offset.
      // A row without the column reads as "<nil>", which as a text sorts above digits.
      {"sorted desc", "", "n", "DESC", 3, 1, {"12", "11", "10"}, 13},
      {"sorted lower-case desc is ascending", "", "n", "desc", 2, 0, {"1", "2"}, 13},
      {"sorted missing column keeps key order", "", "zz", "DESC", 3, 0, {"1", "10", "11"}, 13},
      {"sorted and searched", "item1", "n", "DESC", 2, 0, {"12", "11"}, 4},
      // Full: no limit.
      {"full sorted", "item1", "n", "", 0, 1, {"10", "11", "12"}, 4},
      {"full search", "item1", "", "", 0, 0, {"1", "10", "11", "12"}, 4},
      {"full sorted past the end", "", "n", "", 0, 20, {}, 13},
  };
  for (const Case& c : cases) {
    auto r = all(c.search, c.sort, c.limit, c.dir, c.offset);
    EXPECT_EQ(readsCol(r.Rows), c.ids) << c.name;
    EXPECT_EQ(r.Total, c.total) << c.name;
  }
}

TEST_F(ReadsTest, WholeTablePagesWithPreImages) {
  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->Delete("items", makeRow({{"id", 12}})));
  ASSERT_TRUE(db->Insert("items", makeRow({{"id", 30}, {"name", "item30"}, {"n", 100.0}})));
  // The committed state: 12 is still there, 30 is not; sorting, search and paging still apply.
  auto r = all("item1", "n", 2, "DESC", 0);
  EXPECT_EQ(readsCol(r.Rows), (ReadsStrings{"12", "11"}));
  EXPECT_EQ(r.Total, 4);
  r = all("", "", 3, "", 10);
  EXPECT_EQ(readsCol(r.Rows), (ReadsStrings{"9", "12"}));  // the deleted row comes after the stored ones
  EXPECT_EQ(r.Total, 12);
  EXPECT_TRUE(all("", "", 3, "", 12).Rows.empty());
  ASSERT_TRUE(db->RollbackTx());
}

TEST_F(ReadsTest, ScanViewRowsStreamsAndRefusesPreImages) {
  ReadsStrings seen;
  auto served = db->ScanViewRows(nullptr, "items", makeRow({{"grp", "b"}}), [&](Row& row) {
    seen.push_back(defaultText(*row.get("id")));
    return seen.size() < 3;
  });
  ASSERT_TRUE(served);
  EXPECT_TRUE(*served);
  EXPECT_EQ(seen, (ReadsStrings{"10", "12", "2"}));

  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->Delete("items", makeRow({{"id", 1}})));
  served = db->ScanViewRows(nullptr, "items", Row(), [&](Row&) { return true; });
  ASSERT_TRUE(served);
  EXPECT_FALSE(*served);
  ReadView own;
  own.OwnTx = true;
  int count = 0;
  served = db->ScanViewRows(&own, "items", Row(), [&](Row&) { return ++count > 0; });
  ASSERT_TRUE(served);
  EXPECT_TRUE(*served);
  EXPECT_EQ(count, 11);
  ASSERT_TRUE(db->RollbackTx());
}

// The prepared filter must answer as matchesWhere does for every pair of value kinds.
TEST(ReadsFilterTest, AgreesWithMatchesWhere) {
  const Value values[] = {Value(),      Value(1),       Value(1.0),    Value(uint64_t(1)), Value(true),
                          Value(false), Value("1"),     Value("1.0"),  Value(" 1"),        Value("01"),
                          Value("abc"), Value("ABC"),   Value("true"), Value("nan"),       Value(std::nan("")),
                          Value(""),    Value("<nil>"), Value(0),      Value("0x1p0"),     Value("1e400")};
  for (const Value& have : values) {
    for (const Value& want : values) {
      Row row = makeRow({{"a", have}, {"b", "x"}});
      for (const Row& filter : {makeRow({{"a", want}}), makeRow({{"b", "x"}, {"a", want}}), makeRow({{"c", want}})}) {
        EXPECT_EQ(RowFilter(filter).matches(row), matchesWhere(row, filter))
            << defaultText(have) << " / " << defaultText(want) << " / " << filter.size();
      }
    }
  }
}

// Scans pass over stored images the prepared filter rules out without decoding them: it must
// never rule out an image whose row matches.
TEST(ReadsFilterTest, ImageCheckNeverRefusesAMatch) {
  TableSchema schema;
  schema.Name = "t";
  schema.Columns = {makeColumn("a", "TEXT"), makeColumn("b", "FLOAT"), makeColumn("c", "BOOL"), makeColumn("d", "INT")};
  const Value stored[] = {Value("cat7"), Value("a\"b"), Value("x<y&z"), Value("ünï"), Value("true"), Value("1"),
                          Value("a/b"), Value("tab\there"), Value(" pad "), Value(""), Value(nullptr)};
  const Value wanted[] = {Value("cat7"), Value("a\"b"), Value("x<y&z"), Value("ünï"), Value("true"), Value("True"),
                          Value("1"), Value("1.5"), Value("a/b"), Value("tab\there"), Value(" pad "), Value(""),
                          Value("<nil>"), Value("false"), Value("NaN"), Value("x"), Value(1.5), Value(true)};
  for (const Value& s : stored) {
    Row row = makeRow({{"a", s}, {"b", 1.5}, {"c", false}, {"d", 7}});
    std::string image = encodeRowCols(schema.Columns, row).value();
    Row decoded = decodeRow(image, schema).value();
    for (const Value& w : wanted) {
      for (const char* column : {"a", "b", "c", "d"}) {
        Row filter = makeRow({{column, w}});
        if (!matchesWhere(decoded, filter)) continue;
        EXPECT_TRUE(RowFilter(filter).mayMatchImage(image)) << image << " / " << column << " = " << defaultText(w);
      }
    }
  }
}

TEST(ReadsSearchTest, ValueContainsFold) {
  struct Case {
    Value value;
    const char* needle;
    bool want;
  };
  const Case cases[] = {
      {Value(true), "tru", true},
      {Value(false), "true", false},
      {Value("xAbCx"), "abc", true},
      {Value("ÄBC"), "äb", true},
      {Value("\xE2\x84\xAA" "elvin"), "kelvin", true},  // the Kelvin sign lower-cases to k
      {Value(int64_t(-42)), "-4", true},
      {Value(uint64_t(18446744073709551615u)), "615", true},
      {Value(1e21), "e+21", true},
      {Value(std::nan("")), "nan", false},
      {Value(std::nan("")), "NaN", true},
      {Value(std::numeric_limits<double>::infinity()), "+Inf", true},
      {Value(), "nil", false},
      {Value("abc"), "abcd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valueContainsFold(c.value, c.needle), c.want) << defaultText(c.value) << " / " << c.needle;
  }
  std::vector<Row> rows = {makeRow({{"a", 1}}), Row(), makeRow({{"b", "Match"}}), makeRow({{"c", "match"}})};
  filterRowsBySearch(rows, "MATCH");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(defaultText(*rows[0].get("b")), "Match");
}

}  // namespace
}  // namespace korvex
