/*
 * Tests the secondary index layer in three groups. The first covers entry-level helpers on a bare
 * tree: append, lookup, remove, key encoding and coercion. The second covers index DDL through a
 * Database, including reopen, unique checks, page use and conversion of older entry layouts at
 * open. The third covers crash recovery around CreateIndex. Helpers write rows straight into a
 * table's row tree and then save the catalog, so each index build sees existing rows. Lookups go
 * through the table's index registry, which is keyed by column names joined with "__".
 */
#include "engine/index.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "engine/catalog_text.h"
#include "engine/database.h"
#include "engine/index_key.h"
#include "engine/row_codec.h"
#include "support/fault_vfs.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::CrashPoint;
using testing::crashPointsOf;
using testing::FaultVfs;

// Builds a schema column; type defaults to TEXT and the column is not a primary key unless `pk` is
// set.
Column idxTestCol(std::string name, std::string type = "TEXT", bool pk = false) {
  Column c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  c.PrimaryKey = pk;
  return c;
}

// Holds the catalog lock in shared mode only for the lookup; the returned shared_ptr keeps the
// table alive after the lock is released. Callers pass the lower-case table name.
std::shared_ptr<Table> idxTestTable(Database& db, const std::string& name) {
  std::shared_lock catalog(db.catalog().mutex());
  return db.catalog().findTableLocked(name);
}

// Stores rows straight into the table's row tree (row writes are not this file's concern) and
// persists the catalog, whose row-tree root may have moved.
void idxTestPutRows(Database& db, const std::string& tableName, const std::vector<Row>& rows) {
  // The table's own lock is held across the whole page transaction. The catalog is saved only
  // after that scope ends, under an exclusive catalog lock.
  std::shared_ptr<Table> table = idxTestTable(db, tableName);
  ASSERT_NE(table, nullptr);
  {
    std::unique_lock lock(table->mu);
    uint32_t tx = db.pager().BeginTx();
    for (const Row& row : rows) {
      auto image = encodeRowCols(table->Schema.Columns, row);
      ASSERT_TRUE(image);
      // Each row is stored under its key text, so the key texts that lookups return are these same
      // strings.
      ASSERT_TRUE(table->btree->InsertLarge(rowKeyText(table->Schema, row), *image));
    }
    ASSERT_TRUE(db.pager().CommitTx(tx));
  }
  std::unique_lock catalog(db.catalog().mutex());
  ASSERT_TRUE(db.catalog().saveCatalog());
}

// The key texts of the rows whose indexed values equal `probe`'s.
std::vector<std::string> idxTestLookup(Database& db, const std::string& tableName, const std::string& regKey,
                                       const Row& probe) {
  // Problems come back as marker strings rather than test failures, so callers can compare the
  // result directly with the expected key texts.
  std::shared_ptr<Table> table = idxTestTable(db, tableName);
  if (table == nullptr) return {"<no table>"};
  std::shared_lock lock(table->mu);
  auto it = table->indexes.find(regKey);
  if (it == table->indexes.end()) return {"<no index>"};
  // Builds the probe key from the index's effective column list and the table schema, so a probe
  // row only needs the indexed columns set.
  std::string key = indexKey(*table, indexEffectiveColumns(it->second->Meta), probe);
  auto found = lookupIndexPKs(*it->second->Tree, key);
  if (!found) return {"<error> " + found.error().message()};
  return *found;
}

using IdxStrings = std::vector<std::string>;

// ---- entry-level operations ----

