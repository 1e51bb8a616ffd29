// The audit log file: off without a path, created with its folder, appended to and never
// truncated, readable by its owner only, one JSON object per line also under concurrent writers.
#include "auth/audit_log.h"

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_read.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

std::string auditFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// getline drops the final newline without yielding an empty last entry, so the count equals the
// number of events.
std::vector<std::string> auditFileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(auditFileText(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

unsigned auditFileMode(const std::string& path) {
  struct stat st {};
  // EXPECT rather than ASSERT lets the helper return; on a failed stat st stays zeroed, so mode 0
  // makes the caller's check fail too.
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(AuditLogTest, LineFormat) {
  struct Case {
    const char* name;
    AuditEvent event;
    std::string line;
  };
  // Events list ts, event, actor, client_ip, target, details. Detail values are raw JSON text:
  // auditText quotes a string, and the literal "app.kvx" is passed already quoted. Empty optional
  // fields and empty details are left out of the line.
  const std::vector<Case> cases = {
      {"optional fields left out", {"2026-01-02T03:04:05.678Z", "login_success", "", "", "", {}},
       R"({"ts":"2026-01-02T03:04:05.678Z","event":"login_success"})"},
      {"declared order, detail keys in byte order",
       {"t", "ddl", "alice", "10.0.0.1", "", {{"sql", auditText("CREATE TABLE t (a INT)")}, {"db", R"("app.kvx")"}, {"flavor", R"("")"}}},
       R"j({"ts":"t","event":"ddl","actor":"alice","client_ip":"10.0.0.1","details":{"db":"app.kvx","flavor":"","sql":"CREATE TABLE t (a INT)"}})j"},
      {"HTML characters escaped in strings and details",
       {"t", "ddl", "a<b", "", "x&y", {{"sql", R"("SELECT '<script>'")"}}},
       R"({"ts":"t","event":"ddl","actor":"a\u003cb","target":"x\u0026y","details":{"sql":"SELECT '\u003cscript\u003e'"}})"},
      {"detail values of every kind",
       {"t", "backup_success", "", "", "disk", {{"size", auditNumber(42)}, {"compress", auditBool(true)}, {"path", auditText("a\nb")}}},
       R"({"ts":"t","event":"backup_success","target":"disk","details":{"compress":true,"path":"a\nb","size":42}})"},
  };
  for (const Case& c : cases) {
    // Each line ends with exactly one newline.
    EXPECT_EQ(auditLine(c.event), c.line + "\n") << c.name;
  }
  // A detail that is not one JSON value would break the line form: the event is dropped.
  EXPECT_EQ(auditLine({"t", "x", "", "", "", {{"bad", "{\n"}}}), "");
  EXPECT_EQ(auditLine({"t", "x", "", "", "", {{"bad", "1 2"}}}), "");
}

TEST(AuditLogTest, NoPathWritesNothing) {
  testing::TempDir dir;
  AuditLog log;
  ASSERT_TRUE(log.open("").has_value());
  EXPECT_FALSE(log.enabled());
  // With no path, emitting is silently ignored.
  log.emit({.Event = "login_success"});
  // Nothing is created in the folder, not even an empty file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(AuditLogTest, CreatesFolderAndAppendsOwnerOnly) {
  testing::TempDir dir;
  const std::string path = dir.file("logs/deeper/audit.log");
  {
    AuditLog log;
    ASSERT_TRUE(log.open(path).has_value());
    EXPECT_TRUE(log.enabled());
    // The inner scope ends this log before the file mode is read and the file is reopened.
    log.emit({.Event = "db_created", .Target = "a.kvx"});
  }
  EXPECT_EQ(auditFileMode(path), 0600u);
  ::chmod(path.c_str(), 0644);  // widened by someone else: narrowed again on open

  AuditLog log;
  ASSERT_TRUE(log.open(path).has_value());
  // Opening an existing file resets its mode to owner-only.
  EXPECT_EQ(auditFileMode(path), 0600u);
  log.emit({.Event = "db_deleted", .Target = "a.kvx"});
  const std::vector<std::string> lines = auditFileLines(path);
  ASSERT_EQ(lines.size(), 2u);  // the first line kept: appended, never truncated
  EXPECT_NE(lines[0].find(R"("event":"db_created")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("event":"db_deleted")"), std::string::npos);
  // The time stamp is UTC with exactly three digits of milliseconds.
  EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"re(^\{"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","event")re")))
      << lines[1];
}

TEST(AuditLogTest, OpenFailuresNameTheStep) {
  testing::TempDir dir;
  std::ofstream(dir.file("plain")) << "x";
  AuditLog log;
  Status dirFailed = log.open(dir.file("plain/sub/audit.log"));
  ASSERT_FALSE(dirFailed.has_value());
  // A path under a regular file cannot get its folders, and the message names that step.
  EXPECT_TRUE(dirFailed.error().message().starts_with("audit log dir: ")) << dirFailed.error().message();
  Status openFailed = log.open(dir.path().string());  // a folder cannot be opened for writing
  ASSERT_FALSE(openFailed.has_value());
  EXPECT_TRUE(openFailed.error().message().starts_with("open audit log: ")) << openFailed.error().message();
  // A failed open leaves the log disabled.
  EXPECT_FALSE(log.enabled());
}

TEST(AuditLogTest, CloseStopsWritingAndIsIdempotent) {
  testing::TempDir dir;
  const std::string path = dir.file("audit.log");
  AuditLog log;
  ASSERT_TRUE(log.open(path).has_value());
  log.emit({.Event = "one"});
  ASSERT_TRUE(log.close().has_value());
  // A second close also succeeds.
  EXPECT_TRUE(log.close().has_value());
  log.emit({.Event = "two"});
  EXPECT_FALSE(log.enabled());
  // The emit after close adds no line.
  EXPECT_EQ(auditFileLines(path).size(), 1u);
}

TEST(AuditLogTest, ConcurrentWritersNeverInterleaveLines) {
  testing::TempDir dir;
  const std::string path = dir.file("audit.log");
  AuditLog log;
  ASSERT_TRUE(log.open(path).has_value());
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  const std::string longText(3000, 'x');  // lines larger than a pipe buffer's atomic size
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Eight threads each write 200 lines of about 3000 bytes. target carries the thread index so
    // each thread's lines can be counted afterwards.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        log.emit({.Event = "e", .Target = std::to_string(t), .Details = {{"text", auditText(longText)}}});
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const std::vector<std::string> lines = auditFileLines(path);
  ASSERT_EQ(lines.size(), size_t(kThreads * kPerThread));
  std::vector<int> perThread(kThreads, 0);
  for (const std::string& line : lines) {
    Result<boost::json::value> v = parseJson(line);
    // A line broken by another writer's bytes would fail to parse here.
    ASSERT_TRUE(v.has_value()) << line.substr(0, 80);
    ++perThread[std::stoi(std::string(v->at("target").as_string()))];
  }
  // Every thread's 200 lines arrive, so no line was lost or merged.
  for (int n : perThread) EXPECT_EQ(n, kPerThread);
}

}  // namespace
}  // namespace korvex
