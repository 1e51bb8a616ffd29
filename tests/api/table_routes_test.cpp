// The table, row and schema endpoints: listings and creation, pages by offset and by keyset
// cursor, the heavy-scan slots, row reads and writes, schema changes, and the write gate every
// write passes.
#include <thread>

#include <gtest/gtest.h>

#include "api/heavy_scan_slots.h"
#include "data_api_fixture.h"

namespace korvex {
namespace {

using testing::makeRequest;

// Opens main with items (INT key id, TEXT name) holding ids 1 to 23, each named "item N".
class TableRoutesTest : public testing::DataApiTest {
 protected:
  void SetUp() override {
    DataApiTest::SetUp();
    db = open("main");
    ASSERT_TRUE(db->CreateTable("items", {makeColumn("id", "INT", true), makeColumn("name", "TEXT")}).has_value());
    for (int id = 1; id <= 23; ++id) {
      ASSERT_TRUE(db->Insert("items", makeRow({{"id", id}, {"name", "item " + std::to_string(id)}})).has_value());
    }
  }

  // The data object of a successful page answer, or the whole body when it is not one.
  std::string page(const std::string& query) {
    auto w = serve(makeRequest("GET", "/api/table?name=items&" + query));
    const std::string prefix = "{\"success\":true,\"data\":";
    if (!w.body.starts_with(prefix)) return w.body;
    // Cuts off the envelope prefix and the last two characters, the closing brace and the newline.
    return w.body.substr(prefix.size(), w.body.size() - prefix.size() - 2);
  }
  // Returns the raw JSON text of the first "key": found anywhere in data, or "<absent>"; the +3
  // skips the two quotes and the colon, and the scan stops at a comma on the same level or at the
  // bracket that closes the enclosing object, so "rows":[[7,"x"]]} gives [[7,"x"]].
  static std::string field(const std::string& data, const std::string& key) {
    size_t at = data.find("\"" + key + "\":");
    if (at == std::string::npos) return "<absent>";
    at += key.size() + 3;
    size_t end = at;
    for (int depth = 0; end < data.size(); ++end) {
      const char c = data[end];
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') --depth;
      if (depth < 0 || (depth == 0 && c == ',')) break;
    }
    return data.substr(at, end - at);
  }