class IndexEntryTest : public ::testing::Test {
 protected:
  // The tree name "t.v" is what the key-length error message quotes.
  void SetUp() override {
    db = Database::OpenDatabase(dir.file("db.kvx")).value();
    tree = NewBTree(db->pager()).value();
    tree->SetName("t.v");
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
  std::unique_ptr<BTree> tree;
};

// Key texts under one value come back in byte order, not numeric order: "", "10", "100", "9". The
// longer value "abc" does not leak into the lookup for "ab", and neither value answers a probe for
// "a".
TEST_F(IndexEntryTest, LookupReturnsKeyTextsInByteOrderAndOnlyForTheExactValue) {
  std::string k = encodeIndexField(Value("ab"), "TEXT");
  std::string longer = encodeIndexField(Value("abc"), "TEXT");
  for (const char* pk : {"10", "9", "100"}) ASSERT_TRUE(appendToIndex(*tree, k, pk));
  ASSERT_TRUE(appendToIndex(*tree, longer, "1"));
  // An empty key text is still a distinct entry, and it sorts first.
  ASSERT_TRUE(appendToIndex(*tree, k, ""));  // a row whose key text is empty
  EXPECT_EQ(lookupIndexPKs(*tree, k).value(), (IdxStrings{"", "10", "100", "9"}));
  EXPECT_EQ(lookupIndexPKs(*tree, longer).value(), (IdxStrings{"1"}));
  EXPECT_TRUE(lookupIndexPKs(*tree, encodeIndexField(Value("a"), "TEXT")).value().empty());

  EXPECT_TRUE(indexHasValue(*tree, longer).value());
  EXPECT_FALSE(indexHasValue(*tree, encodeIndexField(Value("b"), "TEXT")).value());
}

// Unlike SQL equality, a null probe finds rows whose field is null. The INT value 5 stored
// alongside does not match it.
TEST_F(IndexEntryTest, NullKeysMatchOtherRowsNulls) {
  std::string null = encodeIndexField(Value(), "INT");
  EXPECT_FALSE(indexHasValue(*tree, null).value());
  ASSERT_TRUE(appendToIndex(*tree, null, "7"));
  ASSERT_TRUE(appendToIndex(*tree, encodeIndexField(Value(5), "INT"), "8"));
  EXPECT_TRUE(indexHasValue(*tree, null).value());
  EXPECT_EQ(lookupIndexPKs(*tree, null).value(), (IdxStrings{"7"}));
}

TEST_F(IndexEntryTest, EntryOverTheKeyLimitIsRefusedNotDropped) {
  // The limit counts the encoded value plus the key text. 253 + 3 ("123") = 256 fits, while 253 +
  // 4 ("1234") = 257 is refused with KeyTooLong. The refusal leaves the earlier entry in place.
  std::string key = encodeIndexField(Value(std::string(250, 'x')), "TEXT");  // 253 bytes
  ASSERT_TRUE(appendToIndex(*tree, key, "123"));                           // exactly 256
  auto refused = appendToIndex(*tree, key, "1234");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(Code::KeyTooLong));
  EXPECT_EQ(refused.error().message(),
            "key exceeds maximum length: the entry of index \"t.v\" takes 257 bytes (indexed values 253, row key "
            "4), over the limit of 256");
  EXPECT_EQ(lookupIndexPKs(*tree, key).value(), (IdxStrings{"123"}));
}

// Removing an absent entry succeeds and leaves the tree empty, so removal does not require the
// entry to exist.
TEST_F(IndexEntryTest, RemoveHandlesCurrentAndOlderLayouts) {
  std::string k = encodeIndexField(Value(1), "INT");
  ASSERT_TRUE(appendToIndex(*tree, k, "5"));
  ASSERT_TRUE(removeFromIndex(*tree, k, "5"));
  EXPECT_FALSE(indexHasValue(*tree, k).value());
  ASSERT_TRUE(removeFromIndex(*tree, k, "5"));  // absent, no older entry: nothing changes
  EXPECT_EQ(tree->Count().value(), 0);

  // Older layout: one entry per index key holding the key texts separated by line feeds.
  ASSERT_TRUE(tree->Insert(k, "1\n2\n3"));
  // In the older layout a removal rewrites the joined list without that key text. Removing the
  // last key text deletes the whole entry, so Get then reports KeyNotFound.
  ASSERT_TRUE(removeFromIndex(*tree, k, "2"));
  EXPECT_EQ(tree->Get(k).value(), "1\n3");
  ASSERT_TRUE(removeFromIndex(*tree, k, "1"));
  ASSERT_TRUE(removeFromIndex(*tree, k, "3"));
  EXPECT_TRUE(tree->Get(k).error().is(Code::KeyNotFound));
}

