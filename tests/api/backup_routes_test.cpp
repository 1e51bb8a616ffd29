// The backup endpoints over the handlers: settings from JSON and forms, the backup directory as
// the only folder they reach, counting of outcomes, restore and clean-up.
#include "api/backup_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/backup_request.h"
#include "support/row_fixtures.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::makeRequest;
using testing::RecordingResponse;

// Unlike AccessRoutesTest::send, the body is always set, even when empty, and Content-Type only
// when one is given.
http::Request backupRequest(std::string method, std::string target, std::string contentType, std::string body) {
  http::Request r = makeRequest(std::move(method), std::move(target));
  if (!contentType.empty()) r.header.set("Content-Type", contentType);
  r.body = std::make_unique<http::StringBody>(std::move(body));
  return r;
}

TEST(BackupRequestTest, JsonSettings) {
  // Keys match without regard to case ("Target", "COMPRESS"). A null value is accepted, and the
  // unknown key "x" is ignored rather than refused.
  auto config = decodeBackupConfigJson(
      R"({"Target":"s3","COMPRESS":true,"compress_level":9,"sftp_port":2222,"s3_object_key":"k","path":null,"x":1})");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->Target, "s3");
  EXPECT_TRUE(config->Compress);
  EXPECT_EQ(config->CompressLevel, 9);
  EXPECT_EQ(config->SFTPPort, 2222);
  EXPECT_EQ(config->S3ObjectKey, "k");

  struct Case {
    const char* body;
    const char* error;
  };
  // Each bad body fails with its own message: an empty body gives "EOF", 22.5 and 4294967296
  // (2^32) do not fit the int field, and a top-level array is refused.
  for (const Case& c : {Case{"", "EOF"},
                        Case{R"({"compress":"true"})", "json: cannot unmarshal string into field compress of type bool"},
                        Case{R"({"sftp_port":22.5})", "json: cannot unmarshal number into field sftp_port of type int"},
                        Case{R"({"sftp_port":4294967296})", "json: cannot unmarshal number into field sftp_port of type int"},
                        Case{R"({"path":7})", "json: cannot unmarshal number into field path of type string"},
                        Case{"[1]", "json: cannot unmarshal array into the backup settings"}}) {
    auto decoded = decodeBackupConfigJson(c.body);
    ASSERT_FALSE(decoded) << c.body;
    EXPECT_EQ(decoded.error().message(), c.error) << c.body;
  }
}

TEST(BackupRequestTest, FormSettings) {
  FormValues form;
  // Form values are lenient. Only the exact text "true" turns compress on; "22x" and "fast" become
  // 0; "+7" and "-1" parse as 7 and -1; s3_object_key is never read from a form.
  form.body = {{"compress", "TRUE"}, {"sftp_port", "22x"}, {"compress_level", "+7"}, {"s3_object_key", "k"}};
  BackupConfig config = backupConfigFromForm(form);
  EXPECT_FALSE(config.Compress);  // only the exact text "true"
  EXPECT_EQ(config.SFTPPort, 0);
  EXPECT_EQ(config.CompressLevel, 7);
  EXPECT_EQ(config.S3ObjectKey, "");  // a form cannot name the object

  form.body = {{"compress", "true"}, {"sftp_port", "-1"}, {"compress_level", "fast"}};
  config = backupConfigFromForm(form);
  EXPECT_TRUE(config.Compress);
  EXPECT_EQ(config.SFTPPort, -1);
  EXPECT_EQ(config.CompressLevel, 0);
}

TEST(BackupRequestTest, CleanupLimitsFallBackToZero) {
  // The decoder matches keys without regard to case and keeps a negative limit as it is.
  CleanupRequest req = decodeCleanupRequest(R"({"DIR":"d","keep_last":3,"max_age_days":-2})");
  EXPECT_EQ(req.dir, "d");
  EXPECT_EQ(req.keepLast, 3);
  EXPECT_EQ(req.maxAgeDays, -2);
  // An empty or broken body, or a limit of the wrong type ("3" or 1.5), yields an all-zero request
  // with no dir either.
  for (const char* body : {"", "{", R"({"keep_last":"3"})", R"({"keep_last":1.5})", "[]"}) {
    req = decodeCleanupRequest(body);
    EXPECT_EQ(req.keepLast, 0) << body;
    EXPECT_EQ(req.maxAgeDays, 0) << body;
    EXPECT_EQ(req.dir, "") << body;
  }
}

