/*
 * Tests the backup service from the outside: the naming and size helpers, the gzip writer's level
 * handling, disk, compressed and SFTP backups of a freshly created database, and listing, cleanup,
 * path containment checks and restore of backup files. The BackupTest fixture opens a database
 * with one table in a temporary folder before each test and closes it after, so every backup works
 * from the same small page file. BackupRestoreTest instead seeds a plain destination file and
 * checks that failed restores leave it alone. Small helpers read, write, age and inspect files,
 * and results are compared byte for byte with the page file or with exact error texts. Several
 * tests also check that no staged or half-written file survives a success or a failure.
 */
#include "service/backup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

#include "support/civil_time.h"
#include "support/loopback_socket.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::civilTime;
using testing::CivilZone;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string rather
// than an error, so the caller's comparison is what fails.
std::string backupReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file and writes the bytes unchanged; an empty view leaves an empty
// file, which the listing test then grows to an exact size.
void backupWriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Returns only the permission bits, for example 0600, and drops the file-type bits of st_mode; a
// failed stat is reported as a test failure naming the path, and the zeroed stat then yields 0.
unsigned backupMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Collects the bare names of the folder's direct entries into a sorted set, so tests can scan or
// compare contents without caring about iteration order; subfolders are not descended into.
std::set<std::string> backupFolderNames(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Text that compresses, but differently at different levels.
std::string backupCompressibleText() {
  std::string text;
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    // A fixed-seed linear congruential step makes the text identical on every run, so compressed
    // outputs from separate calls can be compared byte for byte.
    x = x * 1103515245 + 12345;
    // The first number repeats with period 97 while the upper bits of x give pseudo-random values
    // from 0 to 999, leaving redundancy that different levels exploit differently.
    text += fmt::format("row {} value {} ", i % 97, (x >> 16) % 1000);
  }
  return text;
}

// Compresses in memory with the service's own gzip writer at the given level; the sink appends
// every emitted chunk to one string and always reports success.
std::string backupGzipBytes(std::string_view data, int level) {
  std::string out;
  auto gz = makeGzipWriter(
                [&out](std::string_view d) -> Status {
                  out.append(d);
                  return {};
                },
                level)
                .value();
  EXPECT_TRUE(gz->write(data));
  // finish is called after the last write so the output is a complete gzip stream; the restore
  // tests cut and damage these bytes on that assumption.
  EXPECT_TRUE(gz->finish());
  return out;
}

// Only one trailing lowercase .kvx is stripped: "/d/x.kvx.kvx" gives "x.kvx", while .db and
// uppercase .KVX are kept. The stamp is local civil time as YYYYMMDD_HHMMSS with zero padding.
TEST(BackupNamesTest, BaseNameAndStamp) {
  struct Case {
    const char* path;
    const char* base;
  };
  for (const Case& c : {Case{"/data/shop.kvx", "shop"}, Case{"shop.kvx", "shop"}, Case{"/d/shop.db", "shop.db"},
                        Case{"/d/x.kvx.kvx", "x.kvx"}, Case{"/d/notes.KVX", "notes.KVX"}}) {
    EXPECT_EQ(backupBaseName(c.path), c.base) << c.path;
  }
  EXPECT_EQ(backupStamp(civilTime(CivilZone::Local, 2026, 3, 5, 7, 8, 9)), "20260305_070809");
  EXPECT_EQ(backupStamp(civilTime(CivilZone::Local, 2026, 12, 31, 23, 59, 58)), "20261231_235958");
}

// Units step at each power of 1024, with one decimal from the second unit up. Values just below a
// step stay in the smaller unit: 1048575 bytes is 1023.999 of it, printed rounded as 1024.0, and
// 5368709120 + 536870912 bytes is 5.5 of the largest unit.
TEST(BackupNamesTest, SizeText) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  for (const Case& c : {Case{0, "0 Б"}, Case{1023, "1023 Б"}, Case{1024, "1.0 КБ"}, Case{1048575, "1024.0 КБ"},
                        Case{1048576, "1.0 МБ"}, Case{1073741823, "1024.0 МБ"}, Case{1073741824, "1.0 ГБ"},
                        Case{5368709120 + 536870912, "5.5 ГБ"}}) {
    EXPECT_EQ(backupSizeText(c.bytes), c.text) << c.bytes;
  }
}

