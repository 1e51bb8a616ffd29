/*
 * Tests running an import: execCopyImport loading COPY text blocks into a table, and runImportOps
 * running a parsed script while an ImportJob records progress and errors. The fixture parses a
 * script with parseImportScript, keeps both the script and its ops in members, and then runs the
 * ops against the database. snapshot() renders the job through JsonWriter and parses it back, so
 * that single fields can be checked. The cases cover the typing of COPY fields, batching and
 * stopping at a failure, counting executed, skipped and failed statements, a MySQL-style script,
 * and the job's error list and progress fields.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "storage/wal.h"
#include "support/sql_test_db.h"
#include "transfer/copy_block.h"
#include "transfer/import_job.h"
#include "transfer/value_text.h"

namespace korvex {
namespace {

class SqlImportRunTest : public sqltest::SqlDbTest {
 protected:
  SqlImportRunTest() : SqlDbTest("import.kvx") {}

  ImportCounts runScript(const std::string& script, ImportJob& job, bool mysql = false) {
    // The script and its ops are held in members rather than locals, so both stay alive after
    // runScript returns.
    script_ = script;
    Result<std::vector<ImportOp>> ops = parseImportScript(script_);
    EXPECT_TRUE(ops);
    // If parsing fails the test is already marked failed, and an empty op list is run instead.
    ops_ = ops ? std::move(*ops) : std::vector<ImportOp>{};
    return runImportOps(dispatcher_, *db_, mysql, ops_, job);
  }

  boost::json::object snapshot(const ImportJob& job) {
    std::string out;
    JsonWriter w(out);
    job.writeSnapshot(w);
    return boost::json::parse(out).as_object();
  }

  std::string script_;
  std::vector<ImportOp> ops_;
};

TEST_F(SqlImportRunTest, CopyValuesFollowColumnTypes) {
  mustRun("CREATE TABLE t (id INT, name TEXT, ok BOOL, score FLOAT)");
  CopyData block{.table = "t", .cols = {}, .lines = {"1\tann\tt\t1.5", "2\t\\N\tT\t\\N", "3\t\tf\t2", " 4 \ta\\tb\t1\t1e+06"}};
  CopyResult r = execCopyImport(*db_, block);
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.rows, 4);
  StatementResult rows = mustRun("SELECT id, name, ok, score FROM t ORDER BY id");
  ASSERT_NE(rows.rows(), nullptr);
  std::vector<std::string> got;
  for (const ResultRow& row : rows.rows()->rows) {
    std::string line;
    for (const Value& v : row) line += testing::describeValue(v) + " ";
    got.push_back(line);
  }
  // BOOL takes only t, true, TRUE and 1; INT and FLOAT fields are trimmed before parsing (the engine
  // answers INT columns as numbers of its own kind).
  EXPECT_EQ(got, (std::vector<std::string>{"float:1 text:ann bool:true float:1.5 ",
                                           "float:2 null bool:false null ",
                                           "float:3 text: bool:false float:2 ",
                                           "float:4 text:a\tb bool:true float:1000000 "}));

  // Fields missing at the end of a line are empty texts; extra ones are ignored.
  mustRun("CREATE TABLE u (a TEXT, b TEXT)");
  // The columns are listed as b, a, so fields fill them in that order. Line x sets only b and
  // leaves a as empty text, while line y\tz\tw sets b to y and a to z and drops w.
  ASSERT_FALSE(execCopyImport(*db_, CopyData{.table = "u", .cols = {"b", "a"}, .lines = {"x", "y\tz\tw"}}).error);
  StatementResult u = mustRun("SELECT a, b FROM u ORDER BY b");
  ASSERT_NE(u.rows(), nullptr);
  ASSERT_EQ(u.rows()->rows.size(), 2u);
  EXPECT_EQ(testing::describeValue(u.rows()->rows[0][0]), "text:");
  EXPECT_EQ(testing::describeValue(u.rows()->rows[1][0]), "text:z");
}

TEST_F(SqlImportRunTest, CopyWritesBatchesAndStopsAtTheFirstFailure) {
  mustRun("CREATE TABLE t (id INT PRIMARY KEY)");
  std::vector<std::string> text;
  for (int i = 1; i <= 4500; ++i) text.push_back(std::to_string(i == 3000 ? 5 : i));
  CopyData block{.table = "t", .cols = {"id"}, .lines = {}};
  for (const std::string& s : text) block.lines.push_back(s);
  CopyResult r = execCopyImport(*db_, block);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.rows, 2000);
  EXPECT_EQ(db_->TableRowCount("t"), 2000);

  mustRun("DELETE FROM t");
  // With the duplicate replaced by 3000, and 2000 passed as the third argument, all 4500 rows
  // load.
  text[2999] = "3000";
  block.lines.clear();
  for (const std::string& s : text) block.lines.push_back(s);
  r = execCopyImport(*db_, block, 2000);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.rows, 4500);

  // A table that does not exist fails the import before any row is counted.
  CopyResult missing = execCopyImport(*db_, CopyData{.table = "nope", .cols = {}, .lines = {"1"}});
  EXPECT_TRUE(missing.error);
  EXPECT_EQ(missing.rows, 0);
}

TEST_F(SqlImportRunTest, CountsAndRecordsEachOperation) {
  ImportJob job(0, "");
  ImportCounts c = runScript(
      "SET client_encoding = 'UTF8';\n"
      "CREATE TABLE t (id INT, name TEXT);\n"
      "INSERT INTO nope VALUES (1);\n"
      "COPY public.t (id, name) FROM stdin;\n1\tann\n2\tbob\n\\.\n"
      "COPY public.missing (id) FROM stdin;\n1\n\\.\n"
      "INSERT INTO t VALUES (3, 'cy'), (4, 'di');\n",
      job);
  // Of the six statements, SET is skipped. CREATE, the first COPY and the last INSERT execute,
  // while the INSERT into nope and the COPY into missing fail. Error numbers are 1-based positions
  // in the script (3 and 5). A failed COPY is reported as COPY plus its table name, with the
  // schema dropped. The table ends with 4 rows: 2 from COPY and 2 from INSERT.
  EXPECT_EQ(c.executed, 3);
  EXPECT_EQ(c.skipped, 1);
  EXPECT_EQ(c.failed, 2);
  ASSERT_EQ(c.errors.size(), 2u);
  EXPECT_EQ(c.errors[0].stmt, 3);
  EXPECT_EQ(c.errors[0].sql, "INSERT INTO nope VALUES (1)");
  EXPECT_EQ(c.errors[1].stmt, 5);
  EXPECT_EQ(c.errors[1].sql, "COPY missing");
  EXPECT_EQ(db_->TableRowCount("t"), 4);
  // The run's commits skipped the sync on its own thread only: the log's setting is untouched.
  ASSERT_NE(db_->wal(), nullptr);
  EXPECT_EQ(const_cast<Wal*>(db_->wal())->GetSyncMode(), kSyncFull);
}

TEST_F(SqlImportRunTest, MySQLDumpThroughTheMySQLEntry) {
  ImportJob job(0, "");
  // Run with the mysql flag, the versioned comment, LOCK and UNLOCK TABLES, the int(11) and
  // varchar(20) types and the backslash-escaped quote all go through without a failure.
  ImportCounts c = runScript(
      "/*!40101 SET NAMES utf8mb4 */;\n"
      "CREATE TABLE `t` (\n  `id` int(11) NOT NULL,\n  `name` varchar(20) DEFAULT NULL,\n  PRIMARY KEY (`id`)\n)"
      " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"
      "LOCK TABLES `t` WRITE;\n"
      "INSERT INTO `t` VALUES (1,'a\\'b'),(2,NULL);\n"
      "UNLOCK TABLES;\n",
      job, true);
  EXPECT_EQ(c.failed, 0) << (c.errors.empty() ? "" : c.errors[0].error + " in " + c.errors[0].sql);
  EXPECT_EQ(db_->TableRowCount("t"), 2);
}