// SetUp opens shop with one row in items and keeps the handle, so a restore test can later see
// that this handle was closed and replaced.
class BackupRoutesTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    backups_ = s->config().BackupDir;
    auto db = s->services().pool.open("shop", true);
    ASSERT_TRUE(db) << db.error().message();
    shop_ = *db;
    ASSERT_TRUE(shop_->CreateTable("items", {makeColumn("id", "INT", true)}));
    ASSERT_TRUE(shop_->Insert("items", makeRow({{"id", Value(int64_t(1))}})));
  }
  void TearDown() override {
    // The fixture's own reference to the database is dropped before the base teardown runs.
    shop_.reset();
    ServerTest::TearDown();
  }
  // Posts form-encoded settings to /api/backup. "" takes every default, which writes to the backup
  // directory on disk.
  std::string formBackup(const std::string& body = "") {
    auto w = serve(backupRequest("POST", "/api/backup", "application/x-www-form-urlencoded", body));
    return w.body;
  }
  // Names are sorted so a test can take the first file.
  std::vector<std::string> backupFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(backups_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string backups_;
  std::shared_ptr<Database> shop_;
};

TEST_F(BackupRoutesTest, BackupOutcomesAreCounted) {
  std::string body = formBackup();
  EXPECT_NE(body.find("\"success\":true,\"data\":{\"success\":true,\"target\":\"disk\",\"path\":\"" + backups_ +
                      "/shop_"),
            std::string::npos)
      << body;
  ASSERT_EQ(backupFiles().size(), 1u);

  // JSON only for the bare media type: with a charset the body is a form, and "compress" is unset.
  auto w = serve(backupRequest("POST", "/api/backup", "application/json; charset=utf-8", R"({"compress":true})"));
  EXPECT_NE(w.body.find(".kvx\",\"size\""), std::string::npos) << w.body;
  w = serve(backupRequest("POST", "/api/backup", "application/json", R"({"compress":true})"));
  EXPECT_NE(w.body.find(".kvx.gz\",\"size\""), std::string::npos) << w.body;

  w = serve(backupRequest("POST", "/api/backup", "application/json", R"({"target":"ftp"})"));
  EXPECT_TRUE(w.body.starts_with("{\"success\":false,\"data\":{\"success\":false,\"target\":\"ftp\"")) << w.body;
  EXPECT_TRUE(w.body.ends_with(",\"error\":\"unknown target: ftp\"}\n")) << w.body;
  EXPECT_EQ(s->services().metrics.BackupsOK.load(), 3);
  EXPECT_EQ(s->services().metrics.BackupsFail.load(), 1);

  w = serve(backupRequest("GET", "/api/metrics", "", ""));
  EXPECT_NE(w.body.find("\"backups_ok\":3,\"backups_fail\":1,"), std::string::npos) << w.body;

  // A type error in the JSON answers "bad json" with the decoder's message.
  w = serve(backupRequest("POST", "/api/backup", "application/json", R"({"compress":"yes"})"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"bad json: json: cannot unmarshal string into field compress of "
                    "type bool\"}\n");
}

TEST_F(BackupRoutesTest, FoldersOutsideTheBackupDirectoryAreRefused) {
  const fs::path outside = dir.path() / "elsewhere";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, fs::path(backups_) / "link");
  // Three escapes are tried: an absolute path outside, a "../" climb out, and a symlink inside
  // that points outside. Backup, listing and cleanup each refuse all three, and cleanup uses its
  // own body shape with status 400.
  for (const std::string& path : {outside.string(), backups_ + "/../elsewhere", backups_ + "/link/sub"}) {
    std::string body = formBackup("path=" + path);
    EXPECT_EQ(body, "{\"success\":false,\"error\":\"path must be inside the configured backup directory\"}\n")
        << path;
    auto w = serve(backupRequest("GET", "/api/backups?dir=" + path, "", ""));
    EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"dir must be inside the configured backup directory\"}\n");
    w = serve(backupRequest("POST", "/api/backup/cleanup", "", R"({"dir":")" + path + R"(","keep_last":1})"));
    EXPECT_EQ(w.status(), 400);
    EXPECT_EQ(w.body, "{\"error\":\"dir must be inside the configured backup directory\",\"ok\":false}\n");
  }
  // Nothing was written outside, and refusals are counted neither as successes nor as failures.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(s->services().metrics.BackupsOK.load() + s->services().metrics.BackupsFail.load(), 0);

  // A folder below the backup directory is fine, and is created.
  EXPECT_NE(formBackup("path=" + backups_ + "/daily").find("\"success\":true"), std::string::npos);
  auto w = serve(backupRequest("GET", "/api/backups?dir=" + backups_ + "/daily", "", ""));
  EXPECT_NE(w.body.find("\"name\":\"shop_"), std::string::npos) << w.body;
  w = serve(backupRequest("GET", "/api/backups", "", ""));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":null}\n");  // the folder itself holds none
}

