/*
 * Tests how migration scripts are handled: parsing the version, name and direction from a file
 * name, the short content checksum, loading a directory of scripts with their down scripts and
 * link checks, and the JSON of the status report and of a run result. The MigrationDir fixture
 * gives each test a fresh directory named after the process and the test, and removes it
 * afterwards. The report and run tests build their inputs in memory and compare exact JSON.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "transfer/migration_files.h"
#include "transfer/migration_runner.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// An accepted name is digits, a - or _ separator, a non-empty name and .sql, with an optional
// .down before .sql. Only the last .down counts, the extension is case-sensitive, and a version
// that overflows int64 is rejected rather than wrapped.
TEST(MigrationFilename, ReadsVersionNameAndDirection) {
  struct Case {
    std::string file;
    bool migration;
    int64_t version;
    std::string name;
    bool down;
  };
  const std::vector<Case> cases = {
      {"0001_create_users.sql", true, 1, "create_users", false},
      {"7-add-index.sql", true, 7, "add-index", false},
      {"0001_create_users.down.sql", true, 1, "create_users", true},
      {"12_a_b.sql", true, 12, "a_b", false},
      {"3_x.down.down.sql", true, 3, "x.down", true},
      {"9223372036854775807_max.sql", true, INT64_MAX, "max", false},
      {"9223372036854775808_over.sql", false, 0, "", false},
      {"1_init.SQL", false, 0, "", false},
      {"init.sql", false, 0, "", false},
      {"1init.sql", false, 0, "", false},
      {"1_.sql", false, 0, "", false},
      {"1_.down.sql", false, 0, "", false},
      {"_1_x.sql", false, 0, "", false},
      {".down.sql", false, 0, "", false},
      {"1_x.sql.bak", false, 0, "", false},
  };
  for (const Case& c : cases) {
    std::optional<MigrationName> got = parseMigrationFilename(c.file);
    ASSERT_EQ(got.has_value(), c.migration) << c.file;
    if (!got) continue;
    EXPECT_EQ(got->version, c.version) << c.file;
    EXPECT_EQ(got->name, c.name) << c.file;
    EXPECT_EQ(got->down, c.down) << c.file;
  }
}

// A checksum is 16 lowercase hex characters, that is, the first 8 bytes of the content's digest.
TEST(MigrationChecksum, IsTheDigestPrefixInLowerHex) {
  // SHA-256("") = e3b0c44298fc1c14 9afbf4c8...
  EXPECT_EQ(migrationChecksum(""), "e3b0c44298fc1c14");
  EXPECT_EQ(migrationChecksum("abc"), "ba7816bf8f01cfea");
}

class MigrationDir : public ::testing::Test {
 protected:
  // The pid and the test name in the path keep parallel processes and tests apart; anything
  // already at that path is removed first.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kvx-migr-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    dir_ = root_ / "shop.kvx.migrations";
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Binary mode writes the bytes unchanged, so a loaded checksum equals migrationChecksum of the
  // same text.
  void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

  fs::path root_;
  fs::path dir_;
};

// Only regular files named as migrations load, so notes.txt, the 3_dir.sql directory and the down
// script for version 5, which has no up script, are all dropped. Of the two up scripts for version
// 2, the one sorting last by file name is kept. A down script pairs with its version whatever its
// name, and results are ordered by version, so 10 follows 2.
TEST_F(MigrationDir, LoadsSortedWithDownScriptsAndLastNameWins) {
  write(dir_ / "10_later.sql", "SELECT 10;");
  write(dir_ / "2_b.sql", "SELECT 2;");
  write(dir_ / "2-b2.sql", "SELECT 22;");  // sorts before "2_b.sql": "_" wins
  write(dir_ / "2_whatever.down.sql", "SELECT -2;");
  write(dir_ / "5_orphan.down.sql", "x");
  write(dir_ / "notes.txt", "x");
  fs::create_directory(dir_ / "3_dir.sql");

  Result<std::vector<MigrationFile>> files = loadMigrationsFromDir(dir_);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].version, 2);
  EXPECT_EQ((*files)[0].name, "b");
  EXPECT_EQ((*files)[0].checksum, migrationChecksum("SELECT 2;"));
  EXPECT_EQ((*files)[0].downPath.filename(), "2_whatever.down.sql");
  EXPECT_EQ((*files)[1].version, 10);
  EXPECT_TRUE((*files)[1].downPath.empty());
}

// A missing directory is not an error; it reads as an empty list.
TEST_F(MigrationDir, MissingDirectoryIsNoMigrations) {
  Result<std::vector<MigrationFile>> files = loadMigrationsFromDir(root_ / "absent.migrations");
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

// A symlink is resolved, and it is refused when its target lies outside the directory; the error
// names the link file.
TEST_F(MigrationDir, ALinkOutOfTheDirectoryIsRefused) {
  write(root_ / "outside.sql", "DROP TABLE users;");
  fs::create_symlink(root_ / "outside.sql", dir_ / "1_escape.sql");
  Result<std::vector<MigrationFile>> files = loadMigrationsFromDir(dir_);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message(), "read 1_escape.sql: file resolves outside the migrations directory");
  // A link that stays inside is an ordinary script.
  fs::remove(dir_ / "1_escape.sql");
  write(dir_ / "target.txt", "SELECT 1;");
  // A relative link target resolves against the link's own directory, so target.txt counts as
  // inside and its content is what gets checksummed.
  fs::create_symlink("target.txt", dir_ / "1_inside.sql");
  files = loadMigrationsFromDir(dir_);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].checksum, migrationChecksum("SELECT 1;"));
}

std::string reportJson(const std::vector<MigrationFile>& files, const MigrationHistory& history) {
  std::string out;
  JsonWriter w(out);
  buildMigrationsReport("/d/x.kvx.migrations", files, history).writeJson(w);
  return out;
}

// The down path is non-empty only when down is true, and the report's has_down follows it.
MigrationFile fileOf(int64_t version, std::string name, std::string checksum, bool down = false) {
  return MigrationFile{version, std::move(name), "up", down ? fs::path("down") : fs::path(), std::move(checksum)};
}

// A history entry with no file on disk (version 9) is left out of the list and does not raise
// latest_applied, which is the highest applied version among the files. pending_up counts files
// not yet applied. recorded_checksum appears only when a non-empty checksum was recorded, and
// checksum_mismatch only when it differs from the file's.
TEST(MigrationReport, AnswersAsDocumented) {
  struct Case {
    std::string what;
    std::vector<MigrationFile> files;
    MigrationHistory history;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"nothing on disk", {}, {}, R"({"dir":"/d/x.kvx.migrations","migrations":null,"pending_up":0,"latest_applied":0})"},
      {"gap between 2 and 4, one applied",
       {fileOf(1, "a", "c1", true), fileOf(2, "b", "c2"), fileOf(4, "d", "c4")},
       {{1, {1, "a", "2026-05-01T12:30:00Z", "c1"}}, {9, {9, "gone", "t", "c9"}}},
       R"({"dir":"/d/x.kvx.migrations","migrations":[)"
       R"({"version":1,"name":"a","applied":true,"applied_at":"2026-05-01T12:30:00Z","has_down":true,"checksum":"c1","recorded_checksum":"c1"},)"
       R"({"version":2,"name":"b","applied":false,"has_down":false,"checksum":"c2"},)"
       R"({"version":4,"name":"d","applied":false,"has_down":false,"checksum":"c4"}],)"
       R"("pending_up":2,"latest_applied":1,"warnings":["version gap between 2 and 4"]})"},
      {"edited after apply; checksum warnings before gap warnings",
       {fileOf(1, "a", "new"), fileOf(3, "c", "c3")},
       {{1, {1, "a", "t", "old"}}, {3, {3, "c", "t", ""}}},
       R"({"dir":"/d/x.kvx.migrations","migrations":[)"
       R"({"version":1,"name":"a","applied":true,"applied_at":"t","has_down":false,"checksum":"new","recorded_checksum":"old","checksum_mismatch":true},)"
       R"({"version":3,"name":"c","applied":true,"applied_at":"t","has_down":false,"checksum":"c3"}],)"
       R"("pending_up":0,"latest_applied":3,"warnings":["migration 1 (a) checksum mismatch — file edited after apply","version gap between 1 and 3"]})"},
  };
  // A gap between consecutive file versions produces a warning after any checksum warnings,
  // warnings is omitted when there are none, and an empty file list is written as null.
  for (const Case& c : cases) EXPECT_EQ(reportJson(c.files, c.history), c.json) << c.what;
}

// failures is 0 with no errors and 1 in both cases below that carry one error. failed is written
// only when set and errors only when non-empty, and the trailing message string never reaches the
// JSON.
TEST(MigrationRun, AnswersCarryTheFailureCount) {
  struct Case {
    MigrationsRun run;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{}, R"({"applied":null,"skipped":null,"failures":0})"},
      {{{3}, {1, 2}, std::nullopt, {}, ""}, R"({"applied":[3],"skipped":[1,2],"failures":0})"},
      {{{}, {}, std::nullopt, {"v4: file missing — cannot rollback"}, ""},
       R"({"applied":null,"skipped":null,"errors":["v4: file missing — cannot rollback"],"failures":1})"},
      {{{1}, {}, 3, {"v3 stmt 2: boom"}, "migration failed"},
       R"({"applied":[1],"skipped":null,"failed":3,"errors":["v3 stmt 2: boom"],"failures":1})"},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonWriter w(out);
    c.run.writeJson(w);
    EXPECT_EQ(out, c.json);
  }
}

}  // namespace
}  // namespace korvex
