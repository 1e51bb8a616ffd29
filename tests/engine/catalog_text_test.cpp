/*
 * Checks how the catalog is turned into JSON text and read back. serializeCatalog writes tables
 * sorted by the bytes of their names, each with its schema, root, counter and indexes, followed by
 * the sequences. parseCatalog reads that object form and also an older bare array of tables; it
 * skips unknown keys and tolerates nulls. Errors give the dotted field path and the expected type.
 * The helpers build a table with one INT primary key and an index over one or more columns.
 */
#include "engine/catalog_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/schema.h"

namespace korvex {
namespace {

CatalogEntryData catalogTestTable(std::string name, uint32_t root) {
  CatalogEntryData e;
  e.schema.Name = std::move(name);
  Column id;
  id.Name = "id";
  id.Type = "INT";
  id.PrimaryKey = true;
  e.schema.Columns.push_back(id);
  e.rootId = root;
  return e;
}

// One column is stored in Column and several in Columns, the two shapes the serializer writes.
// KeyVersion is set to 2 so these entries differ from old ones, which parse as 0.
IndexMeta catalogTestIndex(std::string name, std::string table, std::vector<std::string> cols, uint32_t root) {
  IndexMeta m;
  m.Name = std::move(name);
  m.Table = std::move(table);
  if (cols.size() == 1) {
    m.Column = cols[0];
  } else {
    m.Columns = std::move(cols);
  }
  m.RootID = root;
  m.KeyVersion = 2;
  return m;
}

// With no tables, the object still holds an empty tables array, and the sequences key is left out.
TEST(CatalogTextTest, EmptyCatalogIsThirteenBytes) {
  std::string text = serializeCatalog(CatalogData{});
  EXPECT_EQ(text, R"({"tables":[]})");
  EXPECT_EQ(text.size(), 13u);
  auto back = parseCatalog(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->entries.empty());
  EXPECT_TRUE(back->sequences.empty());
}

// The largest uint32 and uint64 are used as root_id and auto_inc to show both are written as exact
// integers. Indexes and sequences appear only on the entries that have them.
TEST(CatalogTextTest, FullCatalogTextAndRoundTrip) {
  CatalogData c;
  CatalogEntryData users = catalogTestTable("users", 3);
  users.autoInc = 18446744073709551615u;
  users.indexes.push_back(catalogTestIndex("idx_email", "users", {"email"}, 9));
  users.indexes.back().Unique = true;
  // Tables are written in byte order of their names whatever the input order.
  c.entries.push_back(users);
  c.entries.push_back(catalogTestTable("a_b", 2));
  c.entries.push_back(catalogTestTable("a", 4294967295u));
  SequenceMeta seq;
  seq.Name = "s1";
  seq.LastValue = 10;
  seq.Increment = 1;
  seq.StartVal = 1;
  seq.IsCalled = true;
  c.sequences.push_back(seq);

  const std::string want =
      R"({"tables":[)"
      R"({"schema":{"name":"a","columns":[{"name":"id","type":"INT","primary_key":true}]},"root_id":4294967295,"auto_inc":0},)"
      R"({"schema":{"name":"a_b","columns":[{"name":"id","type":"INT","primary_key":true}]},"root_id":2,"auto_inc":0},)"
      R"({"schema":{"name":"users","columns":[{"name":"id","type":"INT","primary_key":true}]},"root_id":3,)"
      R"("auto_inc":18446744073709551615,"indexes":[{"name":"idx_email","table":"users","column":"email",)"
      R"("root_id":9,"unique":true,"key_version":2}]}],)"
      R"("sequences":[{"name":"s1","last_value":10,"increment":1,"start_val":1,"is_called":true}]})";
  std::string text = serializeCatalog(c);
  EXPECT_EQ(text, want);

  auto back = parseCatalog(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  ASSERT_EQ(back->entries.size(), 3u);
  EXPECT_EQ(back->entries[2].autoInc, 18446744073709551615u);
  EXPECT_EQ(back->entries[0].rootId, 4294967295u);
  // Writing the parsed result again must give the same bytes, so parsing keeps every field the
  // serializer writes.
  EXPECT_EQ(serializeCatalog(*back), want);
}

// Whitespace before the array is skipped. Index entries without key_version read as 0.
TEST(CatalogTextTest, OlderArrayFormHasNoSequences) {
  const char* text =
      " \r\n\t[{\"schema\":{\"name\":\"t\",\"columns\":[{\"name\":\"a\",\"type\":\"TEXT\"}]},\"root_id\":5,"
      "\"auto_inc\":2,\"indexes\":[{\"name\":\"i\",\"table\":\"t\",\"column\":\"a\",\"root_id\":6}]}]";
  auto c = parseCatalog(text);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  ASSERT_EQ(c->entries.size(), 1u);
  EXPECT_EQ(c->entries[0].schema.Name, "t");
  EXPECT_EQ(c->entries[0].rootId, 5u);
  EXPECT_EQ(c->entries[0].autoInc, 2u);
  ASSERT_EQ(c->entries[0].indexes.size(), 1u);
  EXPECT_EQ(c->entries[0].indexes[0].KeyVersion, 0);  // an old layout: rebuilt at a full load
  EXPECT_TRUE(c->sequences.empty());
}

// indexRegistryKey joins composite column names with a double underscore and uses a single
// column's name on its own. So two composite indexes that share column b still get different keys.
TEST(CatalogTextTest, CompositeIndexesStayDistinct) {
  CatalogData c;
  CatalogEntryData t = catalogTestTable("t", 2);
  t.indexes.push_back(catalogTestIndex("i_ab", "t", {"a", "b"}, 5));
  t.indexes.push_back(catalogTestIndex("i_bc", "t", {"b", "c"}, 6));
  t.indexes.push_back(catalogTestIndex("i_a", "t", {"a"}, 7));
  c.entries.push_back(t);
  auto back = parseCatalog(serializeCatalog(c));
  ASSERT_TRUE(back.has_value());
  std::set<std::string> keys;
  for (const auto& m : back->entries[0].indexes) keys.insert(indexRegistryKey(m));
  EXPECT_EQ(keys, (std::set<std::string>{"a", "a__b", "b__c"}));
}

// A top-level null, null arrays, null sequence elements and unknown keys are all accepted. Null
// elements are dropped, so four sequence elements give two entries.
TEST(CatalogTextTest, LenientReading) {
  struct Case {
    const char* text;
    size_t tables;
    size_t sequences;
  };
  const Case cases[] = {
      {"null", 0, 0},
      {"{}", 0, 0},
      {R"({"tables":null,"sequences":null,"version":3})", 0, 0},
      {R"({"sequences":[null,{"name":"s"},null,{"name":"t","extra":1}]})", 0, 2},
      {R"({"tables":[{"schema":{"name":"t"},"root_id":1,"unknown":[1,2]}]})", 1, 0},
      {"[]", 0, 0},
  };
  for (const auto& c : cases) {
    auto got = parseCatalog(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->entries.size(), c.tables) << c.text;
    EXPECT_EQ(got->sequences.size(), c.sequences) << c.text;
  }
}

// Failures are of two kinds. Syntax errors come from cut-off or trailing input. Type errors name
// the dotted field path through arrays and the expected type; for example, -1 is rejected for the
// unsigned auto_inc.
TEST(CatalogTextTest, BadTextsFail) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"tables":[)", "unexpected end of JSON input"},
      {R"({"tables":[]} x)", "invalid character 'x' after top-level value"},
      {R"({"tables":{}})", "json: cannot unmarshal object into field tables of type []catalogEntry"},
      {R"({"tables":[{"root_id":"1"}]})", "json: cannot unmarshal string into field tables.root_id of type uint32"},
      {R"({"tables":[{"auto_inc":-1}]})", "json: cannot unmarshal number -1 into field tables.auto_inc of type uint64"},
      {R"({"tables":[{"schema":{"columns":[{"name":1}]}}]})",
       "json: cannot unmarshal number 1 into field tables.schema.columns.name of type string"},
      {R"({"tables":[{"indexes":[{"unique":1}]}]})",
       "json: cannot unmarshal number 1 into field tables.indexes.unique of type bool"},
      {R"({"sequences":[{"increment":1.5}]})",
       "json: cannot unmarshal number 1.5 into field sequences.increment of type int64"},
      {R"([5])", "json: cannot unmarshal number 5 into value of type catalogEntry"},
      {R"("x")", "json: cannot unmarshal string into value of type catalogFile"},
  };
  for (const auto& c : cases) {
    auto got = parseCatalog(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace korvex
