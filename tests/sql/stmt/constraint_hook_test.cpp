// The constraint hook on the engine's own row operations: every update and delete path, besides
// the inserts the SQL scripts cover. Tables are declared with SQL; rows change through the engine.
#include "sql/stmt/constraint_hook.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/database.h"
#include "support/row_fixtures.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

class ConstraintHookTest : public sqltest::SqlDbTest {
 protected:
  ConstraintHookTest() : SqlDbTest("hook.kvx") {
    // The hook is set before any table exists, so it is in place for every write that follows, the
    // seed rows included.
    db_->SetConstraintHook(constraintHook);
    mustRun("CREATE TABLE customers (id INT PRIMARY KEY, email TEXT UNIQUE, name TEXT)");
    // orders gets two foreign keys into customers: customer_id to the primary key id, and email to
    // the UNIQUE email column. The later test that drops idx_customers_email and
    // idx_orders_customer_id relies on these declarations having created those indexes.
    mustRun("CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT REFERENCES customers, "
            "email TEXT REFERENCES customers (email), note TEXT, CONSTRAINT note_short CHECK (length(note) < 10))");
    // Customer 7 (bob@x) becomes referenced by order 10 on the next line; customers 1 and 2 stay
    // unreferenced, so they are free to delete.
    mustRun("INSERT INTO customers (id, email, name) VALUES (1, 'ann@x', 'Ann'), (2, 'cy@x', 'Cy'), (7, 'bob@x', 'Bob')");
    mustRun("INSERT INTO orders (id, customer_id, email, note) VALUES (10, 7, 'bob@x', 'first')");
  }

  // Returns the id of each row that Select gives for an empty filter row, as text through
  // defaultText, in Select's order. A failed Select records a test failure and yields an empty
  // list.
  std::vector<std::string> ids(std::string_view table) {
    std::vector<std::string> out;
    auto rows = db_->Select(table, Row(), 0, 0);
    EXPECT_TRUE(rows.has_value());
    if (rows) {
      for (const Row& r : rows->Rows) out.push_back(defaultText(*r.get("id")));
    }
    return out;
  }

  // Folds success and each failure into one string, so every case is a single EXPECT_EQ against
  // "ok" or an exact message.
  std::string errorOf(const Result<int64_t>& r) { return r ? "ok" : r.error().message(); }
};

// The key is described as column=value pairs (see fkKeyDesc below), which is why "id=7" follows
// "customers(id)=".
constexpr const char* kBobReferenced =
    "FOREIGN KEY constraint failed: rows in orders still reference customers(id)=id=7 (ON DELETE RESTRICT)";

// A referenced parent row stays on every delete path, and a delete of many rows that meets one
// stops before any row goes.
TEST_F(ConstraintHookTest, DeleteOfAReferencedParentIsRefusedOnEveryPath) {
  // Every path is wrapped to return Result<int64_t>, so errorOf and the same two checks apply to
  // each one.
  struct Case {
    const char* path;
    std::function<Result<int64_t>()> remove;
  };
  const Case cases[] = {
      {"by key", [&] { return db_->Delete("customers", makeRow({{"id", 7}})); }},
      {"through the unique index", [&] { return db_->Delete("customers", makeRow({{"email", "bob@x"}})); }},
      {"by predicate, every row", [&] { return db_->DeleteWhere("customers", [](const Row&) { return true; }); }},
      {"by row id", [&]() -> Result<int64_t> {
         // DeleteByRowID reports no count: KVX_TRY passes on its failure, and on success the
         // lambda answers 1. "7" is customer 7's row key as text.
         KVX_TRY(db_->DeleteByRowID("customers", "7"));
         return 1;
       }},
  };
  // After each refused path all three customers remain. For the match-everything DeleteWhere, this
  // shows that the unreferenced rows 1 and 2 were not removed either.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(errorOf(c.remove()), kBobReferenced);
    EXPECT_EQ(ids("customers"), (std::vector<std::string>{"1", "2", "7"}));
  }
  // Unreferenced rows go; once the child is gone, so does the parent.
  EXPECT_EQ(errorOf(db_->Delete("customers", makeRow({{"id", 1}}))), "ok");
  // Order 10 was the only reference to customer 7, so once it is deleted the match-everything
  // delete below succeeds.
  EXPECT_EQ(errorOf(db_->Delete("orders", makeRow({{"id", 10}}))), "ok");
  EXPECT_EQ(errorOf(db_->DeleteWhere("customers", [](const Row&) { return true; })), "ok");
  EXPECT_TRUE(ids("customers").empty());
}

