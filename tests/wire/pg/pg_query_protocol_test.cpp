// The query phase of a PostgreSQL connection, message by message over a socket pair: the byte
// layout of one extended-protocol round trip, and the protocol's rules for errors, transactions,
// descriptions, row limits and result formats.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "auth/user_store.h"
#include "engine/database.h"
#include "wire/pg/pg_wire_fixture.h"

namespace korvex::testing {
namespace {

// Every test starts from table t, holding ids 1, 2 and 3 named ann, bob and cy, created through
// the connection itself.
class PgQueryProtocol : public PgWireTest {
 protected:
  void SetUp() override {
    PgWireTest::SetUp();
    const auto setup = converse(pgQuery("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)") +
                                pgQuery("INSERT INTO t (id, name) VALUES (1, 'ann'), (2, 'bob'), (3, 'cy')"));
    // Each of the two simple queries must give CommandComplete and ReadyForQuery, or nothing after
    // this step can be relied on.
    ASSERT_EQ(pgTypes(setup), "CZCZ");
  }

  // Runs a fresh simple query and returns the values of its first DataRow. It returns an empty
  // list when no row comes back, as after an error.
  std::vector<std::string> firstRow(std::string_view sql) {
    for (const auto& m : converse(pgQuery(sql))) {
      if (m.type == 'D') return pgRowValues(m);
    }
    return {};
  }
};

// One RowDescription field: name, a zero table id, a zero column number, type id, type size,
// modifier -1 and format code.
std::string rowDescriptionField(std::string_view name, int32_t type, int16_t size, int16_t format) {
  return pgCString(name) + pgInt32(0) + pgInt16(0) + pgInt32(type) + pgInt16(size) + pgInt32(-1) + pgInt16(format);
}

// One extended round trip gives ParseComplete, BindComplete, the description, the single matching
// row, the tag SELECT 1 and an idle ReadyForQuery. id is described with type 20 and size 8, so the
// description does not follow the parameter's declared type.
TEST_F(PgQueryProtocol, ExtendedRoundTripBytes) {
  const std::string out = exchange(pgParse("", "SELECT id, name FROM t WHERE id = $1", {23}) +
                                   pgBind("", "", {"2"}) + pgDescribe('P', "") + pgExecute("") + pgSync());
  const std::string expected =
      pgMessage('1', "") + pgMessage('2', "") +
      pgMessage('T', pgInt16(2) + rowDescriptionField("id", 20, 8, 0) + rowDescriptionField("name", 25, -1, 0)) +
      pgMessage('D', pgInt16(2) + pgInt32(1) + "2" + pgInt32(3) + "bob") + pgMessage('C', pgCString("SELECT 1")) +
      pgMessage('Z', "I");
  EXPECT_EQ(out, expected);
}

// A single result format of 1 makes every column binary and sets the description's format codes to
// 1. id 3 becomes eight big-endian bytes, while the text column's bytes are sent as they are.
TEST_F(PgQueryProtocol, BinaryResultsFollowTheDescription) {
  const std::string out = exchange(pgParse("", "SELECT id, name FROM t WHERE id = $1") +
                                   pgBind("", "", {"3"}, {}, {1}) + pgDescribe('P', "") + pgExecute("") + pgSync());
  const std::string expected =
      pgMessage('1', "") + pgMessage('2', "") +
      pgMessage('T', pgInt16(2) + rowDescriptionField("id", 20, 8, 1) + rowDescriptionField("name", 25, -1, 1)) +
      pgMessage('D', pgInt16(2) + pgInt32(8) + std::string("\0\0\0\0\0\0\0\3", 8) + pgInt32(2) + "cy") +
      pgMessage('C', pgCString("SELECT 1")) + pgMessage('Z', "I");
  EXPECT_EQ(out, expected);
}

// The first SELECT's results are sent, and the missing table ends the batch with one error and one
// ReadyForQuery. The INSERT after it never runs, which the zero count for id 9 proves.
TEST_F(PgQueryProtocol, SimpleQueryStopsAtTheFirstError) {
  const auto out = converse(pgQuery("SELECT 1; SELECT * FROM missing; INSERT INTO t (id, name) VALUES (9, 'z')"));
  ASSERT_EQ(pgTypes(out), "TDCEZ");
  EXPECT_EQ(pgErrorField(out[3], 'C'), "42000");
  EXPECT_EQ(firstRow("SELECT COUNT(*) FROM t WHERE id = 9"), std::vector<std::string>{"0"});
}

// After the duplicate key, each later statement until COMMIT is refused, and every ReadyForQuery
// reports E. COMMIT closes the block and the status returns to I. The final count of 3 shows the
// insert of id 4 was undone.
TEST_F(PgQueryProtocol, ErrorAbortsTheTransactionUntilItEnds) {
  // The state belongs to the connection's message loop: one conversation.
  const auto out = converse(pgQuery("BEGIN") + pgQuery("INSERT INTO t (id, name) VALUES (4, 'dee')") +
                            pgQuery("INSERT INTO t (id, name) VALUES (1, 'dup')") + pgQuery("SELECT 1") +
                            pgQuery("SELECT name FROM t") + pgQuery("COMMIT") + pgQuery("SELECT COUNT(*) FROM t"));
  ASSERT_EQ(pgTypes(out), "CZCZEZEZEZCZTDCZ");
  EXPECT_EQ(out[1].body, "T");
  EXPECT_EQ(out[5].body, "E");
  // Indices 6 and 8 are the errors for SELECT 1 and SELECT name, the two statements sent after the
  // failure.
  for (size_t i : {6, 8}) {
    EXPECT_EQ(pgErrorField(out[i], 'C'), "25P02");
    EXPECT_EQ(pgErrorField(out[i], 'M'),
              "current transaction is aborted, commands ignored until end of transaction block");
  }
  EXPECT_EQ(out[9].body, "E");
  // COMMIT of an aborted transaction rolls it back and says so.
  EXPECT_EQ(out[10].body, pgCString("ROLLBACK"));
  EXPECT_EQ(out[11].body, "I");
  EXPECT_EQ(pgRowValues(out[13]), std::vector<std::string>{"3"});
}

TEST_F(PgQueryProtocol, TransactionStatusAndStrayCommit) {
  auto out = converse(pgQuery("COMMIT") + pgQuery("BEGIN") + pgQuery("INSERT INTO t (id, name) VALUES (5, 'e')") +
                      pgQuery("ROLLBACK"));
  ASSERT_EQ(pgTypes(out), "CZCZCZCZ");
  EXPECT_EQ(out[0].body, pgCString("COMMIT"));
  EXPECT_EQ(out[1].body, "I");
  EXPECT_EQ(out[3].body, "T");
  EXPECT_EQ(out[4].body, pgCString("INSERT 0 1"));
  EXPECT_EQ(out[5].body, "T");
  EXPECT_EQ(out[7].body, "I");
  EXPECT_EQ(firstRow("SELECT COUNT(*) FROM t WHERE id = 5"), std::vector<std::string>{"0"});
}

// Parse and Bind of the missing table succeed, and the error comes at Execute. The second Parse,
// Bind and Execute then get no reply at all until Sync, so id 7 is never inserted.
TEST_F(PgQueryProtocol, ExtendedErrorSkipsToSync) {
  const auto out = converse(pgParse("", "SELECT * FROM missing") + pgBind("", "", {}) + pgExecute("") +
                            pgParse("", "INSERT INTO t (id, name) VALUES (7, 'g')") + pgBind("", "", {}) +
                            pgExecute("") + pgSync() + pgQuery("SELECT COUNT(*) FROM t WHERE id = 7"));
  ASSERT_EQ(pgTypes(out), "12EZTDCZ");
  EXPECT_EQ(pgRowValues(out[5]), std::vector<std::string>{"0"});
}

// The parameter list gives the declared type for $1 and 25 for the undeclared $2. The UPDATE
// returns no rows, so its Describe sends NoData after its parameter list.
TEST_F(PgQueryProtocol, DescribeStatementGivesParametersAndColumns) {
  const auto out = converse(pgParse("s1", "SELECT id, name FROM t WHERE id = $1 AND name <> $2", {23}) +
                            pgDescribe('S', "s1") + pgParse("s2", "UPDATE t SET name = $1 WHERE id = $2") +
                            pgDescribe('S', "s2") + pgSync());
  ASSERT_EQ(pgTypes(out), "1tT1tnZ");
  EXPECT_EQ(out[1].body, pgInt16(2) + pgInt32(23) + pgInt32(25));
  // Before any value is bound the columns' types are unknown: text reads every value.
  EXPECT_EQ(out[2].body,
            pgInt16(2) + rowDescriptionField("id", 25, -1, 0) + rowDescriptionField("name", 25, -1, 0));
  EXPECT_EQ(out[4].body, pgInt16(2) + pgInt32(25) + pgInt32(25));
}

// A limit of 2 sends rows 1 and 2, then PortalSuspended. The second Execute resumes the same
// portal at row 3, and its tag counts only the one row it sent.
TEST_F(PgQueryProtocol, RowLimitSuspendsThePortal) {
  const auto out = converse(pgParse("", "SELECT id FROM t ORDER BY id") + pgBind("", "", {}) + pgDescribe('P', "") +
                            pgExecute("", 2) + pgExecute("", 2) + pgSync());
  ASSERT_EQ(pgTypes(out), "12TDDsDCZ");
  EXPECT_EQ(pgRowValues(out[6]), std::vector<std::string>{"3"});
  EXPECT_EQ(out[7].body, pgCString("SELECT 1"));
}

// With no Describe, Execute still sends a RowDescription before the first row.
TEST_F(PgQueryProtocol, ExecuteWithoutDescribeSendsTheColumns) {
  const auto out = converse(pgParse("", "SELECT name FROM t WHERE id = $1") + pgBind("", "", {"1"}) + pgExecute("") +
                            pgSync());
  ASSERT_EQ(pgTypes(out), "12TDCZ");
  EXPECT_EQ(pgRowValues(out[3]), std::vector<std::string>{"ann"});
}

// An INSERT without RETURNING describes as NoData and is tagged INSERT 0 1. The read-back shows
// the quote and backslash of the bound text arrive unchanged. An UPDATE that matches no row still
// gets a tag, with count 0.
TEST_F(PgQueryProtocol, WritesTheirCountsAndReturnedRows) {
  auto out = converse(pgParse("", "INSERT INTO t (id, name) VALUES ($1, $2)") + pgBind("", "", {"8", "o'hara \\ x"}) +
                      pgDescribe('P', "") + pgExecute("") + pgSync());
  ASSERT_EQ(pgTypes(out), "12nCZ");
  EXPECT_EQ(out[3].body, pgCString("INSERT 0 1"));
  EXPECT_EQ(firstRow("SELECT name FROM t WHERE id = 8"), std::vector<std::string>{"o'hara \\ x"});

  out = converse(pgQuery("UPDATE t SET name = 'x' WHERE id > 100"));
  ASSERT_EQ(pgTypes(out), "CZ");
  EXPECT_EQ(out[0].body, pgCString("UPDATE 0"));
}

// Whole statements naming a session value are answered with one row, and the alias becomes the
// column name. Lower case and a trailing semicolon still match.
TEST_F(PgQueryProtocol, SessionValuesAnsweredOnlyForWholeStatements) {
  auto out = converse(pgQuery("SELECT current_user AS who") + pgQuery("select version();"));
  ASSERT_EQ(pgTypes(out), "TDCZTDCZ");
  EXPECT_EQ(out[0].body, pgInt16(1) + rowDescriptionField("who", 25, -1, 0));
  EXPECT_EQ(pgRowValues(out[1]), std::vector<std::string>{"alice"});
  EXPECT_EQ(out[2].body, pgCString("SELECT 1"));
  EXPECT_EQ(pgRowValues(out[5]), std::vector<std::string>{"PostgreSQL 15.0 (Korvex) on x86_64-pc-linux-gnu"});

  // A statement that only mentions those names runs as written.
  out = converse(pgQuery("UPDATE t SET name = 'version() of current_user' WHERE id = 1"));
  ASSERT_EQ(pgTypes(out), "CZ");
  EXPECT_EQ(out[0].body, pgCString("UPDATE 1"));
  // The stored text proves the names inside the literal were left as written.
  EXPECT_EQ(firstRow("SELECT name FROM t WHERE id = 1"), std::vector<std::string>{"version() of current_user"});
}

// A statement is read by the PostgreSQL lexer both for the account's permission and for the
// session's write slot: a sequence draw beside a $$ body is a write, while what a $$ body holds
// (a quote, "--", a DROP) decides nothing.
TEST_F(PgQueryProtocol, DollarQuotedBodiesDecideNeitherPermissionNorWriteSlot) {
  // The sequence has to exist so nextval can run in the cases that are not refused.
  ASSERT_EQ(pgTypes(converse(pgQuery("CREATE SEQUENCE s"))), "CZ");
  auto reader = std::make_shared<User>();
  reader->Username = "reader";
  reader->Role = "read";
  struct Case {
    const char* sql;
    bool writes;
  };
  const Case cases[] = {
      {"SELECT $$it's$$ AS a, nextval('s')", true},
      {"SELECT $q$--$q$ AS a, nextval('s')", true},
      {"SELECT $q$; DROP TABLE t; $q$ AS a", false},
      {"SELECT $$nextval('s')$$ AS a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The read-role account must get the permission error 42501 exactly in the cases marked as
    // writes.
    conn_->authUser = reader;
    auto out = converse(pgQuery(c.sql));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].type == 'E' && pgErrorField(out[0], 'C') == "42501", c.writes);

    // With no account, inside an open block, every case succeeds. The write slot should be held
    // afterwards only by the cases that write.
    conn_->authUser = nullptr;
    out = converse(pgQuery("BEGIN") + pgQuery(c.sql));
    ASSERT_EQ(pgTypes(out), "CZTDCZ");
    // With a zero timeout GateWrite does not wait, and getting a value is read here as the slot
    // having been free.
    const bool slotFree = conn_->db.db->txWrite().GateWrite(std::chrono::nanoseconds(0)).has_value();
    EXPECT_EQ(!slotFree, c.writes);
    // Rolling back ends the block, so the next case starts with no transaction open.
    ASSERT_EQ(pgTypes(converse(pgQuery("ROLLBACK"))), "CZ");
  }
}

// Describing a statement runs it only when it neither writes nor draws from a sequence.
TEST_F(PgQueryProtocol, DescribingASequenceDrawBesideADollarBodyDrawsNothing) {
  ASSERT_EQ(pgTypes(converse(pgQuery("CREATE SEQUENCE s"))), "CZ");
  // Describe answers with a parameter list and NoData rather than running the statement. nextval
  // then returning 1 proves the Describe drew no value.
  const auto out = converse(pgParse("d", "SELECT $$it's$$ AS a, nextval('s') AS n") + pgDescribe('S', "d") + pgSync());
  ASSERT_EQ(pgTypes(out), "1tnZ");
  EXPECT_EQ(firstRow("SELECT nextval('s')"), std::vector<std::string>{"1"});
}

// A statement the server answers itself is recognised once, at Parse, and answered at every
// Execute of it.
TEST_F(PgQueryProtocol, PreparedSessionValueAnswersEveryExecute) {
  // Both Bind and Execute pairs answer from the prepared statement. Each Execute sends its own
  // RowDescription because no Describe comes before it.
  const auto out = converse(pgParse("who", "SELECT current_user AS who") + pgBind("", "who", {}) + pgExecute("") +
                            pgBind("", "who", {}) + pgExecute("") + pgSync());
  ASSERT_EQ(pgTypes(out), "12TDC2TDCZ");
  EXPECT_EQ(pgRowValues(out[3]), std::vector<std::string>{"alice"});
  EXPECT_EQ(pgRowValues(out[7]), std::vector<std::string>{"alice"});
}

// The errors come from an unknown portal, an unknown statement, an unsupported message type and a
// Parse holding two statements. The unsupported message gets its ReadyForQuery at once, with no
// Sync, so the following Parse is still read.
TEST_F(PgQueryProtocol, UnknownNamesAndMessages) {
  const auto out = converse(pgExecute("nope") + pgSync() + pgBind("", "never", {}) + pgSync() +
                            pgMessage('F', "") + pgParse("", "SELECT 1; SELECT 2") + pgSync());
  ASSERT_EQ(pgTypes(out), "EZEZEZEZ");
  EXPECT_EQ(pgErrorField(out[0], 'C'), "34000");
  EXPECT_EQ(pgErrorField(out[0], 'M'), "portal does not exist");
  EXPECT_EQ(pgErrorField(out[2], 'C'), "26000");
  EXPECT_EQ(pgErrorField(out[2], 'M'), "prepared statement \"never\" does not exist");
  EXPECT_EQ(pgErrorField(out[4], 'C'), "08P01");
  EXPECT_EQ(pgErrorField(out[4], 'M'), "unsupported message type \"F\"");
  EXPECT_EQ(pgErrorField(out[6], 'C'), "42601");
}

// After Close of statement s, portal p, already bound from it, still executes and returns bob. A
// new Bind from s fails with the missing-statement code.
TEST_F(PgQueryProtocol, ClosedStatementKeepsItsPortals) {
  const auto out = converse(pgParse("s", "SELECT name FROM t WHERE id = 2") + pgBind("p", "s", {}) +
                            pgMessage('C', "S" + pgCString("s")) + pgExecute("p") + pgBind("q", "s", {}) + pgSync());
  ASSERT_EQ(pgTypes(out), "123TDCEZ");
  EXPECT_EQ(pgRowValues(out[4]), std::vector<std::string>{"bob"});
  EXPECT_EQ(pgErrorField(out[6], 'C'), "26000");
}

}  // namespace
}  // namespace korvex::testing
