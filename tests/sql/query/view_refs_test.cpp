// Stored views written into queries as derived tables.
#include "sql/query/view_refs.h"

#include <gtest/gtest.h>

#include <string>

#include "sql/stmt/view_store.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

class ViewRefsTest : public sqltest::SqlDbTest {
 protected:
  ViewRefsTest() : SqlDbTest("view_refs.kvx") {}

  // Stores a view as the executors would, without running its body.
  void store(std::string name, std::string body) {
    ASSERT_TRUE(ensureViewsTable(*db_).has_value());
    ASSERT_TRUE(insertViewRow(*db_, ViewDef{std::move(name), std::move(body), std::nullopt}).has_value());
  }

  std::string expanded(std::string_view sql) {
    Result<std::optional<std::string>> got = substituteViewRefs(*db_, sql);
    if (!got) return "error: " + got.error().message();
    return got->value_or("unchanged");
  }
};

TEST_F(ViewRefsTest, ExpandsReferencesAfterFromAndJoin) {
  EXPECT_EQ(expanded("SELECT * FROM v"), "unchanged");  // no views at all
  store("Recent", "SELECT id FROM orders WHERE day > 10");
  store("top", "SELECT * FROM recent WHERE id < 5");
  struct Case {
    const char* sql;
    const char* want;
  };
  const Case cases[] = {
      {"SELECT * FROM a JOIN RECENT r ON a.id = r.id",
       "SELECT * FROM a JOIN (SELECT id FROM orders WHERE day > 10) AS r ON a.id = r.id"},
      // A view on a view expands over two passes.
      {"SELECT id FROM top", "SELECT id FROM (SELECT * FROM (SELECT id FROM orders WHERE day > 10) AS Recent WHERE id < 5) AS top"},
      {"SELECT * FROM a, recent", "unchanged"},
      {"SELECT 'FROM recent' FROM a", "unchanged"},
      {"SELECT * FROM public.recent", "unchanged"},
      {"SELECT * FROM recently", "unchanged"},
  };
  for (const Case& c : cases) EXPECT_EQ(expanded(c.sql), c.want) << c.sql;
}

// Statements that name only tables never read the view list.
TEST_F(ViewRefsTest, OnlyNamesThatAreNoTablesMayBeViews) {
  mustRun("CREATE TABLE orders (id INT PRIMARY KEY)");
  EXPECT_FALSE(mayReadViews(*db_, "SELECT * FROM nosuch"));  // no views at all
  store("recent", "SELECT id FROM orders");
  EXPECT_FALSE(mayReadViews(*db_, "SELECT * FROM Orders o JOIN orders p ON o.id = p.id WHERE 'FROM recent' <> ''"));
  EXPECT_TRUE(mayReadViews(*db_, "SELECT * FROM orders JOIN recent ON 1 = 1"));
  EXPECT_TRUE(mayReadViews(*db_, "SELECT * FROM nosuch"));
}

TEST_F(ViewRefsTest, NestingBounds) {
  // A chain of nine views expands in nine passes and a tenth that finds nothing more; one view
  // more would need an eleventh.
  store("c1", "SELECT 1 AS n");
  for (int i = 2; i <= 10; ++i) store("c" + std::to_string(i), "SELECT * FROM c" + std::to_string(i - 1));
  EXPECT_TRUE(expanded("SELECT * FROM c9").ends_with("(SELECT 1 AS n) AS c1) AS c2) AS c3) AS c4) AS c5) AS c6) AS c7) AS c8) AS c9"));
  EXPECT_EQ(expanded("SELECT * FROM c10"),
            "error: view expansion exceeded 10 passes — views reference each other in a cycle (recursive views are "
            "not supported)");

  // Each view naming the previous one twice doubles the text every pass.
  store("d0", "SELECT 1 AS n");
  for (int i = 1; i <= 9; ++i) {
    const std::string prev = "d" + std::to_string(i - 1);
    store("d" + std::to_string(i), "SELECT * FROM " + prev + " JOIN " + prev + " ON 1 = 1 JOIN " + prev +
                                       " ON 1 = 1 JOIN " + prev + " ON 1 = 1 JOIN " + prev + " ON 1 = 1");
  }
  EXPECT_EQ(expanded("SELECT * FROM d9"),
            "error: view expansion exceeded 4194304 bytes — views reference each other too often; query the tables "
            "directly or simplify the views");
}

}  // namespace
}  // namespace korvex
