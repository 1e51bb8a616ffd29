// INSERT: literal typing, VALUES and head reading, column defaults, column-less expansion, the
// executor with its head cache, run through the dispatcher against a real database.
#include <gtest/gtest.h>

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/database.h"
#include "engine/row_codec.h"
#include "sql/stmt/dispatch.h"
#include "support/expr_test_support.h"
#include "sql/stmt/insert.h"
#include "sql/stmt/insert_cache.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

// parseInsertLiteral turns the text of one VALUES item into a typed Value. An empty item reads as
// NULL. Any NULL operand of || makes the whole result NULL. An integer one past the int64 maximum,
// 9223372036854775808, falls back to float rather than failing.
TEST(InsertLiteralTest, TypesValueTexts) {
  struct Case {
    const char* text;
    const char* want;  // described value, or "error: " and the start of the message
  };
  // A lone unquoted word such as abc or DEFAULT is kept as text, but a name inside an expression
  // ("a + 1") is refused as a column reference. Backticks are not quote characters here, so `x`
  // keeps them.
  const Case cases[] = {
      {"", "NULL"},
      {" NuLL ", "NULL"},
      {"'it''s'", "text it's"},
      {"\"a\"\"b\"", "text a\"b"},
      {"'a' || 'b'", "text ab"},  // two literals joined, not one literal from first to last quote
      {"'x' || 1 || NULL", "NULL"},
      {"'2024-01-01'::date", "text 2024-01-01"},
      {"''", "text "},
      {"`x`", "text `x`"},
      {"TRUE", "bool true"},
      {"false", "bool false"},
      {"-5", "int -5"},
      {"+7", "int 7"},
      {"5.0", "float 5"},
      {"9223372036854775808", "float 9223372036854776000"},
      {"1e3", "float 1000"},
      {"0x1p-2", "float 0.25"},
      {"-Infinity", "float -Inf"},
      {"1 + 2", "int 3"},
      {"lower('AB') || upper('c')", "text abC"},
      {"DEFAULT", "text DEFAULT"},
      {"abc", "text abc"},
      {"a + 1", "error: VALUES \"a + 1\": column reference \"a\" is not allowed here"},
      {"nosuch(1)", "error: VALUES \"nosuch(1)\": unknown function NOSUCH"},
      {"'a' 'b'", "error: VALUES \"'a' 'b'\": "},
      {"(SELECT 1)", "error: VALUES \"(SELECT 1)\": subqueries are not supported yet"},
      {"1 + (select max(a) from t)", "error: VALUES \"1 + (select max(a) from t)\": subqueries"},
      {"$1", "error: there is no parameter $1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Value> got = parseInsertLiteral(c.text);
    std::string_view want = c.want;
    // "error: " is seven characters, so substr(7) leaves only the expected start of the message.
    // For "'a' 'b'" that start is empty, so the case only checks that some error occurs.
    if (want.starts_with("error: ")) {
      // The streamed describe is evaluated only when the assertion fails, which is exactly when
      // got holds a value, so dereferencing it there is valid.
      ASSERT_FALSE(got.has_value()) << exprtest::describe(*got);
      EXPECT_TRUE(got.error().message().starts_with(want.substr(7))) << got.error().message();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(exprtest::describe(*got), want);
    }
  }
  // Current-time values are computed when the text is read.
  Result<Value> date = parseInsertLiteral("current_date");
  ASSERT_TRUE(date.has_value() && date->isText());
  EXPECT_EQ(date->text().size(), 10u);
  Result<Value> now = parseInsertLiteral("now()");
  ASSERT_TRUE(now.has_value());
  EXPECT_FALSE(now->isNull());
}

// parseInsertValues splits the text after VALUES into tuples of raw item texts. Commas between
// tuples are optional and empty entries are skipped. "()" gives one empty item, and no text gives
// no tuples. Commas and parentheses inside quotes or nested parentheses stay within one item.
TEST(InsertValuesTest, ReadsTuples) {
  struct Case {
    const char* text;
    std::vector<std::vector<std::string>> want;
  };
  const Case cases[] = {
      {"(1),(2)", {{"1"}, {"2"}}},
      {" (1) (2) ", {{"1"}, {"2"}}},
      {"(1),,(2)", {{"1"}, {"2"}}},
      {"()", {{""}}},
      {"( 'a,b)' , (1, 2), \"c\"\"d,\" )", {{"'a,b)'", "(1, 2)", "\"c\"\"d,\""}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto tuples = parseInsertValues(c.text);
    ASSERT_TRUE(tuples.has_value()) << tuples.error().message();
    std::vector<std::vector<std::string>> got;
    // Each InsertTuple is copied into plain strings so the whole result compares with a single
    // EXPECT_EQ.
    for (const InsertTuple& t : *tuples) got.emplace_back(t.begin(), t.end());
    EXPECT_EQ(got, c.want);
  }
  struct Bad {
    const char* text;
    const char* error;
  };
  // Offsets count from the first non-blank character. "  (1) RETURNING id" trims to "(1) RETURNING
  // id", where R sits at 4. In "('a)'" the quoted ")" never closes the tuple.
  const Bad bad[] = {
      {"(1", "unmatched ( in VALUES"},
      {"('a)'", "unmatched ( in VALUES"},
      {"  (1) RETURNING id", "expected '(' in VALUES at offset 4"},
      {"x", "expected '(' in VALUES at offset 0"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    auto tuples = parseInsertValues(b.text);
    ASSERT_FALSE(tuples.has_value());
    EXPECT_EQ(tuples.error().message(), b.error);
  }
}

// parseInsertHead reads the table name and column list. A schema qualifier is dropped and both
// quote styles are removed while case is kept (Qty). The head fails without INTO, without a column
// list, or with an unclosed list.
TEST(InsertHeadTest, ReadsTableAndColumns) {
  auto head = parseInsertHead("INSERT INTO public.orders (id, \"Qty\", `note`) VALUES (1, 2, 3)");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->table, "orders");
  EXPECT_EQ(head->cols, (std::vector<std::string>{"id", "Qty", "note"}));

  // No blank is needed before "(", and the quoted name keeps its inner space.
  head = parseInsertHead("INSERT INTO \"My Table\"(a) VALUES (1)");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->table, "My Table");

  EXPECT_FALSE(parseInsertHead("INSERT t (a) VALUES (1)").has_value());
  EXPECT_FALSE(parseInsertHead("INSERT INTO t").has_value());
  EXPECT_FALSE(parseInsertHead("INSERT INTO t (a, b").has_value());
}

// parseColumnDefault finds the DEFAULT clause of one column definition. Constant expressions are
// evaluated to text, so (1 + 2) gives "3" and lower('X') gives "x". Trailing NOT NULL, UNIQUE,
// COLLATE and ::text are left off. Per-row forms such as now(), CURRENT_TIMESTAMP and nextval(...)
// are kept verbatim, but now() inside a larger expression is refused. DEFAULT counts only as a
// whole word outside quotes. A bare trailing DEFAULT yields no default, and an unclosed quote
// takes the rest of the text.
TEST(InsertHeadTest, ColumnDefaultAndBareName) {
  struct Case {
    const char* def;
    const char* want;  // nullptr: no default; "error: " and the message
  };
  const Case cases[] = {
      {"qty INT DEFAULT 0,", "0"},
      {"name TEXT DEFAULT 'it''s' NOT NULL", "it's"},
      {"name TEXT default abc", "abc"},
      {"n INT DEFAULT (1 + 2)", "3"},
      {"n INT DEFAULT(5) NOT NULL", "5"},
      {"n INT DEFAULT -1", "-1"},
      {"s TEXT DEFAULT lower('X') UNIQUE", "x"},
      {"s TEXT DEFAULT 'a b' || 'c' COLLATE \"C\"", "a bc"},
      {"s TEXT DEFAULT 'x'::text", "x"},
      {"s TEXT DEFAULT NULL", "NULL"},
      {"s TEXT DEFAULT NULL NOT NULL", "NULL"},
      {"t TEXT DEFAULT now()", "now()"},  // evaluated for each row by the engine
      {"t TEXT DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
      {"id INT DEFAULT nextval('t_id_seq'::regclass)", "nextval('t_id_seq'::regclass)"},
      {"t TEXT DEFAULT 'never closed", "never closed"},
      {"d TEXT DEFAULT `x`", "x"},
      {"default_flag BOOL", nullptr},
      {"note TEXT COMMENT 'DEFAULT 5'", nullptr},
      {"x INT DEFAULT", nullptr},
      {"x INT DEFAULT a + 1", "error: DEFAULT a + 1: column reference \"a\" is not allowed here"},
      {"x TEXT DEFAULT now() || 'x'", "error: DEFAULT now() || 'x': NOW is evaluated for each row only"},
      {"x INT DEFAULT (SELECT 1)", "error: DEFAULT (SELECT 1): subqueries are not supported yet"},
      {"x INT DEFAULT nosuch(1)", "error: DEFAULT nosuch(1): unknown function NOSUCH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def);
    Result<std::optional<std::string>> got = parseColumnDefault(c.def);
    if (c.want == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // The streamed **got runs only on failure, that is, when a default was unexpectedly found,
      // and shows it.
      EXPECT_FALSE(got->has_value()) << **got;
    } else if (std::string_view(c.want).starts_with("error: ")) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().message().starts_with(std::string_view(c.want).substr(7))) << got.error().message();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, std::optional<std::string>(c.want));
    }
  }
  // bareTableName trims blanks, drops the schema qualifier and strips the quotes.
  EXPECT_EQ(bareTableName(" public.\"Orders\" "), "Orders");
  EXPECT_EQ(bareTableName("t"), "t");
}

// After 257 distinct keys the size must equal the capacity exactly, and the newest key, t256, must
// have survived whatever was evicted.
TEST(InsertCacheTest, HoldsAtMostItsCapacity) {
  InsertCache cache;
  for (int i = 0; i < 257; ++i) {
    cache.put("INSERT INTO t" + std::to_string(i) + " (a) VALUES", InsertPrefix{"t", {"a"}});
  }
  EXPECT_EQ(cache.size(), kInsertCacheCapacity);
  auto last = cache.get("INSERT INTO t256 (a) VALUES");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->cols, std::vector<std::string>{"a"});
  // Replacing an existing key evicts nothing.
  cache.put("INSERT INTO t256 (a) VALUES", InsertPrefix{"t", {"b"}});
  EXPECT_EQ(cache.size(), kInsertCacheCapacity);
  EXPECT_EQ(cache.get("INSERT INTO t256 (a) VALUES")->cols, std::vector<std::string>{"b"});

  // The cache key is the statement text up to the VALUES keyword, with its case kept. A quoted
  // 'VALUES' never counts as the keyword, so INSERT ... SELECT gets an empty key.
  InsertKey key = extractInsertPrefix("insert into t (a) values ('VALUES')");
  EXPECT_EQ(key.key, "insert into t (a) values");
  EXPECT_TRUE(extractInsertPrefix("INSERT INTO t (a) SELECT 'VALUES'").key.empty());
}