// Level 6 is the reference. The assertion on level 1 proves this input tells levels apart, so
// equal outputs for 0, 10 and -1 really mean those levels fall back to the default rather than
// making the comparison vacuous.
TEST(BackupGzipTest, LevelsOutsideOneToNineUseTheDefault) {
  const std::string text = backupCompressibleText();
  const std::string atDefault = backupGzipBytes(text, 6);
  ASSERT_NE(backupGzipBytes(text, 1), atDefault);  // the levels really differ on this input
  for (int level : {0, 10, -1}) EXPECT_EQ(backupGzipBytes(text, level), atDefault) << level;
  EXPECT_LT(atDefault.size(), text.size() / 2);  // not a stored (level 0) stream
}

class BackupTest : public ::testing::Test {
 protected:
  // Each test gets a fresh shop.kvx with a single TEXT primary-key table. The backup folder path
  // is only computed, not created, so tests can check whether a backup created it.
  void SetUp() override {
    dbPath_ = dir_.file("shop.kvx");
    db_ = Database::OpenDatabase(dbPath_).value();
    Column id;
    id.Name = "id";
    id.Type = "TEXT";
    id.PrimaryKey = true;
    ASSERT_TRUE(db_->CreateTable("orders", {id}));
    backups_ = (dir_.path() / "backups").string();
  }
  // Close must succeed after every test, so a backup that left the database unusable fails here.
  void TearDown() override { ASSERT_TRUE(db_->Close()); }

  // Builds the minimal disk configuration; CompressLevel is left at whatever BackupConfig sets by
  // default.
  BackupConfig diskConfig(bool compress = false) {
    BackupConfig config;
    config.Target = "disk";
    config.Path = backups_;
    config.Compress = compress;
    return config;
  }
  // Nothing but the database's own files beside it: no snapshot copy left behind.
  void expectNoTempFilesBesideDb() {
    // Any entry whose name starts with the snapshot prefix, in the folder that holds the database,
    // counts as a leftover temporary copy.
    for (const std::string& name : backupFolderNames(dir_.path())) {
      EXPECT_FALSE(name.starts_with(".korvex-backup-")) << name;
    }
  }

  testing::TempDir dir_;
  std::string dbPath_;
  std::string backups_;
  // Opened in SetUp and closed in TearDown, so tests must not close it themselves.
  std::unique_ptr<Database> db_;
};

// A plain backup must be an exact byte copy named base_stamp.kvx inside the configured folder,
// created with owner-only permissions, and it must open as a database with the same table.
TEST_F(BackupTest, PlainDiskBackupIsAByteCopyThatOpens) {
  BackupResult result = backupDatabase(*db_, diskConfig());
  ASSERT_TRUE(result.Success) << result.Error;
  EXPECT_EQ(result.Target, "disk");
  EXPECT_TRUE(std::regex_match(result.Path, std::regex(backups_ + "/shop_[0-9]{8}_[0-9]{6}\\.kvx")))
      << result.Path;
  // The backup flushed the page file and nothing has written since: the two are equal.
  std::string pageFile = backupReadFile(dbPath_);
  EXPECT_EQ(backupReadFile(result.Path), pageFile);
  // Size reports the snapshot's byte count, which equals the page file here.
  EXPECT_EQ(result.Size, int64_t(pageFile.size()));
  EXPECT_FALSE(result.Duration.empty());
  EXPECT_EQ(backupMode(result.Path), 0600u);
  expectNoTempFilesBesideDb();

  auto copy = Database::OpenDatabase(result.Path).value();
  EXPECT_EQ(copy->tableNames(), std::vector<std::string>{"orders"});
  ASSERT_TRUE(copy->Close());
}

