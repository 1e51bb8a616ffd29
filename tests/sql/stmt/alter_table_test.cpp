// ALTER TABLE through the dispatcher against a real database: the result of every action, the
// schema it leaves, its refusals (which change nothing), and the indexes around renamed and
// dropped columns.
#include "sql/stmt/alter_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/database.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

// Each test opens alter.kvx, and SetUp recreates items with id as primary key, qty and email, so
// every test starts from those three columns.
class AlterTableTest : public sqltest::SqlDbTest {
 protected:
  AlterTableTest() : SqlDbTest("alter.kvx") {}

  void SetUp() override { mustRun("CREATE TABLE items (id INT PRIMARY KEY, qty INT, email TEXT)"); }

  // "name(columns)[ unique]" per index, sorted.
  std::vector<std::string> describeIndexes(std::string_view table) {
    // One entry per index: its name, its registry key in parentheses and " unique" when flagged.
    // Sorting makes the comparison independent of ListIndexes order.
    std::vector<std::string> out;
    for (const IndexMeta& m : db_->ListIndexes(table)) {
      out.push_back(m.Name + "(" + indexRegistryKey(m) + ")" + (m.Unique ? " unique" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A statement, the result key to read and the text expected under that key.
struct AlterCase {
  std::string sql;
  std::string key;
  std::string value;
};

TEST_F(AlterTableTest, EveryActionAnswersItsKey) {
  // The cases run in order against one table, so each depends on those before it. The UNIQUE
  // constraint is added twice with the same answer. qty is renamed to Quantity and back through
  // the lowercase "quantity". The last case renames the table to goods. ONLY and the public.
  // qualifier are skipped, but the answer keeps "Items" as written.
  const AlterCase cases[] = {
      {"ALTER TABLE ONLY public.Items ADD COLUMN Note VARCHAR(40) NOT NULL", "altered", "Items"},
      {"ALTER TABLE items ADD COLUMN price NUMERIC(10,2)", "altered", "items"},
      {"ALTER TABLE items ADD COLUMN flag BIT", "altered", "items"},
      {"ALTER TABLE items ADD COLUMN t TIMESTAMP", "altered", "items"},
      // Actions are whole words: these are columns, not constraints.
      {"ALTER TABLE items ADD checksum INT", "altered", "items"},
      {"ALTER TABLE items ADD unique_code TEXT", "altered", "items"},
      {"ALTER TABLE items ADD check_date DATE", "altered", "items"},
      {"ALTER TABLE items ADD primary_key_hint TEXT DEFAULT 'x'", "altered", "items"},
      {"ALTER TABLE items ADD CONSTRAINT uq_email UNIQUE (Email)", "constraint", "unique"},
      {"ALTER TABLE items ADD CONSTRAINT uq_email UNIQUE (Email)", "constraint", "unique"},
      {"ALTER TABLE items ADD PRIMARY KEY (id)", "notice", "constraint accepted (not enforced)"},
      {"ALTER TABLE items ADD CONSTRAINT fk FOREIGN KEY (qty) REFERENCES p(id)", "notice",
       "constraint accepted (not enforced)"},
      {"ALTER TABLE items ADD CHECK (qty > 0)", "notice", "constraint accepted (not enforced)"},
      {"ALTER TABLE items ADD CONSTRAINT ex EXCLUDE USING gist (qty WITH =)", "notice",
       "constraint accepted (not enforced)"},
      {"ALTER TABLE items ALTER COLUMN qty TYPE BIGINT", "notice", "alter column ignored"},
      {"ALTER TABLE items ALTER COLUMN qty SET NOT NULL", "notice", "alter column ignored"},
      {"ALTER TABLE items ALTER COLUMN qty SET DEFAULT 0", "altered", "items"},
      {"ALTER TABLE items ALTER COLUMN email SET DEFAULT 'a@b'", "altered", "items"},
      {"ALTER TABLE items ALTER qty DROP DEFAULT", "altered", "items"},
      {"ALTER TABLE items SET SCHEMA archive", "notice", "directive ignored"},
      {"ALTER TABLE items OWNER TO admin", "notice", "directive ignored"},
      {"ALTER TABLE items ENABLE TRIGGER ALL", "notice", "directive ignored"},
      {"ALTER TABLE items DISABLE TRIGGER ALL", "notice", "directive ignored"},
      {"ALTER TABLE items VALIDATE CONSTRAINT fk", "notice", "directive ignored"},
      {"ALTER TABLE items RENAME qty TO Quantity", "renamed_column", "Quantity"},
      {"ALTER TABLE items RENAME COLUMN quantity TO qty", "renamed_column", "qty"},
      {"ALTER TABLE items DROP COLUMN t", "altered", "items"},
      {"ALTER TABLE items DROP check_date CASCADE", "altered", "items"},
      {"ALTER TABLE items RENAME TO \"Goods\"", "renamed_to", "Goods"},
  };
  for (const AlterCase& c : cases) {
    StatementResult r = mustRun(c.sql);
    EXPECT_EQ(r.text("type"), "exec") << c.sql;
    EXPECT_EQ(r.affected(), 0) << c.sql;
    // Every action answers as an exec with zero rows affected, plus its own key.
    EXPECT_EQ(r.text(c.key), c.value) << c.sql;
  }
  // Trace of the final schema: VARCHAR became TEXT with NOT NULL (allowed because the table is
  // empty), NUMERIC became FLOAT and BIT became BOOL. t and check_date are gone. email keeps its
  // 'a@b' default, while qty's default was dropped again.
  EXPECT_EQ(describeColumns("goods"),
            (std::vector<std::string>{"id INT P", "qty INT ", "email TEXT D<a@b>", "note TEXT N", "price FLOAT ",
                                      "flag BOOL ", "checksum INT ", "unique_code TEXT ",
                                      "primary_key_hint TEXT D<x>"}));
  // The UNIQUE constraint given twice left one index, which was renamed along with the table.
  EXPECT_EQ(describeIndexes("goods"), (std::vector<std::string>{"idx_goods_email(email) unique"}));
}

TEST_F(AlterTableTest, RefusalsChangeNothing) {
  // The one row gives NOT NULL and sequence defaults existing data to refuse on.
  mustRun("INSERT INTO items (id, qty, email) VALUES (1, 5, 'a@b')");
  const std::pair<std::string, std::string> cases[] = {
      {"ALTER TABLE items", "ALTER TABLE: missing table or action"},
      {"ALTER TABLE items RENAME COLUMN qty quantity", "ALTER TABLE RENAME COLUMN: missing TO"},
      {"ALTER TABLE items ADD x", "ALTER TABLE ADD: name and type required"},
      {"ALTER TABLE items DROP", "ALTER TABLE DROP: column name required"},
      {"ALTER TABLE items ALTER", "ALTER TABLE ALTER COLUMN: column name required"},
      {"ALTER TABLE items INHERIT parent", "ALTER TABLE: unsupported clause \"INHERIT parent\""},
      // Read as a column, these would drop a column named constraint or primary.
      {"ALTER TABLE items DROP CONSTRAINT fk", "ALTER TABLE: unsupported clause \"DROP CONSTRAINT fk\""},
      {"ALTER TABLE items DROP PRIMARY KEY", "ALTER TABLE: unsupported clause \"DROP PRIMARY KEY\""},
      {"ALTER TABLE items DROP COLUMN qty email", "ALTER TABLE: unsupported clause \"DROP qty email\""},
      {"ALTER TABLE items ADD a INT, ADD b INT",
       "ALTER TABLE: several actions in one statement are not supported; send one action per statement"},
      {"ALTER TABLE items DROP COLUMN id", "cannot drop primary key column"},
      {"ALTER TABLE items RENAME id TO key", "cannot rename primary key column"},
      {"ALTER TABLE items DROP COLUMN nope", "column \"nope\" not found"},
      {"ALTER TABLE items ADD COLUMN QTY INT", "column \"qty\" already exists"},
      {"ALTER TABLE items RENAME qty TO email", "column \"email\" already exists"},
      {"ALTER TABLE nope ADD COLUMN a INT", "table does not exist"},
      {"ALTER TABLE items RENAME TO items", "table \"items\" already exists"},
      {"ALTER TABLE items ADD COLUMN k INT PRIMARY KEY",
       "ALTER TABLE ADD: column \"k\" cannot become a key of a table that exists"},
      {"ALTER TABLE items ADD COLUMN k INT NOT NULL", "column \"k\" of table items contains null values"},
      {"ALTER TABLE items ADD COLUMN k INT DEFAULT nextval('s')",
       "ALTER TABLE ADD: column \"k\": a sequence default cannot number the rows already in the table"},
      {"ALTER TABLE items ADD COLUMN k INT DEFAULT 'x'", "column \"k\" is INT"},
  };
  // The schema is captured once; after each refusal it must match, so no refused statement changes
  // a column.
  const std::vector<std::string> before = describeColumns("items");
  for (const auto& [sql, message] : cases) {
    std::string got = runError(sql);
    // Messages are matched as substrings of the error. The DROP COLUMN case shows the clause
    // quoted with COLUMN already removed.
    EXPECT_NE(got.find(message), std::string::npos) << sql << ": " << got;
    EXPECT_EQ(describeColumns("items"), before) << sql;
  }
}

TEST_F(AlterTableTest, TableWordRequired) {
  // The dispatcher routes only ALTER TABLE here; the executor still checks its own input.
  for (std::string_view sql : {"ALTER items ADD a INT", "ALTER TABLEx ADD a INT", "ALTER", ""}) {
    // Calls the executor directly, past the dispatcher; even the empty text gets the same error.
    Result<StatementResult> r = execAlterTable(*db_, sql);
    ASSERT_FALSE(r.has_value()) << sql;
    EXPECT_EQ(r.error().message(), "ALTER: expected TABLE") << sql;
  }
}

TEST_F(AlterTableTest, IfExistsFormsAnswerWithNotices) {
  const AlterCase cases[] = {
      {"ALTER TABLE IF EXISTS nope ADD COLUMN a INT", "notice", "table did not exist"},
      {"ALTER TABLE IF EXISTS ONLY items ADD COLUMN IF NOT EXISTS qty INT", "notice", "column already existed"},
      {"ALTER TABLE items DROP COLUMN IF EXISTS nope", "notice", "column did not exist"},
      {"ALTER TABLE items ADD COLUMN IF NOT EXISTS extra INT", "altered", "items"},
      {"ALTER TABLE items DROP COLUMN IF EXISTS extra", "altered", "items"},
  };
  // Each IF EXISTS or IF NOT EXISTS form answers with a notice where the plain form would fail.
  // The extra column is added and then dropped, so the schema ends as it began.
  for (const AlterCase& c : cases) EXPECT_EQ(mustRun(c.sql).text(c.key), c.value) << c.sql;
  // IF EXISTS on the column does not cover a missing table: that is still an error.
  EXPECT_EQ(runError("ALTER TABLE nope DROP COLUMN IF EXISTS a"), "table does not exist");
  EXPECT_EQ(describeColumns("items"), (std::vector<std::string>{"id INT P", "qty INT ", "email TEXT "}));
}

TEST_F(AlterTableTest, ColumnClausesBuildWhatTheySay) {
  StatementResult r = mustRun("ALTER TABLE items ADD COLUMN code TEXT UNIQUE");
  EXPECT_EQ(r.text("altered"), "items");
  // A column-level UNIQUE builds a unique index and adds no notice, unlike REFERENCES below.
  EXPECT_EQ(r.find("notice"), nullptr);
  r = mustRun("ALTER TABLE items ADD COLUMN owner INT REFERENCES users(id)");
  EXPECT_EQ(r.text("altered"), "items");
  EXPECT_EQ(r.text("notice"), "constraint accepted (not enforced)");
  r = mustRun("ALTER TABLE items ADD INDEX by_qty (qty)");
  EXPECT_EQ(r.text("altered"), "items");
  // ADD INDEX builds an index that is not unique; code's index comes from its UNIQUE clause.
  EXPECT_EQ(describeIndexes("items"),
            (std::vector<std::string>{"idx_items_code(code) unique", "idx_items_qty(qty)"}));
  // A default that is only text in quotes stays text, not a clause.
  mustRun("ALTER TABLE items ADD COLUMN label TEXT DEFAULT 'NOT NULL PRIMARY KEY'");
  // The quoted words are kept as the default value and add no constraint to the column.
  EXPECT_EQ(describeColumns("items").back(), "label TEXT D<NOT NULL PRIMARY KEY>");
}

TEST_F(AlterTableTest, IndexesFollowRenamedAndDroppedColumns) {
  mustRun("CREATE INDEX ON items (qty)");
  mustRun("CREATE INDEX ON items (qty, email)");
  mustRun("ALTER TABLE items RENAME COLUMN qty TO amount");
  // A compound index key joins its columns with "__". A rename updates both the key and the index
  // name.
  EXPECT_EQ(describeIndexes("items"),
            (std::vector<std::string>{"idx_items_amount(amount)", "idx_items_amount__email(amount__email)"}));
  mustRun("ALTER TABLE items DROP COLUMN email");
  // Dropping email removes the whole compound index rather than narrowing it to amount.
  EXPECT_EQ(describeIndexes("items"), (std::vector<std::string>{"idx_items_amount(amount)"}));
  mustRun("ALTER TABLE items DROP COLUMN amount");
  EXPECT_TRUE(describeIndexes("items").empty());
  // A column added under the old name starts without the old column's index.
  mustRun("ALTER TABLE items ADD COLUMN qty INT");
  EXPECT_TRUE(describeIndexes("items").empty());
}

TEST_F(AlterTableTest, UniqueOverDuplicatesIsSkippedWithTheEngineText) {
  // Both rows share qty 5, so no unique index can be built over qty.
  mustRun("INSERT INTO items (id, qty, email) VALUES (1, 5, 'a'), (2, 5, 'b')");
  StatementResult r = mustRun("ALTER TABLE items ADD UNIQUE (qty)");
  EXPECT_EQ(r.find("constraint"), nullptr);
  // The statement still succeeds: there is no constraint key, and the notice carries the engine's
  // violation text.
  EXPECT_EQ(r.text("notice"), "unique constraint skipped: unique constraint violation on (qty)");
  // A plain index over the columns is there already: that does not keep them unique either.
  mustRun("CREATE INDEX ON items (email)");
  // The emails 'a' and 'b' are distinct, yet the constraint is skipped because a plain index over
  // email already exists, and that index is left as it was.
  r = mustRun("ALTER TABLE items ADD CONSTRAINT u UNIQUE (email)");
  EXPECT_EQ(r.find("constraint"), nullptr);
  EXPECT_TRUE(r.text("notice")->starts_with("unique constraint skipped: "));
  EXPECT_EQ(describeIndexes("items"), (std::vector<std::string>{"idx_items_email(email)"}));
}

TEST(AlterTableTypes, MapBaseTypeToKorvex) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"int", "INT"},        {"INT8", "INT"},     {"bigserial", "INT"}, {"MediumInt", "INT"},
      {"numeric", "FLOAT"},  {"DOUBLE", "FLOAT"}, {"fixed", "FLOAT"},   {"real", "FLOAT"},
      {"bit", "BOOL"},       {"Boolean", "BOOL"}, {"varchar", "TEXT"},  {"TIMESTAMPTZ", "TEXT"},
      {"smallserial", "TEXT"}, {"money", "TEXT"}, {"anything", "TEXT"}, {"", "TEXT"},
  };
  // The match ignores case, and any word not listed, the empty one included, maps to TEXT.
  for (const auto& [word, type] : cases) EXPECT_EQ(mapBaseTypeToKorvex(word), type) << word;
}

}  // namespace
}  // namespace korvex