  std::shared_ptr<Database> db;
};

// count and row_count both carry 23, and primary_key appears only on the key column.
TEST_F(TableRoutesTest, ListingAndCreation) {
  auto w = serve(makeRequest("GET", "/api/tables"));
  EXPECT_EQ(w.body,
            "{\"success\":true,\"data\":[{\"name\":\"items\",\"count\":23,\"row_count\":23,\"columns\":["
            "{\"name\":\"id\",\"type\":\"INT\",\"primary_key\":true},{\"name\":\"name\",\"type\":\"TEXT\"}]}]}\n");
  w = serve(makeRequest("GET", "/api/tables?db=other"));
  EXPECT_EQ(w.body,
            "{\"success\":false,\"error\":\"database not open: other.kvx (call /api/opendb first or pass an open db "
            "name)\"}\n");

  // From here on the role comes from each request; creating a table needs admin, so write gets
  // 403.
  gateRolesByHeader();
  // Mixed-case keys such as "Name", "COLUMNS" and "Type" are still accepted.
  const std::string schema = R"({"Name":"orders","COLUMNS":[{"name":"id","Type":"INT","primary_key":true,"auto_inc":true}]})";
  w = serve(as(json("/api/tables", schema), "write"));
  EXPECT_EQ(w.status(), 403);
  w = serve(as(json("/api/tables", "{nope"), "admin"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"invalid JSON\"}\n");
  w = serve(as(json("/api/tables", schema), "admin"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":{\"created\":\"orders\"}}\n");
  // Creating a table recounts the metrics: two tables, 23 rows in all.
  EXPECT_EQ(s->services().metrics.TotalTables.load(), 2);  // recounted: items and orders
  EXPECT_EQ(s->services().metrics.TotalRows.load(), 23);
  w = serve(as(json("/api/tables", schema), "admin"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"table already exists\"}\n");
}

// A page below 1 or not a number falls back to 1, and a limit of 0 or not a number to 50; "%2B2"
// decodes to "+2", read as 2; pages rounds up, 23 rows by 10 giving 3, and stays at 1 when the
// limit is larger than the row count.
TEST_F(TableRoutesTest, PageParameters) {
  struct Case {
    std::string query, pageField, limitField, pagesField;
  };
  const Case cases[] = {
      {"page=0", "1", "50", "1"},
      {"page=-4", "1", "50", "1"},
      {"page=abc&limit=abc", "1", "50", "1"},
      {"page=2&limit=10", "2", "10", "3"},
      {"page=%2B2&limit=10", "2", "10", "3"},
      {"limit=0", "1", "50", "1"},
      {"limit=100000", "1", "100000", "1"},
      // An offset beyond any integer is past every row.
      {"page=9223372036854775807&limit=10", "9223372036854775807", "10", "3"},
      {"page=3&limit=9223372036854775807", "3", "9223372036854775807", "1"},
  };
  for (const Case& c : cases) {
    const std::string data = page(c.query);
    EXPECT_EQ(field(data, "page"), c.pageField) << c.query << " " << data;
    EXPECT_EQ(field(data, "limit"), c.limitField) << c.query;
    EXPECT_EQ(field(data, "pages"), c.pagesField) << c.query;
    EXPECT_EQ(field(data, "total"), "23") << c.query;
  }
  // The largest page number is echoed as given and simply holds no rows.
  EXPECT_EQ(field(page("page=9223372036854775807&limit=10"), "rows"), "[]");
  // Rows come in the order of their key texts: 1, 10, ..., 19, 2, 20, ..., 23, 3, ..., 9.
  EXPECT_EQ(field(page("page=3&limit=10"), "rows"), "[[7,\"item 7\"],[8,\"item 8\"],[9,\"item 9\"]]");
}

// With a key column, each page carries cursor_first and cursor_last, the key texts of its first
// and last rows.
TEST_F(TableRoutesTest, OffsetAndKeysetPagesWithCursors) {
  // Keys are ordered as texts: 1, 10, 11, ... 19, 2, 20, ...
  std::string data = page("limit=3");
  // The data keys come out in alphabetical order; pages is 8 because 23 rows by 3 round up to 8,
  // and pk names the key column.
  EXPECT_EQ(data,
            "{\"columns\":[\"id\",\"name\"],\"cursor_first\":\"1\",\"cursor_last\":\"11\",\"has_pk\":true,"
            "\"limit\":3,\"page\":1,\"pages\":8,\"pk\":\"id\",\"rows\":[[1,\"item 1\"],[10,\"item 10\"],"
            "[11,\"item 11\"]],\"total\":23}");
  // after=11 gives the three keys that follow "11" in text order.
  data = page("limit=3&after=11");
  EXPECT_EQ(field(data, "rows"), "[[12,\"item 12\"],[13,\"item 13\"],[14,\"item 14\"]]");
  EXPECT_EQ(field(data, "cursor_first"), "\"12\"");
  EXPECT_EQ(field(data, "cursor_last"), "\"14\"");
  // before=12 gives the three keys just before "12", still listed in ascending order.
  data = page("limit=3&before=12");
  EXPECT_EQ(field(data, "rows"), "[[1,\"item 1\"],[10,\"item 10\"],[11,\"item 11\"]]");
  // The last page lines up with the pages counted from the start: 23 rows by 10 end with 3.
  data = page("limit=10&tail=1");
  // Page 3 of 10 by offset: rows 21 to 23 in text order, not the last ten keys.
  EXPECT_EQ(field(data, "rows"), "[[7,\"item 7\"],[8,\"item 8\"],[9,\"item 9\"]]");
  EXPECT_EQ(field(data, "total"), "23");
  // A search wins over the cursor: an offset page, without cursors.
  data = page("limit=3&after=11&search=item%202");
  EXPECT_EQ(field(data, "rows"), "[[2,\"item 2\"],[20,\"item 20\"],[21,\"item 21\"]]");
  EXPECT_EQ(field(data, "total"), "5");
  EXPECT_EQ(field(data, "cursor_first"), "<absent>");
  data = page("limit=2&sort=id&dir=DESC");
  EXPECT_EQ(field(data, "rows"), "[[23,\"item 23\"],[22,\"item 22\"]]");

  auto w = serve(makeRequest("GET", "/api/table?name=missing"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"table does not exist\"}\n");
}

// A table without a key column gets no cursors, and pk names the first column the database lists
// for it.
TEST_F(TableRoutesTest, TableWithoutPrimaryKeyHasNoCursors) {
  ASSERT_TRUE(db->CreateTable("notes", {makeColumn("body", "TEXT")}).has_value());
  ASSERT_TRUE(db->Insert("notes", makeRow({{"body", "x"}})).has_value());
  auto w = serve(makeRequest("GET", "/api/table?name=notes"));
  EXPECT_EQ(field(w.body, "has_pk"), "false") << w.body;
  EXPECT_EQ(field(w.body, "cursor_first"), "<absent>") << w.body;
  EXPECT_EQ(field(w.body, "pk"), "\"" + db->GetColumns("notes").front().Name + "\"");
}

// The test holds two slots of the process-wide pool with a token never cancelled, so every search
// or sort request must wait for a slot.
TEST_F(TableRoutesTest, SearchesTakeOneOfTwoSlotsAndGiveUpWhenTheClientLeaves) {
  HeavyScanSlots& slots = HeavyScanSlots::shared();
  CancelToken never;
  HeavyScanSlots::Slot a = slots.acquire(never), b = slots.acquire(never);
  ASSERT_TRUE(a.held() && b.held());

  // A plain page passes while both slots are taken.
  EXPECT_EQ(field(page("limit=1"), "total"), "23");

  // The test keeps this request's done token, so it can cancel it as if the client had gone.
  http::Request leaving = makeRequest("GET", "/api/table?name=items&search=item");
  std::shared_ptr<CancelToken> gone = leaving.done;
  testing::RecordingResponse leftAnswer;
  std::thread left([&] { s->ServeHTTP(leaving, leftAnswer); });
  // A sort by name also needs a slot, so this request waits as well.
  http::Request staying = makeRequest("GET", "/api/table?name=items&sort=name&limit=1");
  testing::RecordingResponse stayAnswer;
  std::thread stays([&] { s->ServeHTTP(staying, stayAnswer); });
  while (slots.waiting() < 2) std::this_thread::yield();

  // The cancelled search leaves the queue and writes nothing, so one waiter is left.
  gone->cancel();
  left.join();
  EXPECT_EQ(leftAnswer.body, "");  // nobody to answer
  EXPECT_EQ(slots.waiting(), 1);
  { HeavyScanSlots::Slot freed = std::move(a); }
  stays.join();
  EXPECT_EQ(field(stayAnswer.body, "rows"), "[[1,\"item 1\"]]") << stayAnswer.body;
}

TEST_F(TableRoutesTest, RowsAreReadSavedAndDeleted) {
  Metrics& m = s->services().metrics;
  // The row's id is echoed as the text "7", and each column's metadata gives cid, notnull, pk,
  // auto_inc and indexed.
  auto w = serve(makeRequest("GET", "/api/row?table=items&id=7"));
  EXPECT_EQ(w.body,
            "{\"success\":true,\"data\":{\"columns\":[{\"cid\":0,\"name\":\"id\",\"type\":\"INT\",\"notnull\":0,"
            "\"pk\":1,\"auto_inc\":false,\"indexed\":false},{\"cid\":1,\"name\":\"name\",\"type\":\"TEXT\","
            "\"notnull\":0,\"pk\":0,\"auto_inc\":false,\"indexed\":false}],\"row\":{\"id\":7,\"name\":\"item 7\"},"
            "\"rowid\":\"7\",\"table\":\"items\"}}\n");
  // With no id there is no row: row is null and rowid is empty.
  w = serve(makeRequest("GET", "/api/row?table=items"));
  EXPECT_NE(w.body.find("\"row\":null,\"rowid\":\"\""), std::string::npos) << w.body;

  const int64_t inserts = m.Inserts.load(), updates = m.Updates.load(), deletes = m.Deletes.load();
  // rowid=0 inserts a new row built from the col_ fields, adding one to Inserts.
  w = serve(form("POST", "/api/save", "table=items&rowid=0&col_id=50&col_name=fifty"));
  EXPECT_EQ(w.body, "{\"success\":true}\n");
  EXPECT_EQ(m.Inserts.load(), inserts + 1);
  // An empty field leaves the column as it is.
  w = serve(form("POST", "/api/save", "table=items&rowid=50&col_id=50&col_name="));
  EXPECT_EQ(w.body, "{\"success\":true}\n");
  EXPECT_EQ(m.Updates.load(), updates + 1);
  EXPECT_EQ(db->GetRow("items", "50")->get("name")->text(), "fifty");

  w = serve(form("POST", "/api/delete", "table=items&rowid=50"));
  EXPECT_EQ(w.body, "{\"success\":true}\n");
  EXPECT_EQ(m.Deletes.load(), deletes + 1);
  const int64_t errors = m.Errors.load();
  // A failed delete answers with the error and adds one to Errors.
  w = serve(form("POST", "/api/delete", "table=nosuch&rowid=50"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"table does not exist\"}\n");
  EXPECT_EQ(m.Errors.load(), errors + 1);

  // Hidden row ids stay hidden.
  ASSERT_TRUE(db->CreateTable("notes", {makeColumn("body", "TEXT")}).has_value());
  ASSERT_TRUE(db->Insert("notes", makeRow({{"body", "x"}})).has_value());
  // A table without a key gets a hidden row-id column; SelectAll is read here only to learn that
  // id.
  auto listed = db->SelectAll("notes", "", "", 1, "", 0);
  ASSERT_TRUE(listed.has_value() && listed->Rows.size() == 1);
  const Value* rowid = listed->Rows[0].get(kHiddenRowIdColumn);
  ASSERT_NE(rowid, nullptr);
  w = serve(makeRequest("GET", "/api/row?table=notes&id=" + defaultText(*rowid)));
  EXPECT_NE(w.body.find("\"row\":{\"body\":\"x\"}"), std::string::npos) << w.body;
}

// The new column's name is lowercased (Price becomes price) and its type uppercased (text becomes
// TEXT).
TEST_F(TableRoutesTest, SchemaChanges) {
  auto w = serve(form("POST", "/api/alter", "table=items&action=add_column&col_name=Price&col_type=text"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"column added\"}\n");
  EXPECT_EQ(db->GetColumns("items").back().Name, "price");
  EXPECT_EQ(db->GetColumns("items").back().Type, "TEXT");

  // The action's own parameters are checked only after table; an unknown action lists the four it
  // accepts, and a missing column is named with escaped quotes.
  const std::pair<std::string, std::string> alters[] = {
      {"action=add_column", "table required"},
      {"table=items&action=add_column&col_name=x", "col_name and col_type required"},
      {"table=items&action=drop_column", "col_name required"},
      {"table=items&action=rename_table", "new_name required"},
      {"table=items&action=rename_column&col_name=x", "col_name and new_name required"},
      {"table=items&action=explode", "unknown action: add_column, drop_column, rename_table, rename_column"},
      {"table=items&action=drop_column&col_name=nosuch", "column \\\"nosuch\\\" not found"},
  };
  for (const auto& [body, error] : alters) {
    w = serve(form("POST", "/api/alter", body));
    EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"" + error + "\"}\n") << body;
  }
  // /api/alter also takes a JSON body, with the mixed-case key "Action".
  w = serve(json("/api/alter", R"({"table":"items","Action":"rename_column","col_name":"price","new_name":"cost"})"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"column renamed\"}\n");

  w = serve(form("POST", "/api/createindex", "table=items&column=name&unique=true"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"index created\"}\n");
  w = serve(makeRequest("GET", "/api/indexes?table=items"));
  EXPECT_NE(w.body.find("\"column\":\"name\""), std::string::npos) << w.body;
  EXPECT_NE(w.body.find("\"unique\":true"), std::string::npos) << w.body;

  // Columns of an unknown table is a success with null data, not an error.
  w = serve(makeRequest("GET", "/api/columns?name=nosuch"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":null}\n");
  w = serve(makeRequest("GET", "/api/table/count?name=items"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":23}\n");

  w = serve(json("/api/droptable", R"({"name":"items"})"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"table dropped: items\"}\n");
  EXPECT_TRUE(db->ListTables().empty());
  // "+" decodes to a space, which counts as no name.
  w = serve(form("POST", "/api/droptable", "name=+"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"name required\"}\n");
}

// Each change answers GET with 405 even for admin, and answers a reader's POST with 403 naming the
// role it needs; the row count of 23 shows none of them wrote.
TEST_F(TableRoutesTest, ChangesRefuseGetAndNeedTheirRoles) {
  gateRolesByHeader();
  const std::pair<std::string, std::string> writes[] = {
      {"/api/save", "write"}, {"/api/delete", "write"}, {"/api/createindex", "admin"},
      {"/api/alter", "admin"}, {"/api/droptable", "admin"},
  };
  for (const auto& [path, need] : writes) {
    auto w = serve(as(makeRequest("GET", path + "?table=items&name=items&rowid=1"), "admin"));
    EXPECT_EQ(w.status(), 405) << path;
    w = serve(as(form("POST", path, "table=items&name=items&rowid=1"), "read"));
    EXPECT_EQ(w.status(), 403) << path;
    EXPECT_EQ(w.body, "{\"error\":\"forbidden: needs " + need + "\",\"ok\":false}\n") << path;
  }
  EXPECT_EQ(db->TableRowCount("items"), 23);
}

// Another session holds the database's transaction write slot for up to a second, so the save must
// queue behind it.
TEST_F(TableRoutesTest, WritesWaitForTheWriteGate) {
  // Another client's open transaction holds the database's write slot.
  ASSERT_TRUE(db->txWrite().AcquireTxWrite("other-session", std::chrono::seconds(1)).has_value());
  testing::RecordingResponse answer;
  http::Request save = form("POST", "/api/save", "table=items&rowid=0&col_id=99&col_name=late");
  std::thread writer([&] { s->ServeHTTP(save, answer); });
  while (db->txWrite().waiters() == 0) std::this_thread::yield();
  EXPECT_FALSE(db->GetRow("items", "99").has_value());  // nothing lands inside the transaction
  db->txWrite().ReleaseTxWrite("other-session");
  writer.join();
  EXPECT_EQ(answer.body, "{\"success\":true}\n");
  // Once the slot is released, the queued save runs and row 99 appears.
  EXPECT_TRUE(db->GetRow("items", "99").has_value());
}

}  // namespace
}  // namespace korvex
