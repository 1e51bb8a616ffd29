// CHECK and FOREIGN KEY declarations: what the reader makes of table items and REFERENCES
// clauses, and CREATE TABLE staying all or nothing when the index of a foreign key fails.
#include "sql/stmt/constraint_defs.h"

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "engine/database.h"
#include "sql/stmt/dispatch.h"
#include "support/fault_vfs.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// "check <name>|<expr>" or "fk <name>|<child columns>-><table>(<parent columns>)|<on delete>".
std::string describe(const TableConstraints& out) {
  // Checks are listed first, then foreign keys, joined by "; ". A table with no constraints gives
  // the empty string, which the refusal test relies on.
  std::vector<std::string> parts;
  for (const CheckDef& c : out.checks) parts.push_back("check " + c.Name + "|" + c.Expr);
  for (const FKDef& fk : out.foreignKeys) {
    parts.push_back(fmt::format("fk {}|{}->{}({})|{}", fk.Name, fmt::join(fk.ChildColumns(), ","), fk.RefTable,
                                fmt::join(fk.ParentColumns(), ","), fk.OnDelete));
  }
  return fmt::format("{}", fmt::join(parts, "; "));
}

TEST(ParseTableConstraintTest, ReadsChecksAndForeignKeys) {
  struct Case {
    const char* item;
    const char* want;
  };
  // Unnamed constraints get an empty name. The outer parentheses of a CHECK are stripped and the
  // inside trimmed. Identifiers are unquoted and lowercased, and the schema qualifier dropped. NO
  // ACTION, ON UPDATE RESTRICT, NOT VALID, MATCH and DEFERRABLE clauses are accepted, with the
  // delete rule reported as RESTRICT. REFERENCES without columns gives an empty parent list.
  const Case cases[] = {
      {"CONSTRAINT qty_positive CHECK (qty > 0)", "check qty_positive|qty > 0"},
      {"check ( (a + b) > 0 ) NOT VALID", "check |(a + b) > 0"},
      {"FOREIGN KEY (customer_id) REFERENCES customers", "fk |customer_id->customers()|RESTRICT"},
      {"Foreign Key (\"A\", `b`) References P (X, y) On Delete No Action On Update Restrict",
       "fk |a,b->p(x,y)|RESTRICT"},
      {"CONSTRAINT fk_1 FOREIGN KEY (a) REFERENCES public.p (id) MATCH FULL DEFERRABLE INITIALLY DEFERRED",
       "fk fk_1|a->p(id)|RESTRICT"},
  };
  for (const Case& c : cases) {
    TableConstraints out;
    Result<bool> taken = parseTableConstraint(c.item, out);
    ASSERT_TRUE(taken.has_value()) << c.item << ": " << taken.error().message();
    EXPECT_TRUE(*taken) << c.item;
    EXPECT_EQ(describe(out), c.want) << c.item;
  }
  // Items that are no CHECK or FOREIGN KEY are left to the caller.
  for (const char* item : {"CONSTRAINT pk PRIMARY KEY (a)", "checks INT", "foreign_key INT", "UNIQUE (a)"}) {
    TableConstraints out;
    Result<bool> taken = parseTableConstraint(item, out);
    ASSERT_TRUE(taken.has_value()) << item;
    EXPECT_FALSE(*taken) << item;
  }
}

TEST(ParseTableConstraintTest, Refusals) {
  struct Case {
    const char* item;
    const char* want;
  };
  // A quoted CONSTRAINT name or REFERENCES table is refused, unlike quoted column names. Anything
  // left after the clause, even a bare ON DELETE, is refused by name. Column counts must match one
  // to one.
  const Case cases[] = {
      {"CONSTRAINT \"q\" CHECK (a > 0)", "CONSTRAINT: name expected in \"CONSTRAINT \\\"q\\\" CHECK (a > 0)\""},
      {"CHECK a > 0", "CHECK: expression expected in \"CHECK a > 0\""},
      {"CHECK (a > 0", "CHECK: unbalanced parentheses in \"CHECK (a > 0\""},
      {"FOREIGN KEY a REFERENCES p", "FOREIGN KEY: (column) expected"},
      {"FOREIGN KEY (a REFERENCES p", "FOREIGN KEY: unbalanced parentheses"},
      {"FOREIGN KEY () REFERENCES p", "FOREIGN KEY: at least one column is required"},
      {"FOREIGN KEY (a) p (id)", "REFERENCES expected, got \"p (id)\""},
      {"FOREIGN KEY (a) REFERENCES \"p\"", "REFERENCES: table name expected"},
      {"FOREIGN KEY (a) REFERENCES p (id", "REFERENCES: unbalanced parentheses"},
      {"FOREIGN KEY (a) REFERENCES p ()", "REFERENCES: at least one column is required"},
      {"FOREIGN KEY (a) REFERENCES p (id) ON UPDATE RESTRICT ON DELETE SET NULL",
       "ON DELETE/UPDATE SET NULL is not supported — only RESTRICT / NO ACTION (fail while referenced); delete or "
       "repoint the child rows first"},
      {"FOREIGN KEY (a) REFERENCES p (id) ON DELETE SET DEFAULT ON UPDATE CASCADE",
       "ON DELETE/UPDATE CASCADE is not supported — only RESTRICT / NO ACTION (fail while referenced); delete or "
       "repoint the child rows first"},
      {"FOREIGN KEY (a) REFERENCES p (id) ON DELETE", "REFERENCES: \"ON DELETE\" is not supported"},
      {"FOREIGN KEY (a) REFERENCES p (id) junk", "REFERENCES: \"junk\" is not supported"},
      {"FOREIGN KEY (a, b) REFERENCES p (x) ", "FOREIGN KEY: 2 referencing column(s) but 1 referenced column(s) — they must match 1:1"},
  };
  for (const Case& c : cases) {
    TableConstraints out;
    Result<bool> taken = parseTableConstraint(c.item, out);
    ASSERT_FALSE(taken.has_value()) << c.item;
    EXPECT_EQ(taken.error().message(), c.want) << c.item;
    // A refused item must append nothing to `out`.
    EXPECT_EQ(describe(out), "") << c.item;
  }
}