TEST_F(BackupTest, CompressedBackupRestoresToThePageFile) {
  BackupConfig config = diskConfig(true);
  config.CompressLevel = 0;  // the default level
  BackupResult result = backupDatabase(*db_, config);
  ASSERT_TRUE(result.Success) << result.Error;
  EXPECT_TRUE(result.Path.ends_with(".kvx.gz"));
  std::string pageFile = backupReadFile(dbPath_);
  EXPECT_EQ(result.Size, int64_t(pageFile.size()));  // the snapshot's size, not the .gz file's
  // The .gz file must be smaller than the page file, so compression was really applied.
  EXPECT_LT(fs::file_size(result.Path), pageFile.size());

  std::string restored = dir_.file("restored.kvx");
  // Restoring into a new path must reproduce the live page file exactly and give it mode 0600.
  ASSERT_TRUE(RestoreBackup(result.Path, restored));
  EXPECT_EQ(backupReadFile(restored), pageFile);
  EXPECT_EQ(backupMode(restored), 0600u);
}

TEST_F(BackupTest, SameSecondBackupsGetDistinctNames) {
  // Take every name a backup could pick in the next seconds, so that it must number its file.
  fs::create_directories(backups_);
  auto now = std::chrono::system_clock::now();
  std::set<std::string> taken;
  // Three consecutive seconds are occupied so the test still holds if the clock ticks over during
  // the backups. The first backup must then add a numeric suffix, and the regex expects that first
  // suffix to be _2.
  for (auto t : {now, now + seconds(1), now + seconds(2)}) {
    std::string path = backups_ + "/shop_" + backupStamp(t) + ".kvx";
    backupWriteFile(path, "earlier backup");
    taken.insert(path);
  }
  BackupResult first = backupDatabase(*db_, diskConfig());
  BackupResult second = backupDatabase(*db_, diskConfig());
  ASSERT_TRUE(first.Success) << first.Error;
  ASSERT_TRUE(second.Success) << second.Error;
  EXPECT_TRUE(std::regex_match(first.Path, std::regex(".*/shop_[0-9]{8}_[0-9]{6}_2\\.kvx"))) << first.Path;
  EXPECT_NE(first.Path, second.Path);
  // The earlier files keep their contents: numbering never overwrites an existing backup.
  for (const std::string& path : taken) EXPECT_EQ(backupReadFile(path), "earlier backup") << path;
  EXPECT_EQ(backupReadFile(first.Path), backupReadFile(dbPath_));
}

// Each config fails only at the target step: the snapshot was taken (Size above zero, Duration
// set), but no path is reported. Target matching is case-sensitive, as "Disk" shows, and an empty
// target leaves nothing after the colon.
TEST_F(BackupTest, FailuresBeforeAndInTheTargetStep) {
  struct Case {
    const char* target;
    std::string path;
    const char* error;
  };
  for (const Case& c : {Case{"", "", "unknown target: "}, Case{"Disk", backups_, "unknown target: Disk"},
                        Case{"disk", "", "path is required for disk backup"},
                        Case{"sftp", "", "sftp_host is required"},
                        Case{"s3", "", "s3_bucket is required"}}) {
    BackupConfig config;
    config.Target = c.target;
    config.Path = c.path;
    BackupResult result = backupDatabase(*db_, config);
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Error, c.error);
    EXPECT_EQ(result.Path, "");
    EXPECT_GT(result.Size, 0);
    EXPECT_FALSE(result.Duration.empty());  // the target step was reached
  }
  // A failure deletes the snapshot and never creates the backup folder.
  expectNoTempFilesBesideDb();
  EXPECT_FALSE(fs::exists(backups_));
}

