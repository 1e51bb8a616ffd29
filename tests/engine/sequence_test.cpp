/*
 * Exercises sequences through Database. It covers creating them with a start and increment,
 * drawing with NextVal, reading CurrVal, SetVal and restart, drop, and state kept across reopen.
 * It also covers failed writes under FaultVfs, draws inside a pager transaction, column defaults,
 * and pulling a sequence name out of nextval text. The fixture reopens the same file so tests can
 * check what reached disk. draw gathers n values and stops at the first error.
 */
#include "engine/sequence.h"

#include <gtest/gtest.h>

#include "engine/database.h"
#include "support/fault_vfs.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::FaultVfs;

class SequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void open() { db = Database::OpenDatabase(dir.file("db.kvx")).value(); }
  // Close must succeed before the handle is reset. An ASSERT failure here leaves only this helper,
  // not the calling test.
  void reopen() {
    ASSERT_TRUE(db->Close());
    db.reset();
    open();
  }
  // On an error the returned vector is shorter than n, so the caller's EXPECT_EQ against the
  // wanted list fails and shows it.
  std::vector<int64_t> draw(std::string_view name, int n) {
    std::vector<int64_t> got;
    for (int i = 0; i < n; ++i) {
      auto v = db->NextVal(name);
      if (!v) {
        ADD_FAILURE() << v.error().message();
        break;
      }
      got.push_back(*v);
    }
    return got;
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(SequenceTest, NextValStartsAtTheStartAndAddsTheIncrement) {
  struct Case {
    int64_t start;
    int64_t increment;
    std::vector<int64_t> want;
  };
  // Case one shows an increment of 0 treated as 1, giving 10, 11, 12. Case three shows INT64_MAX
  // plus 1 coming back as INT64_MIN.
  const Case cases[] = {
      {10, 0, {10, 11, 12}},  // an increment of 0 counts as 1
      {100, -5, {100, 95, 90}},
      {INT64_MAX, 1, {INT64_MAX, INT64_MIN}},  // wraps around, no bound check
  };
  int i = 0;
  for (const Case& c : cases) {
    // All cases share one database, so each case gets its own name: s0, s1, s2.
    std::string name = "s" + std::to_string(i++);
    ASSERT_TRUE(db->CreateSequence(name, c.start, c.increment));
    EXPECT_EQ(draw(name, static_cast<int>(c.want.size())), c.want) << name;
  }
}

TEST_F(SequenceTest, CurrValNeedsADrawAndSurvivesReopen) {
  ASSERT_TRUE(db->CreateSequence("Orders_Seq", 7, 3));
  // The lookup ignores case, but the error message echoes the name as the caller spelled it.
  EXPECT_EQ(db->CurrVal("ORDERS_SEQ").error().message(),
            "currval of sequence \"ORDERS_SEQ\" is not yet defined in this session");
  EXPECT_EQ(db->NextVal("orders_seq").value(), 7);
  EXPECT_EQ(db->CurrVal("orders_seq").value(), 7);
  reopen();
  EXPECT_EQ(db->CurrVal("Orders_Seq").value(), 7);
  // The drawn value 7 survived the reopen, so the next draw is 7 + 3 = 10.
  EXPECT_EQ(db->NextVal("orders_seq").value(), 10);

  auto again = db->CreateSequence("orders_seq", 1, 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "sequence \"orders_seq\" already exists");
}

TEST_F(SequenceTest, SetValAndRestart) {
  ASSERT_TRUE(db->CreateSequence("s", 1, 2));
  // With false, the next draw returns 50 itself. With true, 50 counts as already drawn, so the
  // next draw is 50 + 2 = 52.
  EXPECT_EQ(db->SetVal("s", 50, false).value(), 50);
  EXPECT_EQ(draw("s", 2), (std::vector<int64_t>{50, 52}));
  EXPECT_EQ(db->SetVal("s", 50, true).value(), 50);
  EXPECT_EQ(draw("s", 1), (std::vector<int64_t>{52}));

  // A restart without a value goes back to the start of 1 and clears CurrVal until the next draw.
  ASSERT_TRUE(db->sequences().RestartSequence("s", std::nullopt));
  EXPECT_FALSE(db->CurrVal("s"));
  EXPECT_EQ(draw("s", 1), (std::vector<int64_t>{1}));
  ASSERT_TRUE(db->sequences().RestartSequence("s", 7));
  EXPECT_EQ(draw("s", 2), (std::vector<int64_t>{7, 9}));
  ASSERT_TRUE(db->sequences().RestartSequence("s", std::nullopt));  // 7 is the start value from now on
  reopen();
  EXPECT_EQ(draw("s", 1), (std::vector<int64_t>{7}));
}

TEST_F(SequenceTest, MissingSequences) {
  // Every operation on a missing sequence fails with this same message. A drop with true as its
  // second argument is the exception and succeeds.
  const std::string want = "sequence \"Nope\" does not exist";
  EXPECT_EQ(db->NextVal("Nope").error().message(), want);
  EXPECT_EQ(db->CurrVal("Nope").error().message(), want);
  EXPECT_EQ(db->SetVal("Nope", 1, true).error().message(), want);
  EXPECT_EQ(db->sequences().RestartSequence("Nope", std::nullopt).error().message(), want);
  EXPECT_EQ(db->sequences().DropSequence("Nope", false).error().message(), want);
  EXPECT_TRUE(db->sequences().DropSequence("Nope", true));

  ASSERT_TRUE(db->CreateSequence("s", 1, 1));
  // The drop finds "s" under "S", and the reopen shows the drop reached the file.
  ASSERT_TRUE(db->sequences().DropSequence("S", false));
  reopen();
  EXPECT_FALSE(db->NextVal("s"));
}

// A draw that cannot be made durable is taken back: the next draw hands out the same number, and
// the registry never runs ahead of the file.
TEST(SequenceFaultTest, FailedPersistDoesNotConsumeTheValue) {
  testing::TempDir dir;
  std::string path = dir.file("db.kvx");
  FaultVfs vfs;
  {
    auto db = Database::OpenDatabase(path, vfs).value();
    ASSERT_TRUE(db->CreateSequence("s", 1, 1));
    ASSERT_EQ(db->NextVal("s").value(), 1);
    vfs.failAllWritesFrom(1);
    // Once writes fail, each of these three changes is refused.
    EXPECT_FALSE(db->NextVal("s"));
    EXPECT_FALSE(db->SetVal("s", 100, true));
    EXPECT_FALSE(db->CreateSequence("t", 1, 1));
    vfs.clearFaults();
    // CurrVal is still 1 and "t" is absent, so neither the failed draw nor the failed create
    // stayed in memory.
    EXPECT_EQ(db->CurrVal("s").value(), 1);
    EXPECT_FALSE(db->CurrVal("t"));
    EXPECT_EQ(db->NextVal("s").value(), 2);
    vfs.crash({.keepPending = 1000, .tearBytes = std::nullopt});
  }
  auto db = Database::OpenDatabase(path, vfs).value();
  // After the crash and reopen, 2 is the current value, so the last acknowledged draw was on disk.
  EXPECT_EQ(db->CurrVal("s").value(), 2);
  EXPECT_EQ(db->NextVal("t").error().message(), "sequence \"t\" does not exist");
}

// Inside a row write's page transaction a draw joins that transaction instead of committing (and
// flushing) on its own: taking the transaction back takes the catalog pages back with it.
TEST_F(SequenceTest, DrawInsideAPageTransactionJoinsIt) {
  ASSERT_TRUE(db->CreateSequence("s", 1, 1));
  uint32_t tx = db->pager().BeginTx();
  ASSERT_NE(tx, 0u);
  // The draw neither commits nor ends the open transaction, which still holds dirty pages until
  // CommitTx.
  EXPECT_EQ(db->NextVal("s").value(), 1);
  EXPECT_TRUE(db->pager().InTx());  // still the caller's transaction
  EXPECT_GT(db->pager().dirtyPages(), 0u);
  ASSERT_TRUE(db->pager().CommitTx(tx));
  EXPECT_EQ(db->NextVal("s").value(), 2);
  reopen();
  // Only after CommitTx does the draw survive a reopen.
  EXPECT_EQ(db->CurrVal("s").value(), 2);
}

TEST_F(SequenceTest, SetColumnDefault) {
  Column id;
  id.Name = "id";
  id.Type = "INT";
  id.PrimaryKey = true;
  Column email;
  email.Name = "email";
  email.Type = "TEXT";
  ASSERT_TRUE(db->CreateTable("users", {id, email}));
  // The table and column are found ignoring case, and the default text is stored as given.
  ASSERT_TRUE(db->SetColumnDefault("Users", "EMAIL", "nextval('users_email_seq')"));
  EXPECT_EQ(db->SetColumnDefault("Missing", "email", "1").error().message(), "table \"Missing\" does not exist");
  EXPECT_EQ(db->SetColumnDefault("users", "mail", "1").error().message(),
            "column \"mail\" does not exist in \"users\"");
  reopen();
  EXPECT_EQ(db->ListTables()[0].Columns[1].Default, "nextval('users_email_seq')");
  // Passing std::nullopt removes the default, and the reopen confirms the removal was saved.
  ASSERT_TRUE(db->SetColumnDefault("users", "email", std::nullopt));
  reopen();
  EXPECT_FALSE(db->ListTables()[0].Columns[1].Default.has_value());
}

TEST(SequenceNameTest, SeqNameFromNextval) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The schema prefix, the ::regclass cast, quotes and spaces around the whole text or inside the
  // parentheses are all dropped. A space before '(', an empty argument, unclosed text or any other
  // call yields an empty name.
  const Case cases[] = {
      {"nextval('orders_id_seq'::regclass)", "orders_id_seq"},
      {"nextval('public.users_id_seq'::regclass)", "users_id_seq"},
      {"NEXTVAL('Public.Seq_A')", "Seq_A"},
      {"  nextval(\"public\".\"Seq_B\")  ", "Seq_B"},
      {"nextval(s)", "s"},
      {"nextval( 's' :: regclass )", "s"},
      {"nextval()", ""},
      {"nextval ('s')", ""},
      {"nextval(", ""},
      {"0", ""},
      {"now()", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SeqNameFromNextval(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace korvex
