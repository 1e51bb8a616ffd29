// CREATE VIEW and DROP VIEW through the dispatcher and through the entries that take the name and
// the body as separate values, and the list of stored views.
#include "sql/stmt/view_ddl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/stmt/view_store.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

class ViewDdlTest : public sqltest::SqlDbTest {
 protected:
  ViewDdlTest() : SqlDbTest("views.kvx") {
    mustRun("CREATE TABLE t (id INT PRIMARY KEY, label TEXT)");
    mustRun("INSERT INTO t (id, label) VALUES (1, 'a')");
  }

  std::string answer(std::string_view sql) { return mustRun(sql).toJson().value_or("<unwritable>"); }

  // "name: body columns" per stored view, in list order.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    Result<std::vector<ViewDef>> views = listViews(*db_);
    EXPECT_TRUE(views.has_value());
    for (const ViewDef& v : views.value_or(std::vector<ViewDef>{})) {
      out.push_back(v.name + ": " + v.body + " " + (v.columns ? encodeViewColumns(*v.columns) : "null"));
    }
    return out;
  }
};

TEST_F(ViewDdlTest, AnswersAndStoredRows) {
  EXPECT_TRUE(stored().empty());  // no __views__ table yet
  EXPECT_EQ(answer("CREATE VIEW Labels AS SELECT id, label AS l FROM t;"),
            R"({"columns":["id","l"],"created":"Labels","type":"exec","view":true})");
  EXPECT_EQ(answer("CREATE OR REPLACE VIEW labels AS SELECT label FROM t"),
            R"({"columns":["label"],"created":"labels","type":"exec","view":true})");
  EXPECT_EQ(answer("DROP VIEW LABELS"), R"({"dropped":"labels","type":"exec","view":true})");
  EXPECT_EQ(answer("DROP VIEW IF EXISTS Gone"), R"({"dropped":"Gone","type":"exec","view":true})");
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(db_->getTable(kViewsTable) != nullptr);
}

TEST_F(ViewDdlTest, ListKeepsCreationOrderAndReplacesInPlace) {
  std::vector<std::string> want;
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "v" + std::to_string(i);
    mustRun("CREATE VIEW " + name + " AS SELECT " + std::to_string(i) + " AS n");
    want.push_back(name + ": SELECT " + std::to_string(i) + " AS n [\"n\"]");
  }
  EXPECT_EQ(stored(), want);  // 10, 11 and 12 after 9, though their keys sort before it
  mustRun("CREATE OR REPLACE VIEW V2 AS SELECT 'two' AS word");
  want[1] = "V2: SELECT 'two' AS word [\"word\"]";
  EXPECT_EQ(stored(), want);

  // A replacement that fails keeps the view whole.
  EXPECT_EQ(runError("CREATE OR REPLACE VIEW v2 AS SELECT nope FROM missing"),
            "CREATE VIEW v2: the body doesn't execute: table does not exist");
  EXPECT_EQ(stored(), want);
}

// The HTTP endpoints pass the name and the body as they came: nothing in either may reach SQL
// as anything but a name and one SELECT.
TEST_F(ViewDdlTest, SeparateValuesStayWhatTheyAre) {
  struct Case {
    const char* name;
    const char* body;
    const char* error;  // empty: created
  };
  const Case cases[] = {
      {"plain", "  SELECT id FROM t -- note\n ;", ""},
      {"quoted", "SELECT ';' AS semi, '--' AS dashes", ""},
      {"two", "SELECT 1; DROP TABLE t", "CREATE VIEW two: the body must be one complete SELECT"},
      {"escape", "SELECT 1) AS x JOIN t ON (1 = 1", "CREATE VIEW escape: the body must be one complete SELECT"},
      {"open", "SELECT 1 /* never closed", "CREATE VIEW open: unterminated /* comment in the body"},
      {"del", "DELETE FROM t", "CREATE VIEW del: the body must be a SELECT (or WITH ... SELECT)"},
      {"__x", "SELECT 1", "CREATE VIEW __x: this name prefix is reserved (system tables / catalog emulation)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<StatementResult> got = createView(*db_, CreateViewRequest{c.name, c.body, false});
    if (*c.error == '\0') {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  EXPECT_EQ(stored(), (std::vector<std::string>{"plain: SELECT id FROM t [\"id\"]",
                                                "quoted: SELECT ';' AS semi, '--' AS dashes [\"semi\",\"dashes\"]"}));
  EXPECT_EQ(db_->TableRowCount("t"), 1);

  struct NameCase {
    const char* text;
    const char* want;  // the bare name, or the error
    bool ok;
  };
  const NameCase names[] = {
      {" public.Sales ", "Sales", true},
      {"v_1", "v_1", true},
      {"", "DROP VIEW: view name expected", false},
      {"v; DROP TABLE t", "DROP VIEW: \"v; DROP TABLE t\" is not a view name (letters, digits and _, optionally after a schema and a dot)", false},
      {"a.b.c", "DROP VIEW: \"a.b.c\" is not a view name (letters, digits and _, optionally after a schema and a dot)", false},
      {"s.", "DROP VIEW: \"s.\" is not a view name (letters, digits and _, optionally after a schema and a dot)", false},
  };
  for (const NameCase& c : names) {
    Result<std::string> got = plainViewName(c.text, "DROP VIEW");
    EXPECT_EQ(got ? *got : got.error().message(), c.want);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
  }
}

// Defining a view whose body draws from a sequence takes no value: the body is not run, and the
// columns stay unknown.
TEST_F(ViewDdlTest, SequenceDrawingBodiesAreNotProbed) {
  mustRun("CREATE SEQUENCE s");
  mustRun("CREATE VIEW ids AS SELECT nextval('s') AS id");
  mustRun("CREATE VIEW more_ids AS SELECT * FROM ids");
  EXPECT_EQ(stored(), (std::vector<std::string>{"ids: SELECT nextval('s') AS id null",
                                                "more_ids: SELECT * FROM ids null"}));
  EXPECT_EQ(db_->NextVal("s").value_or(-1), 1);
}

}  // namespace
}  // namespace korvex