TEST_F(SqlImportRunTest, SnapshotKeepsTheLastFiftyErrors) {
  std::string script;
  for (int i = 0; i < 60; ++i) script += "INSERT INTO nope VALUES (" + std::to_string(i) + ");\n";
  // Sixty INSERTs all fail. The error list keeps only the last 50, so stmt numbers run from 11 to
  // 60, while error_count stays 60. Status reads running until finish(), and then done with
  // percent 100 and eta_ms 0. The snapshot holds exactly 13 fields.
  ImportJob job(60, "");
  ImportCounts c = runScript(script, job);
  EXPECT_EQ(c.failed, 60);
  boost::json::object running = snapshot(job);
  EXPECT_EQ(running.at("status"), "running");
  job.finish();
  boost::json::object s = snapshot(job);
  EXPECT_EQ(s.at("status"), "done");
  EXPECT_EQ(s.at("error_count"), 60);
  const boost::json::array& errors = s.at("errors").as_array();
  ASSERT_EQ(errors.size(), 50u);
  EXPECT_EQ(errors.front().at("stmt"), 11);
  EXPECT_EQ(errors.back().at("stmt"), 60);
  EXPECT_EQ(s.at("percent").to_number<double>(), 100.0);
  EXPECT_EQ(s.at("eta_ms"), 0);
  EXPECT_EQ(s.size(), 13u);
}

TEST_F(SqlImportRunTest, EmptyScriptPercentAndCuts) {
  ImportJob job(0, "");
  // A fresh job with 0 reports percent 0 and a JSON null errors field. After finish() it reports
  // 100.
  EXPECT_EQ(snapshot(job).at("percent").to_number<double>(), 0.0);
  EXPECT_EQ(snapshot(job).at("errors"), nullptr);
  job.finish();
  EXPECT_EQ(snapshot(job).at("percent").to_number<double>(), 100.0);

  std::string longSql = "INSERT INTO nope VALUES ('" + std::string(200, 'y') + "')";
  ImportJob other(1, "");
  ImportCounts c = runScript(longSql, other);
  ASSERT_EQ(c.errors.size(), 1u);
  // The error SQL is cut to 120 bytes and the job's current statement to 100, each followed by an
  // ellipsis character.
  EXPECT_EQ(c.errors[0].sql, longSql.substr(0, 120) + "…");
  EXPECT_EQ(snapshot(other).at("current").as_string(), longSql.substr(0, 100) + "…");
}

}  // namespace
}  // namespace korvex