TEST(SameColumnSetTest, IgnoresOrderAndCase) {
  // The comparison ignores order and case.
  EXPECT_TRUE(sameColumnSet({"a", "B"}, {"b", "A"}));
  EXPECT_FALSE(sameColumnSet({"a", "b"}, {"a"}));
  // Duplicates are not collapsed: {a, a} is not the same set as {a, b}.
  EXPECT_FALSE(sameColumnSet({"a", "a"}, {"a", "b"}));
}

// CREATE TABLE with a foreign key of two columns builds the table and then the key's index. A
// write or sync failing while the index is built leaves no table behind; a statement that
// succeeds leaves the table with its index. (A failure inside the table's own creation is the
// engine's: once its log record is synced, the table stays even when a later page write fails.)
TEST(ForeignKeyIndexTest, CreateTableLeavesNoTableWhenTheIndexFails) {
  testing::TempDir dir;
  std::string path = dir.file("fk.kvx");
  StatementDispatcher dispatcher(builtinStatementExecutors());
  const char* kChild =
      "CREATE TABLE stock (id INT PRIMARY KEY, maker TEXT, code INT, FOREIGN KEY (maker, code) REFERENCES parts "
      "(maker, code))";
  // Opens the database at `path` through the given vfs and creates parts with the two-column key
  // that stock's foreign key refers to.
  auto setup = [&](testing::FaultVfs& vfs) {
    auto db = Database::OpenDatabase(path, vfs).value();
    EXPECT_TRUE(dispatcher.execSQLView(*db, "CREATE TABLE parts (maker TEXT, code INT, PRIMARY KEY (maker, code))",
                                       nullptr));
    return db;
  };
  uint64_t writes = 0;
  uint64_t syncs = 0;
  {
    testing::FaultVfs vfs;
    auto db = setup(vfs);
    // Counting from just before the child statement leaves setup's I/O out of the totals.
    uint64_t writesBefore = vfs.writeCount(), syncsBefore = vfs.syncCount();
    ASSERT_TRUE(dispatcher.execSQLView(*db, kChild, nullptr).has_value());
    writes = vfs.writeCount() - writesBefore;
    syncs = vfs.syncCount() - syncsBefore;
  }
  int indexFailures = 0;
  for (bool failSync : {true, false}) {
    // Each write and each sync of the child statement is made to fail in turn, in a fresh vfs and
    // database.
    uint64_t points = failSync ? syncs : writes;
    for (uint64_t n = 1; n <= points; ++n) {
      std::string where = fmt::format("{} {} of {}", failSync ? "sync" : "write", n, points);
      testing::FaultVfs vfs;
      auto db = setup(vfs);
      if (failSync) {
        vfs.failNthSync(n);
      } else {
        vfs.failNthWrite(n);
      }
      Result<StatementResult> created = dispatcher.execSQLView(*db, kChild, nullptr);
      // Faults are cleared first, so tableNames and ListIndexes read without injected failures.
      vfs.clearFaults();
      std::vector<std::string> tables = db->tableNames();
      bool there = std::find(tables.begin(), tables.end(), "stock") != tables.end();
      // A success must leave stock in place together with the index of its foreign key.
      if (created) {
        EXPECT_TRUE(there) << where;
        EXPECT_EQ(db->ListIndexes("stock").size(), 1u) << where;
      } else if (created.error().message().starts_with("auto-indexing FK columns (maker, code): ")) {
        ++indexFailures;
        EXPECT_FALSE(there) << where;
      }
    }
  }
  // At least one fault must land in the index step; otherwise the all-or-nothing check above would
  // never have run.
  EXPECT_GT(indexFailures, 0);
}

}  // namespace
}  // namespace korvex
