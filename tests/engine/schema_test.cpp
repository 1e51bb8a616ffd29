/*
 * Checks the JSON form of schema records and of row objects: which members the writer leaves out,
 * that text read back and written again is unchanged, and the exact error text the reader gives
 * for members of the wrong type. The file also pins down small helpers beside them: index registry
 * keys, foreign key column lists, the choice of key column, the hidden column name, and Row's
 * entry handling and name order. schemaTestJson and schemaTestRead wrap writeJson, and parseJson
 * followed by readJson, so every round trip goes through the same writer and reader.
 */
#include "engine/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "engine/row.h"

namespace korvex {
namespace {

template <class T>
std::string schemaTestJson(const T& record) {
  std::string out;
  JsonWriter w(out);
  writeJson(w, record);
  return out;
}

template <class T>
Result<T> schemaTestRead(std::string_view text) {
  // A parse error returns early here and a readJson error at the next step, so callers see the
  // reader's own message.
  KVX_ASSIGN(boost::json::value v, parseJson(text));
  T out;
  KVX_TRY(readJson(v, out));
  return out;
}

Column schemaTestColumn(std::string name, std::string type) {
  Column c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  return c;
}

TEST(SchemaTest, ColumnOmitsEmptyMembers) {
  struct Case {
    Column column;
    const char* json;
  };
  Column plain = schemaTestColumn("id", "INT");
  Column emptyDefault = schemaTestColumn("note", "TEXT");
  // plain leaves Default unset and this column sets it to an empty string; the expected JSON shows
  // the writer keys on whether a default is present, not on its content.
  emptyDefault.Default = "";
  Column full = schemaTestColumn("n<a>", "VARCHAR(5)");
  full.PrimaryKey = full.NotNull = full.AutoInc = full.Indexed = true;
  full.Default = "now()";
  full.DisplayName = "Name & more";
  Column some = schemaTestColumn("x", "BOOL");
  some.NotNull = true;
  some.Indexed = true;
  const Case cases[] = {
      {plain, R"({"name":"id","type":"INT"})"},
      {emptyDefault, R"({"name":"note","type":"TEXT","default":""})"},
      {some, R"({"name":"x","type":"BOOL","not_null":true,"indexed":true})"},
      {full, R"j({"name":"n\u003ca\u003e","type":"VARCHAR(5)","primary_key":true,"not_null":true,)j"
             R"j("auto_inc":true,"indexed":true,"default":"now()","display_name":"Name \u0026 more"})j"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(schemaTestJson(c.column), c.json);
    auto back = schemaTestRead<Column>(c.json);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(schemaTestJson(*back), c.json);  // every member read back, the default's presence too
  }
}

TEST(SchemaTest, IndexMetaOmitsFalseUniqueAndZeroKeyVersion) {
  IndexMeta single;
  single.Name = "idx_t_a";
  single.Table = "t";
  single.Column = "a";
  single.RootID = 7;
  // A false unique, a zero key_version and an empty columns list are all omitted.
  EXPECT_EQ(schemaTestJson(single), R"({"name":"idx_t_a","table":"t","column":"a","root_id":7})");

  IndexMeta composite;
  composite.Name = "idx_ab";
  composite.Table = "t";
  composite.Columns = {"a", "b"};
  composite.RootID = 4294967295u;
  composite.Unique = true;
  composite.KeyVersion = 2;
  const char* json =
      R"({"name":"idx_ab","table":"t","column":"","columns":["a","b"],"root_id":4294967295,"unique":true,"key_version":2})";
  EXPECT_EQ(schemaTestJson(composite), json);
  auto back = schemaTestRead<IndexMeta>(json);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(schemaTestJson(*back), json);
}

TEST(SchemaTest, RegistryKeyOfIndexes) {
  IndexMeta m;
  m.Column = "a";
  m.Columns = {"x", "y"};
  EXPECT_EQ(indexRegistryKey(m), "a");
  m.Column.clear();
  // A non-empty Column wins over Columns; otherwise the column names are joined with "__".
  EXPECT_EQ(indexRegistryKey(m), "x__y");
  IndexMeta other;
  other.Columns = {"x", "z"};
  EXPECT_NE(indexRegistryKey(m), indexRegistryKey(other));
}

TEST(SchemaTest, TableSchemaWithConstraints) {
  TableSchema s;
  s.Name = "orders";
  s.Columns = {schemaTestColumn("id", "INT"), schemaTestColumn("cust", "INT")};
  s.Checks = {CheckDef{"", "id > 0"}, CheckDef{"positive", "cust >= 0"}};
  FKDef fk;
  fk.Column = "cust";
  fk.RefTable = "customers";
  fk.RefColumn = "id";
  FKDef multi;
  multi.Name = "fk_multi";
  multi.Columns = {"a", "b"};
  multi.RefTable = "p";
  multi.RefColumns = {"x", "y"};
  multi.OnDelete = "CASCADE";
  s.ForeignKeys = {fk, multi};
  const char* json =
      R"({"name":"orders","columns":[{"name":"id","type":"INT"},{"name":"cust","type":"INT"}],)"
      R"("checks":[{"expr":"id \u003e 0"},{"name":"positive","expr":"cust \u003e= 0"}],)"
      R"("foreign_keys":[{"column":"cust","ref_table":"customers","ref_column":"id"},)"
      R"({"name":"fk_multi","column":"","columns":["a","b"],"ref_table":"p","ref_column":"",)"
      R"("ref_columns":["x","y"],"on_delete":"CASCADE"}]})";
  EXPECT_EQ(schemaTestJson(s), json);
  auto back = schemaTestRead<TableSchema>(json);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(schemaTestJson(*back), json);

  TableSchema bare;
  bare.Name = "e";
  // columns is always written, but empty checks and foreign_keys are dropped.
  EXPECT_EQ(schemaTestJson(bare), R"({"name":"e","columns":[]})");
}

TEST(SchemaTest, ForeignKeyColumnLists) {
  struct Case {
    FKDef fk;
    std::vector<std::string> child;
    std::vector<std::string> parent;
  };
  FKDef one;
  one.Column = "c";
  one.RefColumn = "p";
  // both keeps Column and RefColumn from one, yet the list members take precedence over them.
  FKDef both = one;
  both.Columns = {"c1", "c2"};
  both.RefColumns = {"p1", "p2"};
  const Case cases[] = {
      {FKDef{}, {}, {}},
      {one, {"c"}, {"p"}},
      {both, {"c1", "c2"}, {"p1", "p2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fk.ChildColumns(), c.child);
    EXPECT_EQ(c.fk.ParentColumns(), c.parent);
  }
}

TEST(SchemaTest, KeyColumnAndHiddenColumn) {
  TableSchema s;
  // A schema without columns falls back to "id".
  EXPECT_EQ(findPK(s), "id");
  s.Columns = {schemaTestColumn("a", "INT"), schemaTestColumn("b", "INT"), schemaTestColumn("c", "INT")};
  s.Columns[1].AutoInc = true;
  EXPECT_EQ(findPK(s), "a");  // auto-increment alone does not make a key
  s.Columns[2].PrimaryKey = true;
  s.Columns[1].PrimaryKey = true;
  // With b and c both marked as keys, the first one in column order, b, wins.
  EXPECT_EQ(findPK(s), "b");

  EXPECT_TRUE(IsHiddenColumn("_rowid_"));
  // The hidden name compares case-sensitively and only in its exact form.
  EXPECT_FALSE(IsHiddenColumn("_ROWID_"));
  EXPECT_FALSE(IsHiddenColumn("rowid"));
}

TEST(SchemaTest, SequenceMetaAndColumnInfo) {
  SequenceMeta seq;
  seq.Name = "s";
  // Unlike the other records, zero and false members are all written.
  EXPECT_EQ(schemaTestJson(seq), R"({"name":"s","last_value":0,"increment":0,"start_val":0,"is_called":false})");
  // The int64 minimum is spelled this way because the literal 9223372036854775808 does not fit
  // int64.
  seq.LastValue = -9223372036854775807 - 1;
  seq.Increment = 5;
  seq.StartVal = 9223372036854775807;
  seq.IsCalled = true;
  const char* json =
      R"({"name":"s","last_value":-9223372036854775808,"increment":5,"start_val":9223372036854775807,"is_called":true})";
  EXPECT_EQ(schemaTestJson(seq), json);
  auto back = schemaTestRead<SequenceMeta>(json);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(schemaTestJson(*back), json);

  ColumnInfo info;
  info.CID = 1;
  info.Name = "name";
  info.Type = "TEXT";
  info.NotNull = 1;
  EXPECT_EQ(schemaTestJson(info),
            R"({"cid":1,"name":"name","type":"TEXT","notnull":1,"pk":0,"auto_inc":false,"indexed":false})");
  info.DisplayName = "Name";
  EXPECT_EQ(schemaTestJson(info),
            R"({"cid":1,"name":"name","type":"TEXT","notnull":1,"pk":0,"auto_inc":false,"indexed":false,"display_name":"Name"})");
}

TEST(SchemaTest, ReaderIgnoresUnknownAndNullMembers) {
  auto c = schemaTestRead<Column>(
      R"({"extra":{"deep":[1]},"name":"a","type":null,"default":null,"primary_key":null,"indexed":true})");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->Name, "a");
  EXPECT_EQ(c->Type, "");
  EXPECT_FALSE(c->Default.has_value());
  EXPECT_FALSE(c->PrimaryKey);
  EXPECT_TRUE(c->Indexed);
  auto s = schemaTestRead<TableSchema>(R"({"name":"t","columns":null,"checks":[null]})");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->Columns.empty());
  ASSERT_EQ(s->Checks.size(), 1u);
  // A null array element becomes a default CheckDef.
  EXPECT_EQ(s->Checks[0].Expr, "");
}

TEST(SchemaTest, ReaderTypeErrors) {
  struct Case {
    const char* json;
    std::string (*read)(std::string_view);
    const char* message;
  };
  // The unary plus turns each captureless lambda into a plain function pointer, as Case::read
  // requires.
  auto column = +[](std::string_view t) { auto r = schemaTestRead<Column>(t); return r ? std::string() : r.error().message(); };
  auto schema = +[](std::string_view t) { auto r = schemaTestRead<TableSchema>(t); return r ? std::string() : r.error().message(); };
  auto index = +[](std::string_view t) { auto r = schemaTestRead<IndexMeta>(t); return r ? std::string() : r.error().message(); };
  auto seq = +[](std::string_view t) { auto r = schemaTestRead<SequenceMeta>(t); return r ? std::string() : r.error().message(); };
  // Each message names the JSON kind found (with its value when it is a number), the field path
  // joined by dots, and the target type; out-of-range and fractional numbers are refused for
  // integer fields rather than truncated.
  const Case cases[] = {
      {R"({"primary_key":"yes"})", column, "json: cannot unmarshal string into field primary_key of type bool"},
      {R"({"name":5})", column, "json: cannot unmarshal number 5 into field name of type string"},
      {R"([1])", column, "json: cannot unmarshal array into value of type Column"},
      {R"({"columns":[{"default":true}]})", schema, "json: cannot unmarshal bool into field columns.default of type string"},
      {R"({"columns":{}})", schema, "json: cannot unmarshal object into field columns of type []Column"},
      {R"({"foreign_keys":[{"columns":[1]}]})", schema, "json: cannot unmarshal number 1 into field foreign_keys.columns of type string"},
      {R"({"root_id":-1})", index, "json: cannot unmarshal number -1 into field root_id of type uint32"},
      {R"({"root_id":4294967296})", index, "json: cannot unmarshal number 4294967296 into field root_id of type uint32"},
      {R"({"root_id":1.5})", index, "json: cannot unmarshal number 1.5 into field root_id of type uint32"},
      {R"({"key_version":9223372036854775808})", index, "json: cannot unmarshal number 9223372036854775808 into field key_version of type int64"},
      {R"({"last_value":"1"})", seq, "json: cannot unmarshal string into field last_value of type int64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.message) << c.json;
}

TEST(SchemaTest, RowOperationsKeepAbsentAndNullApart) {
  Row row;
  EXPECT_FALSE(row.has("a"));
  row.set("a", Value());
  EXPECT_TRUE(row.has("a"));
  ASSERT_NE(row.get("a"), nullptr);
  // A null value is present, not absent: has is true, and get returns a null Value.
  EXPECT_TRUE(row.get("a")->isNull());
  row.set("b", 1);
  row.set("a", "x");  // replaces, no second entry
  EXPECT_EQ(row.size(), 2u);
  EXPECT_EQ(row.get("a")->text(), "x");
  EXPECT_EQ(row.get("A"), nullptr);  // names compare exactly
  EXPECT_TRUE(row.erase("a"));
  EXPECT_FALSE(row.erase("a"));
  EXPECT_FALSE(row.has("a"));
  EXPECT_EQ(row.get("b", 5)->int64(), 1);  // a wrong hint still finds the entry

  Row mixed;
  for (const char* n : {"b", "a", "B", "\xC3\xA9", "_", "aa"}) mixed.set(n, n);
  std::string order;
  for (const auto* e : mixed.sortedByName()) order += e->name() + " ";
  // Names sort by byte value: uppercase before underscore, underscore before lowercase, and the
  // UTF-8 é after all ASCII.
  EXPECT_EQ(order, "B _ a aa b \xC3\xA9 ");

  std::string out;
  JsonWriter w(out);
  Row r;
  r.set("z", 2.5);
  r.set("a<", "v");
  r.set("m", Value());
  r.set("u", uint64_t{18446744073709551615u});
  writeRowObject(w, r);
  // writeRowObject writes the entries sorted by name, a null as null, and the uint64 maximum
  // exactly.
  EXPECT_EQ(out, R"({"a\u003c":"v","m":null,"u":18446744073709551615,"z":2.5})");
}

}  // namespace
}  // namespace korvex