TEST_F(BackupRoutesTest, RestoreReplacesAndReopensTheDatabase) {
  std::string body = formBackup();
  const std::string backup = backups_ + "/" + backupFiles().front();
  // A second row after the backup lets the restore show itself by the count going back to 1.
  ASSERT_TRUE(shop_->Insert("items", makeRow({{"id", Value(int64_t(2))}})));
  ASSERT_EQ(shop_->TableRowCount("items"), 2);

  // Refusals close nothing.
  fs::copy_file(backup, dir.file("outside.kvx"));
  struct Case {
    std::string form;
    std::string error;
  };
  // Each refusal (missing field, slash in the name, a file outside the directory, a "../" climb
  // out, a missing file) leaves the pool holding the same shop_ handle.
  for (const Case& c : {Case{"name=shop", "backup and name required"},
                        Case{"backup=" + backup + "&name=a/b", "invalid destination name: name may not contain '/' or '\\\\\\\\'"},
                        Case{"backup=" + dir.file("outside.kvx") + "&name=shop",
                             "backup path must be inside the configured backup directory"},
                        Case{"backup=" + backups_ + "/../outside.kvx&name=shop",
                             "backup path must be inside the configured backup directory"},
                        Case{"backup=" + backups_ + "/missing.kvx&name=shop",
                             "open backup: open " + backups_ + "/missing.kvx: No such file or directory"}}) {
    auto w = serve(backupRequest("POST", "/api/restore", "application/x-www-form-urlencoded", c.form));
    EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"" + c.error + "\"}\n") << c.form;
    EXPECT_EQ(s->services().pool.find("shop.kvx"), shop_);
  }

  // A successful restore closes the old handle and makes shop.kvx the pool's current database, now
  // holding the backup's single row.
  auto w = serve(
      backupRequest("POST", "/api/restore", "application/x-www-form-urlencoded", "backup=" + backup + "&name=shop.kvx"));
  EXPECT_TRUE(w.body.starts_with("{\"success\":true,\"data\":{\"path\":")) << w.body;
  EXPECT_NE(w.body.find("\"filename\":\"shop.kvx\""), std::string::npos) << w.body;
  EXPECT_NE(w.body.find("\"version\":\"Korvex dev\""), std::string::npos) << w.body;
  EXPECT_TRUE(shop_->closed());
  DatabaseHandle current = s->services().pool.current();
  ASSERT_TRUE(current.db);
  EXPECT_EQ(current.name, "shop.kvx");
  EXPECT_EQ(current.db->TableRowCount("items"), 1);
}

TEST_F(BackupRoutesTest, CleanupChecksMethodAndLimits) {
  // Cleanup accepts only POST (405 otherwise). An empty body leaves both limits at 0, which is
  // refused with 400.
  auto w = serve(backupRequest("GET", "/api/backup/cleanup", "", ""));
  EXPECT_EQ(w.status(), 405);
  EXPECT_EQ(w.body, "{\"error\":\"POST only\",\"ok\":false}\n");
  w = serve(backupRequest("POST", "/api/backup/cleanup", "", ""));
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.body, "{\"error\":\"specify keep_last or max_age_days\",\"ok\":false}\n");

  for (int i = 0; i < 5; ++i) std::ofstream(backups_ + "/shop_" + std::to_string(i) + ".kvx") << "x";
  // Ordered by modification time: make the names' order the age order.
  for (int i = 0; i < 5; ++i) {
    fs::last_write_time(backups_ + "/shop_" + std::to_string(i) + ".kvx",
                        fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  w = serve(backupRequest("POST", "/api/backup/cleanup", "", R"({"keep_last":3})"));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body, "{\"removed_count\":2,\"removed\":[\"" + backups_ + "/shop_1.kvx\",\"" + backups_ +
                        "/shop_0.kvx\"]}\n");
  // A second identical run removes nothing and answers removed as null, not an empty array.
  w = serve(backupRequest("POST", "/api/backup/cleanup", "", R"({"keep_last":3})"));
  EXPECT_EQ(w.body, "{\"removed_count\":0,\"removed\":null}\n");
}

}  // namespace
}  // namespace korvex