// A real database and the library's dispatcher.
class InsertExecTest : public sqltest::SqlDbTest {
 protected:
  // The fixture opens a real database in the file insert.kvx.
  InsertExecTest() : SqlDbTest("insert.kvx") {}

  // The stored rows of a table in key order, each as "col=value" entries in schema order.
  std::vector<std::string> stored(std::string_view table) {
    // Every scanned entry adds one line: a row that fails to decode adds an empty line rather than
    // nothing, so counts stay honest. A missing table gives an empty list.
    std::vector<std::string> out;
    std::shared_ptr<Table> t = db_->getTable(table);
    if (!t) return out;
    // The table's mutex is held in shared mode for the whole scan, so the tree cannot change under
    // the callback.
    std::shared_lock lock(t->mu);
    auto scanned = t->btree->ScanLarge([&](std::string_view, std::string_view image) {
      auto row = decodeRow(image, t->Schema);
      std::string line;
      if (row) {
        for (const auto& entry : *row) {
          // The engine's hidden row key is left out, so expectations list only declared columns.
          if (entry.name() == kHiddenRowIdColumn) continue;
          if (!line.empty()) line += " ";
          line += entry.name() + "=" + defaultText(entry.value);
        }
      }
      out.push_back(line);
      // Returning true asks the scan to continue to the next entry.
      return true;
    });
    EXPECT_TRUE(scanned.has_value());
    return out;
  }