// The successor of a prefix drops trailing 0xFF bytes and increments the last remaining byte. A
// key made only of 0xFF bytes has no successor.
TEST(IndexHelpersTest, PrefixSuccessor) {
  struct Case {
    std::string key;
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {"ab", "ac"},
      {std::string("a\xFF", 2), "b"},
      {std::string("\x01\xFF\xFF", 3), std::string("\x02")},
      {std::string("\xFF\xFF", 2), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(prefixSuccessor(c.key), c.next) << c.key;
}

// Numeric types truncate and trim: "7.9" becomes 7, and " -3 " becomes -3. Unparsable text yields
// zero. BOOL accepts "t" and "TRUE" case-insensitively after trimming, and anything else, such as
// "yes", is false. TEXT keeps spaces. A type name in the wrong case, like "int", is not recognised
// and the text is kept as is.
TEST(IndexHelpersTest, CoerceToType) {
  struct Case {
    std::string text;
    std::string type;
    Value want;
  };
  const Case cases[] = {
      {"7.9", "INT", Value(int64_t{7})},      {"x", "INT", Value(int64_t{0})},
      {" -3 ", "INT", Value(int64_t{-3})},    {" 2.5 ", "FLOAT", Value(2.5)},
      {"x", "FLOAT", Value(0.0)},             {"t", "BOOL", Value(true)},
      {" TRUE ", "BOOL", Value(true)},        {"yes", "BOOL", Value(false)},
      {" abc ", "TEXT", Value(" abc ")},      {" 5 ", "int", Value(" 5 ")},
  };
  for (const Case& c : cases) {
    Value got = coerceToType(c.text, c.type);
    EXPECT_EQ(got.kind(), c.want.kind()) << c.text << " " << c.type;
    EXPECT_EQ(defaultText(got), defaultText(c.want)) << c.text << " " << c.type;
  }
}

// The row holds "42" as text, but the schema says INT, so the key encodes the integer 42. A null
// in "s" still contributes a field.
TEST(IndexHelpersTest, IndexKeyUsesSchemaTypesAndPresence) {
  Table table;
  table.Schema.Columns = {idxTestCol("n", "INT"), idxTestCol("s")};
  Row row;
  row.set("n", Value("42"));
  row.set("s", Value());
  const std::vector<std::string> both{"n", "s"};
  std::string want = encodeIndexField(Value(42), "INT") + std::string(1, '\0');
  EXPECT_EQ(indexKey(table, both, row), want);
  EXPECT_EQ(indexKeyForRow(table, both, row), want);  // a present null counts as present

  // indexKeyForRow yields no key when the row lacks any indexed column, while indexKey still
  // builds one.
  const std::vector<std::string> withMissing{"n", "other"};
  EXPECT_EQ(indexKeyForRow(table, withMissing, row), std::nullopt);
  // A column the schema lacks takes the text form; one the row lacks encodes as null.
  row.set("other", Value(5));
  // "other" is not in the schema, so its value 5 is encoded in text form; the unknown type name
  // "X" gives the same result.
  EXPECT_EQ(indexKey(table, withMissing, row), encodeIndexField(Value(42), "INT") + encodeIndexField(Value("5"), "X"));

  // The Columns list takes precedence over the single Column field. With neither set, the list is
  // empty.
  IndexMeta one;
  one.Column = "n";
  EXPECT_EQ(indexEffectiveColumns(one), (IdxStrings{"n"}));
  one.Columns = {"a", "b"};
  EXPECT_EQ(indexEffectiveColumns(one), (IdxStrings{"a", "b"}));
  EXPECT_TRUE(indexEffectiveColumns(IndexMeta{}).empty());
}

// ---- index DDL ----

class IndexDdlTest : public ::testing::Test {
 protected:
  // The table is created as "Orders", but the rest of the suite addresses it as "orders", so table
  // names are matched case-insensitively.
  void SetUp() override {
    open();
    ASSERT_TRUE(db->CreateTable("Orders", {idxTestCol("id", "INT", true), idxTestCol("customer_id", "INT"),
                                           idxTestCol("status"), idxTestCol("email")}));
  }
  void open() { db = Database::OpenDatabase(dir.file("db.kvx")).value(); }
  // Reopening closes and reloads from the same file, so checks after it see only what was
  // persisted.
  void reopen() {
    ASSERT_TRUE(db->Close());
    db.reset();
    open();
  }
  static Row order(int id, int customer, std::string status) {
    Row r;
    r.set("id", Value(id));
    r.set("customer_id", Value(customer));
    r.set("status", Value(std::move(status)));
    return r;
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

// The cases show the order of checks. An empty column list is refused before the table is looked
// up. Table names match case-insensitively ("ORDERS" finds the existing email index). Column names
// must match exactly ("Email" fails). A composite index fails on its first unknown column.
TEST_F(IndexDdlTest, RefusalsNameTheirCause) {
  struct Case {
    std::string table;
    std::vector<std::string> columns;
    std::string message;
  };
  ASSERT_TRUE(db->CreateIndexCols("orders", {"email"}, false));
  const Case cases[] = {
      {"missing", {}, "CreateIndex: at least one column required"},
      {"missing", {"email"}, "table does not exist"},
      {"ORDERS", {"email"}, "index on \"email\" already exists"},
      {"orders", {"Email"}, "column \"Email\" not found"},
      {"orders", {"status", "nope"}, "column \"nope\" not found"},
  };
  for (const Case& c : cases) {
    auto refused = db->CreateIndexCols(c.table, c.columns, false);
    ASSERT_FALSE(refused) << c.message;
    EXPECT_EQ(refused.error().message(), c.message);
  }
  // Only the index created before the cases exists. An unknown table lists nothing rather than
  // failing.
  EXPECT_EQ(db->ListIndexes("orders").size(), 1u);
  EXPECT_TRUE(db->ListIndexes("missing").empty());
  EXPECT_TRUE(db->DropIndex("idx_orders_nope").error().is(Code::IndexNotFound));
}

// Rows are written before the indexes are created, so both builds must pick up existing rows,
// including one with no status.
TEST_F(IndexDdlTest, BuildIndexesExistingRowsAndSurvivesReopen) {
  Row lacking;  // a row without a status: indexed with a null field
  lacking.set("id", Value(4));
  lacking.set("customer_id", Value(7));
  idxTestPutRows(*db, "orders", {order(10, 7, "open"), order(9, 7, "open"), order(100, 7, "open"),
                                 order(2, 8, "open"), lacking});
  ASSERT_TRUE(db->CreateIndexCols("orders", {"customer_id", "status"}, false));
  ASSERT_TRUE(db->CreateIndex("orders", "status", false));

  auto metas = db->ListIndexes("orders");
  ASSERT_EQ(metas.size(), 2u);
  // The registry is keyed by column names joined with "__". "customer_id__status" sorts before
  // "status", so the composite comes first. A composite index leaves the single Column field
  // empty.
  const IndexMeta& composite = metas[0];  // registry order: "customer_id__status" < "status"
  EXPECT_EQ(composite.Name, "idx_orders_customer_id__status");
  EXPECT_EQ(composite.Table, "orders");
  EXPECT_EQ(composite.Column, "");
  EXPECT_EQ(composite.Columns, (IdxStrings{"customer_id", "status"}));
  EXPECT_EQ(composite.KeyVersion, kIndexKeyVersion);
  EXPECT_EQ(metas[1].Column, "status");
  {
    auto table = idxTestTable(*db, "orders");
    std::shared_lock lock(table->mu);
    // The tree name is the table name plus the registry key.
    EXPECT_EQ(table->indexes.at("customer_id__status")->Tree->Name(), "orders.customer_id__status");
  }

  // The same lookups run before and after a reopen, so the results must come from the persisted
  // trees. Key texts sort bytewise, so 100 precedes 9.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(idxTestLookup(*db, "orders", "customer_id__status", order(0, 7, "open")), (IdxStrings{"10", "100", "9"}));
    Row nullStatus;
    nullStatus.set("customer_id", Value(7));
    // A probe without status looks up the null field, finding the row that was stored with no
    // status.
    EXPECT_EQ(idxTestLookup(*db, "orders", "customer_id__status", nullStatus), (IdxStrings{"4"}));
    EXPECT_EQ(idxTestLookup(*db, "orders", "status", order(0, 0, "open")), (IdxStrings{"10", "100", "2", "9"}));
    reopen();
  }
  EXPECT_EQ(db->ListIndexes("orders").size(), 2u);
}

// Rows 1 and 2 share customer 5, so a unique index on customer_id alone must be refused.
TEST_F(IndexDdlTest, UniqueIndexOverDuplicatesIsRefused) {
  Row noEmail = order(3, 1, "x");
  idxTestPutRows(*db, "orders", {order(1, 5, "a"), order(2, 5, "b"), noEmail});
  uint32_t pages = db->pager().TotalPages();
  auto refused = db->CreateIndexCols("orders", {"customer_id"}, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(Code::UniqueViolation));
  EXPECT_EQ(refused.error().message(), "unique constraint violation on (customer_id)");
  EXPECT_TRUE(db->ListIndexes("orders").empty());
  // The page count is compared with the count taken before the attempt, so the failed build must
  // leave no pages allocated.
  EXPECT_EQ(db->pager().TotalPages(), pages);  // the half-built tree's pages were taken back

  // Without duplicates, a unique index builds; over two columns the pair decides.
  ASSERT_TRUE(db->CreateIndexCols("orders", {"customer_id", "status"}, true));
  // The unique composite passes because the pairs (5,"a"), (5,"b") and (1,"x") all differ. After
  // reopen, metas[0] is the plain "customer_id" index and metas[1] is the unique composite,
  // because "customer_id" sorts before "customer_id__status".
  ASSERT_TRUE(db->CreateIndexCols("orders", {"customer_id"}, false));
  reopen();
  auto metas = db->ListIndexes("orders");
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_TRUE(metas[1].Unique);
  EXPECT_FALSE(metas[0].Unique);
}

// Rows arrive in the order of their key texts, which scatters the index keys: an index built
// over them must still find every row under its value, and fill its pages as a load in key
// order would, not leave them half empty.
TEST_F(IndexDdlTest, IndexBuiltOverScatteredKeysFindsEveryRowAndFillsItsPages) {
  constexpr int kRows = 6000;
  constexpr int kCustomers = 500;
  std::vector<Row> rows;
  std::map<int, IdxStrings> byCustomer;
  size_t entryBytes = 0;
  std::shared_ptr<Table> table = idxTestTable(*db, "orders");
  for (int id = 1; id <= kRows; ++id) {
    // 7919 shares no factor with 500, so ids 1..500 map to distinct customers; id 1 gives 419 and
    // id 2 gives 338. Each of the 500 customers gets 12 of the 6000 ids, spread across the key
    // order.
    const int customer = id * 7919 % kCustomers;
    rows.push_back(order(id, customer, "open"));
    byCustomer[customer].push_back(std::to_string(id));
    // Estimates each entry as 4 bytes plus the encoded value plus the key text. These sums set the
    // page bound below.
    entryBytes += 4 + indexKey(*table, std::vector<std::string>{"customer_id"}, rows.back()).size() +
                  std::to_string(id).size();
  }
  idxTestPutRows(*db, "orders", rows);
  const uint32_t before = db->pager().TotalPages();
  auto refused = db->CreateIndexCols("orders", {"customer_id"}, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(Code::UniqueViolation));
  ASSERT_TRUE(db->CreateIndex("orders", "customer_id", false));
  // The page bound is the entry bytes divided by the page capacity, rounded up. The measurement
  // starts before the refused unique build, so pages that build keeps count against the same
  // bound.
  const uint32_t leavesAtFull = uint32_t((entryBytes + kBTreePageCapacity - 1) / kBTreePageCapacity);
  EXPECT_LE(db->pager().TotalPages() - before, leavesAtFull + 2);  // one internal page, one spare

  reopen();
  // Expected ids are sorted as strings, because lookups return key texts in byte order.
  for (auto& [customer, ids] : byCustomer) {
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(idxTestLookup(*db, "orders", "customer_id", order(0, customer, "")), ids) << customer;
  }
}

TEST_F(IndexDdlTest, IndexOverAnOverlongEntryIsRefused) {
  // A 252-character status is too long once a key text is appended, so the whole build is refused.
  // No index remains, either in memory or after reopen.
  idxTestPutRows(*db, "orders", {order(1, 5, "a"), order(1000, 5, std::string(252, 's'))});
  auto refused = db->CreateIndex("orders", "status", false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(Code::KeyTooLong));
  EXPECT_TRUE(db->ListIndexes("orders").empty());
  reopen();
  EXPECT_TRUE(db->ListIndexes("orders").empty());
}

TEST_F(IndexDdlTest, DropIndexByNameIgnoringCase) {
  Column email = idxTestCol("email");
  // Marking the column Indexed makes CreateTable create idx_users_email along with the table.
  email.Indexed = true;  // the table comes with the index idx_users_email
  ASSERT_TRUE(db->CreateTable("users", {idxTestCol("id", "INT", true), email}));
  ASSERT_EQ(db->ListIndexes("users").size(), 1u);
  ASSERT_TRUE(db->CreateIndexCols("orders", {"customer_id", "status"}, false));
  // The free-list head is recorded here so the drop below can be shown to return the tree's pages
  // to the free list.
  uint32_t freeHead = db->pager().freeListHead();

  ASSERT_TRUE(db->DropIndex("IDX_USERS_EMAIL"));
  EXPECT_TRUE(db->ListIndexes("users").empty());
  // ListTables()[1] is "users". Dropping its index also clears the column's Indexed flag, and that
  // change persists across reopen.
  EXPECT_FALSE(db->ListTables()[1].Columns[1].Indexed);
  EXPECT_NE(db->pager().freeListHead(), freeHead);  // the tree's pages went to the free list
  EXPECT_TRUE(db->DropIndex("idx_users_email").error().is(Code::IndexNotFound));
  EXPECT_EQ(db->DropIndex("idx_users_email").error().message(), "index does not exist");

  ASSERT_TRUE(db->DropIndex("idx_orders_customer_id__status"));
  reopen();
  EXPECT_TRUE(db->ListIndexes("orders").empty());
  EXPECT_TRUE(db->ListIndexes("users").empty());
  EXPECT_FALSE(db->ListTables()[1].Columns[1].Indexed);
}

// After Close, both create and drop fail with DatabaseClosed instead of touching the file.
TEST_F(IndexDdlTest, ClosedDatabaseRefusesIndexDdl) {
  ASSERT_TRUE(db->Close());
  EXPECT_TRUE(db->CreateIndex("orders", "status", false).error().is(Code::DatabaseClosed));
  EXPECT_TRUE(db->DropIndex("idx_orders_status").error().is(Code::DatabaseClosed));
}

// ---- conversion of the older entry layout at open ----

// Registers an index in the older layout (one entry per value, key texts joined by line feeds).
void idxTestAddOldIndex(Database& db, const std::string& tableName, const std::string& column,
                        const std::vector<std::pair<Value, std::string>>& entries) {
  // Writes a tree in the pre-versioned layout by hand. Meta.KeyVersion is left unset, which is the
  // version the open-time conversion looks for.
  auto table = idxTestTable(db, tableName);
  ASSERT_NE(table, nullptr);
  {
    std::unique_lock lock(table->mu);
    // Takes the table lock first, then the catalog lock, and holds both across the page
    // transaction and the catalog save.
    std::unique_lock catalog(db.catalog().mutex());
    uint32_t tx = db.pager().BeginTx();
    auto handle = std::make_unique<IndexHandle>();
    handle->Tree = NewBTree(db.pager()).value();
    handle->Tree->SetName(tableName + "." + column);
    std::string type;
    for (const Column& c : table->Schema.Columns) {
      if (c.Name == column) type = c.Type;
    }
    for (const auto& [value, keyTexts] : entries) {
      ASSERT_TRUE(handle->Tree->Insert(encodeIndexField(value, type), keyTexts));
    }
    // The name follows the idx_<table>_<column> pattern that DropIndex and the error messages
    // expect.
    handle->Meta.Name = "idx_" + tableName + "_" + column;
    handle->Meta.Table = tableName;
    handle->Meta.Column = column;
    handle->Meta.RootID = handle->Tree->RootID();
    // Registered under the bare column name, the registry key used for single-column indexes.
    table->indexes[column] = std::move(handle);
    ASSERT_TRUE(db.pager().CommitTx(tx));
    ASSERT_TRUE(db.catalog().saveCatalog());
  }
}

// The first reopen converts the joined lists into one entry per key text and records the current
// version. The second reopen checks that the recorded version and the entries persist.
TEST_F(IndexDdlTest, OlderLayoutIsConvertedAtOpen) {
  idxTestPutRows(*db, "orders", {order(1, 5, "a"), order(2, 5, "b"), order(3, 6, "a")});
  idxTestAddOldIndex(*db, "orders", "customer_id", {{Value(5), "1\n2"}, {Value(6), "3"}});
  reopen();
  auto metas = db->ListIndexes("orders");
  ASSERT_EQ(metas.size(), 1u);
  EXPECT_EQ(metas[0].KeyVersion, kIndexKeyVersion);
  EXPECT_EQ(idxTestLookup(*db, "orders", "customer_id", order(0, 5, "")), (IdxStrings{"1", "2"}));
  EXPECT_EQ(idxTestLookup(*db, "orders", "customer_id", order(0, 6, "")), (IdxStrings{"3"}));
  reopen();  // converted once: the catalog now says so
  EXPECT_EQ(db->ListIndexes("orders")[0].KeyVersion, kIndexKeyVersion);
  EXPECT_EQ(idxTestLookup(*db, "orders", "customer_id", order(0, 5, "")), (IdxStrings{"1", "2"}));
}

// Version 3 changed only the text form (whole floats written as integers): at open, version-2
// indexes with a text-form column are rebuilt from the rows, the others are kept as they are.
TEST_F(IndexDdlTest, Version2TextFormIndexesAreRebuiltAtOpen) {
  idxTestPutRows(*db, "orders", {order(1, 5, "a"), order(2, 6, "4000000")});
  ASSERT_TRUE(db->CreateIndex("orders", "status", false));
  ASSERT_TRUE(db->CreateIndex("orders", "customer_id", false));
  {
    auto table = idxTestTable(*db, "orders");
    std::unique_lock lock(table->mu);
    std::unique_lock catalog(db->catalog().mutex());
    // Marks both indexes as version 2 directly in memory, then saves the catalog so the next open
    // sees them.
    for (auto& [key, index] : table->indexes) index->Meta.KeyVersion = 2;
    ASSERT_TRUE(db->catalog().saveCatalog());
  }
  reopen();
  auto metas = db->ListIndexes("orders");
  ASSERT_EQ(metas.size(), 2u);
  for (const IndexMeta& m : metas) {
    // Only status is a TEXT column, so only its index is rebuilt and moved to the current version.
    // The INT index keeps version 2.
    EXPECT_EQ(m.KeyVersion, m.Column == "status" ? kIndexKeyVersion : 2) << m.Name;
  }
  Row probe;
  // The float 4e6 in text form writes "4000000", which matches row 2's status.
  probe.set("status", Value(4e6));  // a float probe finds the text its integer form writes
  EXPECT_EQ(idxTestLookup(*db, "orders", "status", probe), (IdxStrings{"2"}));
  EXPECT_EQ(idxTestLookup(*db, "orders", "customer_id", order(0, 5, "")), (IdxStrings{"1"}));
}

// A conversion that fails on a later index fails the open, and the page file keeps every earlier
// conversion together with a catalog that names its new tree (never the freed old one).
TEST_F(IndexDdlTest, FailedConversionLeavesEarlierConversionsConsistent) {
  // 252 characters fit as a single old-layout entry but not with a key text appended, so
  // converting the status index must fail.
  std::string longStatus(252, 's');  // fits the older layout, not with the key text appended
  idxTestPutRows(*db, "orders", {order(1, 5, "a"), order(1000, 5, longStatus)});
  // The customer_id index is registered first, so it is converted before the status index fails.
  idxTestAddOldIndex(*db, "orders", "customer_id", {{Value(5), "1\n1000"}});
  idxTestAddOldIndex(*db, "orders", "status", {{Value("a"), "1"}, {Value(longStatus), "1000"}});
  ASSERT_TRUE(db->Close());
  db.reset();

  // The whole open fails, and the error names the index whose rebuild failed.
  auto failed = Database::OpenDatabase(dir.file("db.kvx"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(Code::KeyTooLong));
  EXPECT_TRUE(failed.error().message().starts_with("load catalog: rebuild index idx_orders_status: key exceeds"))
      << failed.error().message();

  // Read the page file as it is now.
  auto pager = Pager::Open(dir.file("db.kvx")).value();
  // Reads the catalog from its page chain, starting at page 1. A u32 at offset 1 holds the total
  // text length, and a u32 at offset 5 holds the next page. Each page carries up to kPageSize - 9
  // bytes of text from offset 9.
  PageRef first = pager->ReadPage(1).value();
  size_t length = getU32(first->data() + 1);
  std::string text;
  for (PageRef page = first;;) {
    size_t n = std::min<size_t>(kPageSize - 9, length - text.size());
    text.append(reinterpret_cast<const char*>(page->data() + 9), n);
    if (text.size() >= length) break;
    page = pager->ReadPage(getU32(page->data() + 5)).value();
  }
  CatalogData catalog = parseCatalog(text).value();
  ASSERT_EQ(catalog.entries.size(), 1u);
  ASSERT_EQ(catalog.entries[0].indexes.size(), 2u);
  // The converted index keeps its new root and the current version. The failed one keeps version 0
  // and its old root.
  const IndexMeta& converted = catalog.entries[0].indexes[0];
  const IndexMeta& old = catalog.entries[0].indexes[1];
  EXPECT_EQ(converted.Column, "customer_id");
  EXPECT_EQ(converted.KeyVersion, kIndexKeyVersion);
  EXPECT_EQ(old.KeyVersion, 0);
  auto convertedTree = LoadBTree(*pager, converted.RootID);
  // The new tree holds one entry per key text, while the old tree still answers the joined-list
  // Get.
  EXPECT_EQ(lookupIndexPKs(*convertedTree, encodeIndexField(Value(5), "INT")).value(), (IdxStrings{"1", "1000"}));
  auto oldTree = LoadBTree(*pager, old.RootID);
  EXPECT_EQ(oldTree->Get(encodeIndexField(Value("a"), "TEXT")).value(), "1");
  ASSERT_TRUE(pager->Close());
}

// ---- crashes ----

// A crash at any write or sync of an index build leaves a database that opens, and an index that
// is either absent (the build was not acknowledged) or complete.
TEST(IndexCrashTest, EveryCreateIndexCrashPointLeavesNoIndexOrAWholeOne) {
  testing::TempDir dir;
  std::string path = dir.file("db.kvx");
  constexpr int kRows = 300;
  // Statuses are i % 100 zero-padded to 60 digits, so each value belongs to three rows: v, v+100
  // and v+200. The long values make the build span enough pages to give many crash points.
  auto status = [](int i) { return fmt::format("{:060d}", i % 100); };
  auto setup = [&](FaultVfs& vfs) {
    auto db = Database::OpenDatabase(path, vfs).value();
    EXPECT_TRUE(db->CreateTable("t", {idxTestCol("id", "INT", true), idxTestCol("status")}));
    std::vector<Row> rows;
    for (int i = 0; i < kRows; ++i) {
      Row r;
      r.set("id", Value(i));
      r.set("status", Value(status(i)));
      rows.push_back(std::move(r));
    }
    idxTestPutRows(*db, "t", rows);
    return db;
  };
  // A first, fault-free run records every write and sync the build performs. Each point is then
  // replayed in a fresh setup.
  std::vector<CrashPoint> points;
  {
    FaultVfs vfs;
    auto db = setup(vfs);
    points = crashPointsOf(vfs, [&] { ASSERT_TRUE(db->CreateIndex("t", "status", false)); });
  }
  // Requires enough recorded points that the loop covers more than a trivial build.
  ASSERT_GT(points.size(), 15u);
  for (const CrashPoint& p : points) {
    FaultVfs vfs;
    bool acked = false;
    {
      auto db = setup(vfs);
      p.arm(vfs);
      acked = db->CreateIndex("t", "status", false).has_value();
      // Faults are cleared before the crash so that only the crash options decide what reaches the
      // file.
      vfs.clearFaults();
      vfs.crash(p.options);
    }
    const std::string where = p.name();
    auto opened = Database::OpenDatabase(path, vfs);
    ASSERT_TRUE(opened) << where << ": " << opened.error().message();
    Database& db = **opened;
    size_t indexes = db.ListIndexes("t").size();
    // An acknowledged build must survive the crash. An unacknowledged one may be absent or
    // complete.
    ASSERT_TRUE(indexes == 1 || (!acked && indexes == 0)) << where << ": acked " << acked;
    if (indexes == 0) continue;
    for (int v : {0, 42, 99}) {
      Row probe;
      probe.set("status", Value(status(v)));
      // For v = 42 the expected key texts sort to "142", "242", "42".
      IdxStrings want{std::to_string(v), std::to_string(v + 100), std::to_string(v + 200)};
      std::sort(want.begin(), want.end());
      ASSERT_EQ(idxTestLookup(db, "t", "status", probe), want) << where;
    }
  }
}

}  // namespace
}  // namespace korvex