// The cases share state and run in order. Accepted updates stay applied, so the checks at the end
// see note "second" and name "Robert", while each refused update leaves its row unchanged.
TEST_F(ConstraintHookTest, UpdatesOfParentsAndChildren) {
  struct Case {
    const char* what;
    std::function<Result<int64_t>()> change;
    std::string want;
  };
  // Each Row holds column-to-new-value pairs for Update. They are built here, outside the cases,
  // so the [&] lambdas capture objects that outlive the loop.
  auto set = [](Row row) { return row; };
  Row noteSet = set(makeRow({{"note", "second"}}));
  Row lostParent = set(makeRow({{"customer_id", 99}}));
  Row nameSet = set(makeRow({{"name", "Robert"}}));
  Row emailSet = set(makeRow({{"email", "rob@x"}}));
  Row longNote = set(makeRow({{"note", "far too long a note"}}));
  // Changing bob's email away from bob@x would strand order 10, and this is reported like a
  // restricted delete. The predicate case tries to give all three customers rob@x and reports that
  // same foreign-key error. "far too long a note" has 19 characters, which fails length(note) <
  // 10.
  const Case cases[] = {
      {"a child's other column", [&] { return db_->Update("orders", makeRow({{"id", 10}}), noteSet); }, "ok"},
      {"a child's key to a missing parent",
       [&] { return db_->Update("orders", makeRow({{"id", 10}}), lostParent); },
       "FOREIGN KEY constraint failed on orders: customer_id=99 has no matching customers(id)"},
      {"a parent's unreferenced column", [&] { return db_->Update("customers", makeRow({{"id", 7}}), nameSet); },
       "ok"},
      {"a parent's referenced unique column",
       [&] { return db_->Update("customers", makeRow({{"id", 7}}), emailSet); },
       "FOREIGN KEY constraint failed: rows in orders still reference customers(email)=email=bob@x (ON DELETE "
       "RESTRICT)"},
      {"every parent by predicate",
       [&] { return db_->UpdateWhere("customers", [](const Row&) { return true; }, emailSet); },
       "FOREIGN KEY constraint failed: rows in orders still reference customers(email)=email=bob@x (ON DELETE "
       "RESTRICT)"},
      {"a child against its CHECK", [&] { return db_->UpdateWhere("orders", [](const Row&) { return true; }, longNote); },
       "CHECK constraint failed on orders: note_short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(errorOf(c.change()), c.want);
  }
  // customer_id is still 7 because the change to 99 was refused. The note is "second" from the
  // first case, 6 characters and inside the CHECK.
  auto order = db_->GetRow("orders", "10");
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(defaultText(*order->get("customer_id")), "7");
  EXPECT_EQ(defaultText(*order->get("note")), "second");
  // Both email changes were refused, but the name change on the same row went through.
  auto bob = db_->GetRow("customers", "7");
  ASSERT_TRUE(bob.has_value());
  EXPECT_EQ(defaultText(*bob->get("email")), "bob@x");
  EXPECT_EQ(defaultText(*bob->get("name")), "Robert");
}

// The editor's save is a row write like any other.
TEST_F(ConstraintHookTest, SaveRowIsChecked) {
  // This row 11 names customer 5, which does not exist, so the customer_id foreign key refuses the
  // save.
  Status saved = db_->SaveRow("orders", "", {{"id", "11"}, {"customer_id", "5"}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "FOREIGN KEY constraint failed on orders: customer_id=5 has no matching customers(id)");
  // Saving row 7 with id 8 moves a referenced parent's key, and it is refused exactly as deleting
  // customer 7 is. No customer 8 appears afterwards.
  saved = db_->SaveRow("customers", "7", {{"id", "8"}, {"email", "bob@x"}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), kBobReferenced);
  EXPECT_EQ(ids("customers"), (std::vector<std::string>{"1", "2", "7"}));
}

// A look-up that has no index to go through fails the write: a child column's value is never
// taken as unchecked. A write that does not change the key needs no look-up.
TEST_F(ConstraintHookTest, ALostIndexFailsTheChecksThatNeedIt) {
  // Without the unique index on customers.email, the email foreign key has no way to look up
  // parents. A note-only update leaves both key columns unchanged, so it needs no look-up and
  // succeeds. Setting email to ann@x needs the look-up, so it fails even though ann@x exists.
  mustRun("DROP INDEX idx_customers_email");
  Row noteSet = makeRow({{"note", "again"}});
  EXPECT_EQ(errorOf(db_->Update("orders", makeRow({{"id", 10}}), noteSet)), "ok");
  Row emailSet = makeRow({{"email", "ann@x"}});
  EXPECT_EQ(errorOf(db_->Update("orders", makeRow({{"id", 10}}), emailSet)),
            "no single-column index on customers.email (required by a foreign-key constraint — recreate it with "
            "CREATE INDEX)");

  // Deleting customer 7 must find child rows by orders.customer_id. With that index gone the check
  // fails, and the message names the foreign key that needed the index.
  mustRun("DROP INDEX idx_orders_customer_id");
  EXPECT_EQ(errorOf(db_->Delete("customers", makeRow({{"id", 7}}))),
            "FK orders(customer_id) -> customers(id): no single-column index on orders.customer_id (required by a "
            "foreign-key constraint — recreate it with CREATE INDEX)");
}

// Keys of two columns, and a child key that is the child's own row key (no index of its own).
TEST_F(ConstraintHookTest, CompositeKeysAndKeyColumnsAsChildren) {
  // parts has a two-column key; stock refers to the pair; profiles' foreign-key column is its own
  // primary key.
  mustRun("CREATE TABLE parts (maker TEXT, code INT, PRIMARY KEY (maker, code))");
  mustRun("CREATE TABLE stock (id INT PRIMARY KEY, maker TEXT, code INT, "
          "FOREIGN KEY (maker, code) REFERENCES parts (maker, code))");
  mustRun("CREATE TABLE profiles (id INT PRIMARY KEY REFERENCES customers, bio TEXT)");
  mustRun("INSERT INTO parts (maker, code) VALUES ('acme', 1), ('acme', 2)");
  mustRun("INSERT INTO stock (id, maker, code) VALUES (1, 'acme', 1)");
  mustRun("INSERT INTO profiles (id, bio) VALUES (2, 'hi')");

  // Part (acme, 1) is held by stock row 1, while (acme, 2) is not and can go. Moving stock row 1
  // to code 2 then needs (acme, 2), which was just deleted. The unchanged maker is still part of
  // the key that is looked up and shown.
  EXPECT_EQ(errorOf(db_->Delete("parts", makeRow({{"maker", "acme"}, {"code", 1}}))),
            "FOREIGN KEY constraint failed: rows in stock still reference parts(maker, code)=maker=acme, code=1 (ON "
            "DELETE RESTRICT)");
  EXPECT_EQ(errorOf(db_->Delete("parts", makeRow({{"maker", "acme"}, {"code", 2}}))), "ok");
  Row moved = makeRow({{"code", 2}});
  EXPECT_EQ(errorOf(db_->Update("stock", makeRow({{"id", 1}}), moved)),
            "FOREIGN KEY constraint failed on stock: maker=acme, code=2 has no matching parts(maker, code)");
  // Customer 2 is held through profiles.id, which is found even though profiles has no index.
  EXPECT_EQ(errorOf(db_->Delete("customers", makeRow({{"id", 2}}))),
            "FOREIGN KEY constraint failed: rows in profiles still reference customers(id)=id=2 (ON DELETE RESTRICT)");
  // The child pair got an index; the child key column is found by the row key.
  EXPECT_TRUE(db_->ListIndexes("profiles").empty());
  // stock's one index is non-unique, over (maker, code). indexRegistryKey joins its columns with a
  // double underscore.
  std::vector<IndexMeta> stockIndexes = db_->ListIndexes("stock");
  ASSERT_EQ(stockIndexes.size(), 1u);
  EXPECT_EQ(indexRegistryKey(stockIndexes[0]), "maker__code");
  EXPECT_FALSE(stockIndexes[0].Unique);
}

// Stored numbers read back as floats (1000000 as 1e+06), and a FLOAT key holds floats where its
// children may hold integers: every look-up still finds the row the key was stored under.
TEST_F(ConstraintHookTest, NumbersFindTheirRowsWhateverFormTheyReadBackIn) {
  // Both big columns hold seven-digit integers. fparent's key is FLOAT while fchild's column is
  // INT, so a child value may be stored in a different numeric form from its parent key.
  mustRun("CREATE TABLE big (id INTEGER PRIMARY KEY, code INT UNIQUE)");
  mustRun("CREATE TABLE refs (id INT PRIMARY KEY, big_id INT REFERENCES big, code INT REFERENCES big (code))");
  mustRun("CREATE TABLE fparent (k FLOAT PRIMARY KEY)");
  mustRun("CREATE TABLE fchild (id INT PRIMARY KEY, k INT REFERENCES fparent)");
  mustRun("INSERT INTO big (id, code) VALUES (1000000, 2000000), (3000000, 4000000)");
  mustRun("INSERT INTO refs (id, big_id, code) VALUES (1, 1000000, 4000000)");
  mustRun("INSERT INTO fparent (k) VALUES (1000000)");
  mustRun("INSERT INTO fchild (id, k) VALUES (1, 1000000)");

  // The refused delete removes nothing, so row 3000000 is still there for the update below.
  EXPECT_EQ(errorOf(db_->DeleteWhere("big", [](const Row&) { return true; })),
            "FOREIGN KEY constraint failed: rows in refs still reference big(id)=id=1000000 (ON DELETE RESTRICT)");
  Row codeSet = makeRow({{"code", 5}});
  // refs row 1 holds code 4000000, so changing row 3000000's code to 5 is refused. The message
  // shows the value in integer form.
  EXPECT_EQ(errorOf(db_->Update("big", makeRow({{"id", 3000000}}), codeSet)),
            "FOREIGN KEY constraint failed: rows in refs still reference big(code)=code=4000000 (ON DELETE RESTRICT)");
  // fchild stores the integer 1000000 against fparent's float key 1000000, and the reverse look-up
  // still finds the match.
  EXPECT_EQ(errorOf(db_->DeleteWhere("fparent", [](const Row&) { return true; })),
            "FOREIGN KEY constraint failed: rows in fchild still reference fparent(k)=k=1000000 (ON DELETE RESTRICT)");
}

// fkKeyDesc joins column=value pairs with ", ". fkValuesUnchanged compares only the listed
// columns. 1 and 1.0 count as equal, and n, null before and absent from the new row, counts as
// unchanged. A text value "<nil>" in place of a null counts as a change.
TEST(ConstraintHookHelpers, KeyDescriptionAndUnchangedValues) {
  EXPECT_EQ(fkKeyDesc({"customer_id"}, {Value(7)}), "customer_id=7");
  EXPECT_EQ(fkKeyDesc({"a", "b"}, {Value(1), Value("x")}), "a=1, b=x");
  Row before = makeRow({{"a", 1}, {"b", "x"}, {"n", nullptr}});
  EXPECT_TRUE(fkValuesUnchanged(before, makeRow({{"a", 1.0}, {"b", "x"}}), {"a", "b", "n"}));
  EXPECT_FALSE(fkValuesUnchanged(before, makeRow({{"a", 2}, {"b", "x"}}), {"a", "b"}));
  EXPECT_FALSE(fkValuesUnchanged(before, makeRow({{"n", "<nil>"}}), {"n"}));
}

}  // namespace
}  // namespace korvex