  // std::get_if yields nullptr both when the key is absent and when the field holds another
  // alternative, so callers test one pointer.
  static const Row* rowField(const StatementResult& r, std::string_view key) {
    const ResultField* f = r.find(key);
    return f ? std::get_if<Row>(f) : nullptr;
  }

};

// The first statement names only name. id comes from AUTO_INCREMENT as 1 and qty from its DEFAULT
// as 7. The next three tuples get ids 2 to 4, so last_row reports the last tuple written.
TEST_F(InsertExecTest, InsertsAndReportsTheLastStoredRow) {
  mustRun("CREATE TABLE items (id INT AUTO_INCREMENT, name TEXT, qty INT DEFAULT 7)");
  StatementResult r = mustRun("INSERT INTO items (name) VALUES ('O''Brien')");
  EXPECT_EQ(r.text("type"), "exec");
  EXPECT_EQ(r.affected(), 1);
  const Row* last = rowField(r, "last_row");
  ASSERT_NE(last, nullptr);
  ASSERT_NE(last->get("id"), nullptr);
  EXPECT_EQ(exprtest::describe(*last->get("id")), "int 1");  // the number the engine assigned
  EXPECT_EQ(exprtest::describe(*last->get("qty")), "int 7");  // the column default, applied by the engine

  // NAME matches column name regardless of case. The quoted "a,b)" reaches storage intact, and
  // NULL is stored and shown as <nil>.
  r = mustRun("INSERT INTO items (NAME, qty) VALUES ('a,b)', 1), ('x', 2), (NULL, 3)");
  EXPECT_EQ(r.affected(), 3);
  last = rowField(r, "last_row");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(exprtest::describe(*last->get("id")), "int 4");
  EXPECT_EQ(stored("items"), (std::vector<std::string>{"id=1 name=O'Brien qty=7", "id=2 name=a,b) qty=1",
                                                       "id=3 name=x qty=2", "id=4 name=<nil> qty=3"}));
}