// Another session holds the write slot for one second, so a backup that waits only 50ms gives up
// before copying. Size 0 and an empty Duration set this apart from the failures above, which
// reached the target step.
TEST_F(BackupTest, HeldWriteSlotTimesOutWithoutACopy) {
  ASSERT_TRUE(db_->txWrite().AcquireTxWrite("session-1", seconds(1)));
  BackupResult result = backupDatabase(*db_, diskConfig(), milliseconds(50));
  // Released right after the call, before any check, so the slot is not left held for the rest of
  // the test.
  db_->txWrite().ReleaseTxWrite("session-1");
  EXPECT_FALSE(result.Success);
  EXPECT_EQ(result.Error, "backup: database is locked by another write transaction (waited 50ms)");
  EXPECT_EQ(result.Size, 0);
  EXPECT_EQ(result.Duration, "");
  expectNoTempFilesBesideDb();
  EXPECT_FALSE(fs::exists(backups_));
}

// Serialises a hand-built result and expects the keys in a fixed order; the error key appears,
// last, only once Error is non-empty.
TEST_F(BackupTest, ResultJson) {
  BackupResult result;
  result.Target = "disk";
  result.Size = 8192;
  result.Duration = "1.5ms";
  result.Timestamp = civilTime(CivilZone::Local, 2026, 3, 5, 7, 8, 9) + milliseconds(250);
  std::string ts = formatRfc3339Nano(result.Timestamp, TimeZone::Local);
  // The regex pins the local time, with 250ms written as .25 and its trailing zero dropped, and
  // accepts any zone suffix, so the test does not depend on the machine's zone.
  ASSERT_TRUE(std::regex_match(ts, std::regex(R"(2026-03-05T07:08:09\.25(Z|[+-][0-9]{2}:[0-9]{2}))"))) << ts;
  std::string json;
  JsonWriter w(json);
  result.writeJson(w);
  EXPECT_EQ(json, R"({"success":false,"target":"disk","path":"","size":8192,"duration":"1.5ms","timestamp":")" + ts +
                      R"("})");
  result.Error = "unknown target: x";
  json.clear();
  JsonWriter w2(json);
  result.writeJson(w2);
  EXPECT_TRUE(json.ends_with(R"(","error":"unknown target: x"})")) << json;
}

// ---- SFTP ----

