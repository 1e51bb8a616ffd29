// CREATE, ALTER and DROP SEQUENCE: the answers they give and how the options are read. What the
// sequences then count is covered by tests/sql/scripts/sequences.sql.
#include "sql/stmt/sequence_ddl.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sql_test_db.h"

namespace korvex {
namespace {

class SequenceDdlTest : public sqltest::SqlDbTest {
 protected:
  SequenceDdlTest() : SqlDbTest("sequences.kvx") {}

  // Serialises the result to JSON for exact comparison, falling back to "<unwritable>" so a failed
  // write shows up as a mismatch.
  std::string answer(std::string_view sql) { return mustRun(sql).toJson().value_or("<unwritable>"); }
};

TEST_F(SequenceDdlTest, Answers) {
  struct Case {
    const char* sql;
    const char* json;
  };
  // Names are echoed as written (Orders_Seq, ORDERS_SEQ) but looked up without regard to case, so
  // IF NOT EXISTS orders_seq finds Orders_Seq. Quotes and a trailing semicolon are stripped. OWNED
  // BY is accepted with a notice.
  const Case cases[] = {
      {"CREATE SEQUENCE Orders_Seq START WITH 3", R"({"affected":0,"created":"Orders_Seq","type":"exec"})"},
      {"CREATE SEQUENCE IF NOT EXISTS orders_seq", R"({"affected":0,"notice":"sequence already exists","type":"exec"})"},
      {"CREATE SEQUENCE \"q\";", R"({"affected":0,"created":"q","type":"exec"})"},
      {"ALTER SEQUENCE orders_seq RESTART WITH 9", R"({"affected":0,"type":"exec"})"},
      {"ALTER SEQUENCE orders_seq OWNED BY t.id", R"({"affected":0,"notice":"alter sequence ignored","type":"exec"})"},
      {"DROP SEQUENCE ORDERS_SEQ;", R"({"affected":0,"dropped":"ORDERS_SEQ","type":"exec"})"},
      {"DROP SEQUENCE IF EXISTS orders_seq", R"({"affected":0,"dropped":"orders_seq","type":"exec"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.sql), c.json) << c.sql;
}

// Close and reopen replace db_ to show the RESTART WITH value was written to disk. The plain
// RESTART then returns to 40 rather than the original 5, and the increment of 2 is kept, so the
// next value is 42.
TEST_F(SequenceDdlTest, RestartWithNewStartPersists) {
  mustRun("CREATE SEQUENCE s START WITH 5 INCREMENT BY 2");
  mustRun("ALTER SEQUENCE s RESTART WITH 40");
  ASSERT_TRUE(db_->Close().has_value());
  db_ = Database::OpenDatabase(dir_.file("sequences.kvx")).value();
  EXPECT_EQ(db_->NextVal("s").value_or(-1), 40);
  mustRun("ALTER SEQUENCE s RESTART");
  EXPECT_EQ(db_->NextVal("s").value_or(-1), 40);
  EXPECT_EQ(db_->NextVal("s").value_or(-1), 42);
}

// seqClauseValue finds the keyword anywhere, in any case, skips WITH and BY words and reads the
// integer. Absence, a non-number, a missing number or an int64 overflow all give the fallback, 1
// here.
TEST(SeqClauseValueTest, ReadsTheNumberAfterTheKeyword) {
  struct Case {
    const char* clauses;
    const char* keyword;
    int64_t want;
  };
  const Case cases[] = {
      {"START WITH 100", "START", 100},
      {"start 100", "START", 100},
      {"INCREMENT BY -1", "INCREMENT", -1},
      {"increment by by 7;", "INCREMENT", 7},
      {"START WITH x", "START", 1},
      {"START WITH", "START", 1},
      {"INCREMENT BY 2", "START", 1},
      {"START WITH 9223372036854775808", "START", 1},  // beyond the integer range
      {"RESTARTED 4", "START", 4},                       // a plain substring test
  };
  for (const Case& c : cases) EXPECT_EQ(seqClauseValue(c.clauses, c.keyword, 1), c.want) << c.clauses;
}

}  // namespace
}  // namespace korvex