// The hidden row key is the engine's: the reported row shows the table's own columns only.
TEST_F(InsertExecTest, LastRowLeavesTheHiddenKeyOut) {
  mustRun("CREATE TABLE notes (body TEXT)");
  // notes declares no key and pairs a composite one; both must report non-empty rows without the
  // hidden column.
  mustRun("CREATE TABLE pairs (a INT, b INT, n INT AUTOINCREMENT, PRIMARY KEY (a, b))");
  for (const char* sql : {"INSERT INTO notes (body) VALUES ('x')", "INSERT INTO pairs (a, b) VALUES (1, 1), (1, 2)"}) {
    StatementResult r = mustRun(sql);
    const Row* last = rowField(r, "last_row");
    ASSERT_NE(last, nullptr) << sql;
    EXPECT_FALSE(last->has(kHiddenRowIdColumn)) << sql;
    EXPECT_FALSE(last->empty()) << sql;
  }
}

// A statement of several tuples is written whole or not at all, whichever tuple fails.
TEST_F(InsertExecTest, SeveralTuplesAreAllOrNothing) {
  mustRun("CREATE TABLE nums (a INT PRIMARY KEY, b INT)");
  mustRun("insert into nums (a, b) values (10, 0)");  // a head of its own: the cases' head stays uncached
  struct Case {
    const char* sql;
    const char* errorPrefix;
  };
  // Each case fails on a different tuple, counted from 1: a bad type, a clash with the seeded row
  // 10, a clash inside the statement, and wrong value counts.
  const Case cases[] = {
      {"INSERT INTO nums (a, b) VALUES (1, 1), (2, 2), ('x', 3)", "row 3: column \"a\" is INT"},
      {"INSERT INTO nums (a, b) VALUES (1, 1), (2, 2), (10, 3)", "row 3: duplicate primary key"},
      {"INSERT INTO nums (a, b) VALUES (1, 1), (1, 2)", "row 2: duplicate primary key"},
      {"INSERT INTO nums (a, b) VALUES (1, 2), (3)", "row 2: column/value count mismatch: 2 cols, 1 values"},
      {"INSERT INTO nums (a, b) VALUES (1)", "row 1: column/value count mismatch: 2 cols, 1 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string err = runError(c.sql);
    EXPECT_TRUE(err.starts_with(c.errorPrefix)) << err;
    // Only the seeded row remains after each refusal, so tuples before the failing one were not
    // kept either.
    EXPECT_EQ(stored("nums"), std::vector<std::string>{"a=10 b=0"});
    // A failed statement is not cached, even with a head that was read correctly.
    EXPECT_FALSE(insertCache().get(extractInsertPrefix(c.sql).key).has_value());
  }
}

// The key is absent before the first run and filled after it. The second run, which finds the head
// cached, still inserts its row.
TEST_F(InsertExecTest, HeadIsCachedAfterSuccess) {
  mustRun("CREATE TABLE cached_heads (a INT, b TEXT)");
  const char* sql = "INSERT INTO cached_heads (a, b) VALUES (1, 'x')";
  std::string_view key = extractInsertPrefix(sql).key;
  EXPECT_FALSE(insertCache().get(key).has_value());
  mustRun(sql);
  auto cached = insertCache().get(key);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->table, "cached_heads");
  EXPECT_EQ(cached->cols, (std::vector<std::string>{"a", "b"}));
  StatementResult second = mustRun(sql);
  EXPECT_EQ(second.affected(), 1);
  EXPECT_EQ(stored("cached_heads").size(), 2u);
}