// A loopback port: listening when `listen` is set, else bound and closed again (refuses).
struct BackupLoopbackPort {
  int fd = -1;
  int port = 0;
  // When listen is false, the port is bound and then released, so a connection to it should be
  // refused because nothing listens there.
  explicit BackupLoopbackPort(bool listen) {
    fd = testing::bindLoopbackSocket(port);
    if (listen) {
      // The test never accepts; the kernel completes the handshake on a listening socket, so the
      // service's connect succeeds.
      EXPECT_EQ(::listen(fd, 4), 0);
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  ~BackupLoopbackPort() {
    if (fd >= 0) ::close(fd);
  }
};

// Points TMPDIR at a folder of the test's own while it lives, and restores the previous value.
class BackupScopedTmpDir {
 public:
  // Saves the previous TMPDIR only when it was set, so the destructor can tell restoring a value
  // apart from unsetting the variable.
  explicit BackupScopedTmpDir(const std::string& path) {
    if (const char* before = std::getenv("TMPDIR")) before_ = before;
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~BackupScopedTmpDir() {
    if (before_) {
      ::setenv("TMPDIR", before_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when TMPDIR was unset before the guard.
  std::optional<std::string> before_;
};

TEST_F(BackupTest, SftpReportsReachabilityAndLeavesNoStagedCopy) {
  struct Case {
    bool listening;
    bool compress;
  };
  testing::TempDir staging;
  // TMPDIR points at a private folder, so the test can check that nothing staged under it remains
  // after each attempt.
  BackupScopedTmpDir tmp(staging.path().string());
  // Two cases: a refused port with plain output, and a listening port with compression; neither
  // uploads, and both must report failure.
  for (const Case& c : {Case{false, false}, Case{true, true}}) {
    BackupLoopbackPort server(c.listening);
    BackupConfig config;
    config.Target = "sftp";
    config.SFTPHost = "127.0.0.1";
    config.SFTPPort = server.port;
    config.Compress = c.compress;
    BackupResult result = backupDatabase(*db_, config);
    EXPECT_FALSE(result.Success);
    std::smatch m;
    if (c.listening) {
      ASSERT_TRUE(std::regex_match(result.Error, m,
                                   std::regex("sftp: backup (shop_[0-9]{8}_[0-9]{6}\\.kvx\\.gz) not uploaded and not kept"
                                              " — install libssh2 for automated SFTP upload to 127\\.0\\.0\\.1:" +
                                              std::to_string(server.port) + "/backup/(.*)")))
          << result.Error;
      // The local file name captured from the message must equal the remote name after /backup/,
      // so the message names the same file at both ends.
      EXPECT_EQ(m[1], m[2]);
    } else {
      EXPECT_TRUE(std::regex_match(
          result.Error,
          std::regex("sftp connect: dial tcp 127\\.0\\.0\\.1:" + std::to_string(server.port) +
                     ": connect: connection refused \\(backup shop_[0-9]{8}_[0-9]{6}\\.kvx not kept: the staged copy "
                     "was deleted\\)")))
          << result.Error;
    }
    // The staged copy held the whole database: it is gone, with its private folder, as the
    // message says.
    EXPECT_TRUE(fs::is_empty(staging.path())) << fs::directory_iterator(staging.path())->path();
  }
}

// ---- listing and cleanup ----

void backupSetAge(const std::string& path, std::chrono::seconds age) {
  // Sets both access and modification times to now minus age, truncated to whole seconds. An
  // ASSERT failure here ends only this helper, not the calling test.
  auto when = std::chrono::system_clock::now() - age;
  auto secs = std::chrono::system_clock::to_time_t(when);
  timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Only names ending exactly in .kvx or .kvx.gz count: the uppercase name, .bak, .tmp and a
// directory called folder.kvx are skipped. Entries come back sorted by name with sizes in the
// backupSizeText format, so 1048575 bytes shows as "1024.0 КБ".
TEST(BackupListTest, ListsBackupFilesByNameWithSizeText) {
  testing::TempDir dir;
  struct Entry {
    const char* name;
    uint64_t size;
  };
  for (const Entry& e : {Entry{"b_1.kvx", 1023}, Entry{"a_2.kvx.gz", 1048575}, Entry{"c_3.kvx", 1048576},
                         Entry{"notes.KVX", 1}, Entry{"shop.kvx.bak", 1}, Entry{"shop.kvx.gz.tmp", 1}}) {
    std::string path = dir.file(e.name);
    backupWriteFile(path, "");
    // resize_file gives each file its exact size filled with zero bytes, without writing content.
    fs::resize_file(path, e.size);
  }
  fs::create_directory(dir.path() / "folder.kvx");

  auto list = ListBackups(dir.path().string());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "a_2.kvx.gz");
  EXPECT_EQ(list[0].Size, "1024.0 КБ");
  EXPECT_EQ(list[0].Path, dir.file("a_2.kvx.gz"));
  EXPECT_EQ(list[1].Name, "b_1.kvx");
  EXPECT_EQ(list[1].Size, "1023 Б");
  EXPECT_TRUE(std::regex_match(list[1].ModTime, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
  EXPECT_EQ(list[2].Size, "1.0 МБ");

  std::string json;
  JsonWriter w(json);
  list[1].writeJson(w);
  EXPECT_EQ(json, R"({"name":"b_1.kvx","size":"1023 Б","mod_time":")" + list[1].ModTime + R"(","path":")" +
                      dir.file("b_1.kvx") + R"("})");

  // A missing folder yields an empty list, not an error, unlike CleanupBackups below.
  EXPECT_TRUE(ListBackups(dir.file("missing")).empty());
}

// A file is removed when either limit calls for it, and zero or negative values turn a limit off.
// For example, keepLast 2 with 36 hours removes old2 (48h) by age and old3 by both limits, while
// keepLast 5 with 73 hours removes nothing because the oldest file is 72 hours old.
TEST(BackupCleanupTest, KeepLastAndMaxAgeAreAlternatives) {
  struct Case {
    int64_t keepLast;
    std::chrono::nanoseconds maxAge;
    std::vector<std::string> removed;  // newest first
  };
  const std::vector<Case> cases = {
      {2, nanoseconds(0), {"old3.kvx"}},
      {2, hours(36), {"old2.kvx.gz", "old3.kvx"}},
      {0, hours(36), {"old2.kvx.gz", "old3.kvx"}},
      {1, nanoseconds(0), {"old2.kvx.gz", "old3.kvx"}},
      {5, hours(73), {}},
      {0, nanoseconds(0), {}},
      {-1, hours(-1), {}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    int days = 1;
    for (const char* name : {"new1.kvx", "old2.kvx.gz", "old3.kvx"}) {
      backupWriteFile(dir.file(name), "x");
      // days++ gives ages of 24, 48 and 72 hours, in list order.
      backupSetAge(dir.file(name), std::chrono::hours(24 * days++));
    }
    for (const char* other : {"notes.KVX", "shop.kvx.bak"}) {
      // These names are 30 days old, older than any limit, so their survival shows they are never
      // candidates.
      backupWriteFile(dir.file(other), "x");
      backupSetAge(dir.file(other), std::chrono::hours(24 * 30));
    }
    CleanupResult result = CleanupBackups(dir.path().string(), c.keepLast, c.maxAge);
    EXPECT_TRUE(result.status) << result.status.error().message();
    std::vector<std::string> expected;
    for (const std::string& name : c.removed) expected.push_back(dir.file(name));
    EXPECT_EQ(result.removed, expected) << c.keepLast << " " << c.maxAge.count();
    for (const std::string& name : c.removed) EXPECT_FALSE(fs::exists(dir.file(name)));
    EXPECT_TRUE(fs::exists(dir.file("notes.KVX")));
    EXPECT_TRUE(fs::exists(dir.file("shop.kvx.bak")));
  }
}

// A database file (one with a write-ahead log beside it) in a backup folder is neither listed nor
// ever removed, whatever the limits say.
TEST(BackupCleanupTest, DatabaseFilesAreNeverBackups) {
  testing::TempDir dir;
  // All four files are 400 days old; only the .wal beside live.kvx marks it as a database.
  for (const char* name : {"live.kvx", "live.kvx.wal", "shop_1.kvx", "shop_2.kvx.gz"}) {
    backupWriteFile(dir.file(name), "x");
    backupSetAge(dir.file(name), hours(24 * 400));
  }
  auto list = ListBackups(dir.path().string());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "shop_1.kvx");
  EXPECT_EQ(list[1].Name, "shop_2.kvx.gz");

  // keepLast 1 with a one-hour age limit would remove every backup, so exactly the two shop files
  // go and both live files stay.
  CleanupResult result = CleanupBackups(dir.path().string(), 1, hours(1));
  EXPECT_TRUE(result.status);
  EXPECT_EQ(result.removed.size(), 2u);
  EXPECT_EQ(backupFolderNames(dir.path()), (std::set<std::string>{"live.kvx", "live.kvx.wal"}));
}

TEST(BackupCleanupTest, UnreadableFolderIsAnError) {
  testing::TempDir dir;
  // Unlike ListBackups, a missing folder is an error here, and nothing is reported as removed.
  CleanupResult result = CleanupBackups(dir.file("missing"), 1, nanoseconds(0));
  EXPECT_FALSE(result.status);
  EXPECT_TRUE(result.removed.empty());
}

// ---- containment ----

TEST(BackupPathsTest, InsideTheFolderAfterFollowingLinks) {
  testing::TempDir dir;
  const fs::path backups = dir.path() / "backups";
  fs::create_directories(backups / "daily");
  fs::create_directories(dir.path() / "data");
  backupWriteFile((dir.path() / "data" / "live.kvx").string(), "db");
  // Inside backups, a directory link and a file link lead out to data; outside, alias leads into
  // backups/daily, and backups2 only shares the name prefix.
  fs::create_directory_symlink(dir.path() / "data", backups / "to-data");
  fs::create_symlink(dir.path() / "data" / "live.kvx", backups / "live-link.kvx");
  fs::create_symlink(backups / "daily", dir.path() / "alias");
  fs::create_directories(dir.path() / "backups2");

  struct Case {
    fs::path path;
    bool inside;
  };
  const std::vector<Case> cases = {
      {backups, true},
      {backups / "daily", true},
      {backups / "daily" / "..", true},
      {backups / "..shop_1.kvx", true},              // a name that begins with two dots
      {backups / "new" / "deeper", true},            // folders a backup is about to create
      {backups / "..", false},
      {backups / "daily" / ".." / ".." / "data", false},
      {backups / "missing" / ".." / ".." / "data", false},
      {dir.path() / "backups2", false},               // a shared prefix is not a parent
      {backups / "to-data", false},                   // a link that leads out
      {backups / "to-data" / "live.kvx", false},
      {backups / "live-link.kvx", false},
      {dir.path() / "alias", true},                   // a link from outside that leads in
  };
  // Root and candidates both go through resolveBackupPath, so paths are compared after links are
  // followed and .. is applied. The to-data and missing cases show that .. is applied after links,
  // and new/deeper shows that paths which do not exist yet still resolve.
  auto root = resolveBackupPath(backups.string());
  ASSERT_TRUE(root) << root.error().message();
  for (const Case& c : cases) {
    auto resolved = resolveBackupPath(c.path.string());
    ASSERT_TRUE(resolved) << c.path;
    EXPECT_EQ(backupPathInside(*resolved, *root), c.inside) << c.path << " -> " << *resolved;
  }
  // The filesystem root contains every path.
  EXPECT_TRUE(backupPathInside("/anything", "/"));
}

// ---- restore ----

class BackupRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = backupCompressibleText();
    dest_ = dir_.file("live.kvx");
    // The destination starts as a small known text, so any partial or wrong write shows up as
    // changed content.
    backupWriteFile(dest_, "the live database");
  }
  // The destination is untouched and no half-written file is left beside it.
  void expectDestinationIntact() {
    EXPECT_EQ(backupReadFile(dest_), "the live database");
    for (const std::string& name : backupFolderNames(dir_.path())) {
      // Any name containing .restore- counts as a leftover temporary file.
      EXPECT_FALSE(name.find(".restore-") != std::string::npos) << name;
    }
  }

  testing::TempDir dir_;
  std::string content_;
  std::string dest_;
};

TEST_F(BackupRestoreTest, PlainAndCompressedBackupsReplaceTheDestination) {
  std::string plain = dir_.file("b.kvx");
  backupWriteFile(plain, content_);
  ASSERT_TRUE(RestoreBackup(plain, dest_));
  EXPECT_EQ(backupReadFile(dest_), content_);

  // Two gzip members one after the other decode as their concatenation.
  std::string gz = dir_.file("b.kvx.gz");
  // The first member is written at level 6 and the second at level 1; restore must keep reading
  // after the first member ends.
  backupWriteFile(gz, backupGzipBytes(content_, 6) + backupGzipBytes("tail", 1));
  ASSERT_TRUE(RestoreBackup(gz, dest_));
  EXPECT_EQ(backupReadFile(dest_), content_ + "tail");
  // The replaced destination gets mode 0600 even though the fixture created it with default
  // permissions.
  EXPECT_EQ(backupMode(dest_), 0600u);
}

TEST_F(BackupRestoreTest, DamagedBackupsLeaveTheDestinationIntact) {
  const std::string gz = backupGzipBytes(content_, 6);
  std::string badChecksum = gz;
  badChecksum[badChecksum.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // Errors are prefixed by stage: decompress when the stream's start is unreadable, copy when
  // decoding fails later. Junk after a complete member is read as a second member whose header is
  // invalid.
  const std::vector<Case> cases = {
      {"truncated.kvx.gz", gz.substr(0, gz.size() / 2), "copy: unexpected EOF"},
      {"no-trailer.kvx.gz", gz.substr(0, gz.size() - 8), "copy: unexpected EOF"},
      {"checksum.kvx.gz", badChecksum, "copy: gzip: invalid checksum"},
      {"trailing.kvx.gz", gz + "junk at the end", "copy: gzip: invalid header"},
      {"plain.kvx.gz", content_, "decompress: gzip: invalid header"},
      {"empty.kvx.gz", "", "decompress: EOF"},
      {"short.kvx.gz", gz.substr(0, 4), "decompress: unexpected EOF"},
  };
  for (const Case& c : cases) {
    std::string path = dir_.file(c.name);
    backupWriteFile(path, c.bytes);
    auto restored = RestoreBackup(path, dest_);
    ASSERT_FALSE(restored) << c.name;
    EXPECT_EQ(restored.error().message(), c.error) << c.name;
    expectDestinationIntact();
  }
  // A missing source fails when it is opened, before the destination is touched.
  auto missing = RestoreBackup(dir_.file("missing.kvx"), dest_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("open backup: ")) << missing.error().message();
  expectDestinationIntact();
}

// The old database's log must never be replayed onto the restored file: here the log still holds
// committed work (as after a crash) when the backup of another database replaces the file.
TEST_F(BackupRestoreTest, OldLogIsNotReplayedOntoTheRestoredFile) {
  // other gets a table named fresh and is closed cleanly; live gets a table named old plus a row.
  const std::string live = dir_.file("shop.kvx");
  const std::string other = dir_.file("other.kvx");
  {
    auto db = Database::OpenDatabase(other).value();
    ASSERT_TRUE(db->CreateTable("fresh", {makeColumn("id", "INT", true)}));
    ASSERT_TRUE(db->Close());
  }
  std::string pendingLog;
  {
    auto db = Database::OpenDatabase(live).value();
    ASSERT_TRUE(db->CreateTable("old", {makeColumn("id", "INT", true)}));
    ASSERT_TRUE(db->Insert("old", makeRow({{"id", Value(int64_t(1))}})));
    // Read before Close, while the log still holds the committed insert, so it can be written back
    // after Close.
    pendingLog = backupReadFile(live + ".wal");
    ASSERT_TRUE(db->Close());
  }
  ASSERT_GT(pendingLog.size(), 8u);
  backupWriteFile(live + ".wal", pendingLog);  // as a crash would have left it

  const std::string backup = dir_.file("other_backup.kvx");
  fs::copy_file(other, backup);
  ASSERT_TRUE(RestoreBackup(backup, live));
  // The old .wal and .lock beside the destination are gone after restore, so reopening sees only
  // the restored page file.
  EXPECT_FALSE(fs::exists(live + ".wal"));
  EXPECT_FALSE(fs::exists(live + ".lock"));

  auto restored = Database::OpenDatabase(live);
  ASSERT_TRUE(restored) << restored.error().message();
  // Only the backup's table is present, and nothing from the old database's log.
  EXPECT_EQ((*restored)->tableNames(), std::vector<std::string>{"fresh"});
  ASSERT_TRUE((*restored)->Close());
}

// A database that is open is not replaced under its owner (who would go on using the old file).
TEST_F(BackupRestoreTest, OpenDestinationIsRefused) {
  const std::string live = dir_.file("busy.kvx");
  // The database stays open for the whole test and keeps its log and lock while RestoreBackup
  // runs.
  auto db = Database::OpenDatabase(live).value();
  ASSERT_TRUE(db->CreateTable("kept", {makeColumn("id", "INT", true)}));
  const std::string before = backupReadFile(live);

  std::string backup = dir_.file("b.kvx");
  backupWriteFile(backup, content_);
  auto restored = RestoreBackup(backup, live);
  ASSERT_FALSE(restored);
  // The refusal carries the FileLocked code, and both the page file and the log are left
  // untouched.
  EXPECT_TRUE(restored.error().is(Code::FileLocked)) << restored.error().message();
  EXPECT_EQ(backupReadFile(live), before);
  EXPECT_TRUE(fs::exists(live + ".wal"));
  // Closed only after the checks, so the lock is held throughout the restore attempt.
  ASSERT_TRUE(db->Close());
}

}  // namespace
}  // namespace korvex