// expandColumnlessInsert puts the schema's column names after the table name, keeping the
// qualifier as written. It declines when a column list is already present or the table is unknown.
// schemaColumns matches the table name without regard to case.
TEST_F(InsertExecTest, ColumnlessInsertListsTheVisibleColumns) {
  mustRun("CREATE TABLE plain (a INT, b TEXT)");
  auto expanded = expandColumnlessInsert(*db_, "INSERT INTO public.plain VALUES (1, 'x')");
  ASSERT_TRUE(expanded.has_value());
  EXPECT_EQ(*expanded, "INSERT INTO public.plain (a, b) VALUES (1, 'x')");
  EXPECT_FALSE(expandColumnlessInsert(*db_, "INSERT INTO plain(a) VALUES (1)").has_value());
  EXPECT_FALSE(expandColumnlessInsert(*db_, "INSERT INTO nope VALUES (1)").has_value());
  EXPECT_EQ(schemaColumns(*db_, "PLAIN"), (std::optional<std::vector<std::string>>{{"a", "b"}}));

  mustRun("INSERT INTO plain VALUES (1, 'x'), (2, 'y')");
  EXPECT_EQ(stored("plain"), (std::vector<std::string>{"a=1 b=x", "a=2 b=y"}));
  // The cache key is the expanded statement's prefix, so it is the rewritten text that gets
  // cached.
  EXPECT_TRUE(insertCache().get("INSERT INTO plain (a, b) VALUES").has_value());

  // The unknown table is met while writing the first tuple, hence the "row 1" prefix.
  EXPECT_EQ(runError("INSERT INTO nope VALUES (1)"), "row 1: table does not exist");
}

// Column names go back into statement text quoted when they could otherwise be misread.
TEST_F(InsertExecTest, ColumnlessInsertQuotesUnusualColumnNames) {
  // A bare name with a comma would split the column list when written back. Expansion
  // double-quotes "price, usd" and leaves note unquoted.
  Column odd;
  odd.Name = "price, usd";
  odd.Type = "INT";
  Column plain;
  plain.Name = "note";
  plain.Type = "TEXT";
  ASSERT_TRUE(db_->CreateTable("odd", {odd, plain}).has_value());
  auto expanded = expandColumnlessInsert(*db_, "INSERT INTO odd VALUES (5, 'n')");
  ASSERT_TRUE(expanded.has_value());
  EXPECT_EQ(*expanded, "INSERT INTO odd (\"price, usd\", note) VALUES (5, 'n')");
  mustRun("INSERT INTO odd VALUES (5, 'n')");
  EXPECT_EQ(stored("odd"), std::vector<std::string>{"price, usd=5 note=n"});
}

// Each malformed statement yields exactly this message. The last case fails on tuple 2 although
// tuple 1 is valid, and the table must stay empty afterwards.
TEST_F(InsertExecTest, MalformedStatementsNameTheirFault) {
  mustRun("CREATE TABLE m (a INT)");
  struct Case {
    const char* sql;
    const char* error;
  };
  const Case cases[] = {
      {"INSERT INTO m (a) SELECT 1", "missing VALUES"},
      {"INSERT m (a) VALUES (1)", "missing INTO"},
      {"INSERT INTO m", "missing columns list"},
      {"INSERT INTO m (a VALUES (1)", "unmatched ( in column list"},
      {"INSERT INTO m (a) VALUES", "VALUES list empty"},
      {"INSERT INTO m (a) VALUES (1) RETURNING a", "expected '(' in VALUES at offset 4"},
      {"INSERT INTO m (a) VALUES (1", "unmatched ( in VALUES"},
      {"INSERT INTO m (a, A) VALUES (1, 2)", "column \"A\" specified more than once"},
      // A value that cannot be read stops the whole statement before any row is written.
      {"INSERT INTO m (a) VALUES (1), (a + 1)", "row 2: VALUES \"a + 1\": column reference \"a\" is not allowed here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(runError(c.sql), c.error);
  }
  EXPECT_TRUE(stored("m").empty());
}

// execInsert is called directly here. Its result carries the written row under "row" rather than
// "last_row".
TEST_F(InsertExecTest, CompleteParserRunsWhatTheQuickPathCannotRead) {
  mustRun("CREATE TABLE full_parse (a INT, b TEXT)");
  auto one = execInsert(*db_, "INSERT INTO full_parse (a, b) VALUES (1, 'x')");
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_EQ(one->affected(), 1);
  ASSERT_NE(rowField(*one, "row"), nullptr);
  EXPECT_EQ(exprtest::describe(*rowField(*one, "row")->get("b")), "text x");

  // The failure at tuple 2 also discards tuple 1, (2, 'y'), as the final stored check shows.
  auto bad = execInsert(*db_, "INSERT INTO full_parse (a, b) VALUES (2, 'y'), ('z', 'w')");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("row 2: ")) << bad.error().message();
  // Too many values is refused like too few, naming both counts.
  EXPECT_EQ(runError("INSERT INTO full_parse (a) VALUES (1, 2)"), "row 1: column/value count mismatch: 1 cols, 2 values");
  EXPECT_EQ(stored("full_parse"), std::vector<std::string>{"a=1 b=x"});
}

}  // namespace
}  // namespace korvex
