// The request builders of audit events: actor and client address from the request, event names
// and details of each kind, the "ddl" statement classes and text cut, and silence while the log
// is off.
#include "auth/audit_events.h"
#include "auth/statement_class.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "auth/access.h"
#include "base/json_read.h"
#include "base/timefmt.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Each test gets a fresh data folder, an Access built on it and an audit log opened inside it, so
// lines() sees only that test's events.
class AuditEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.DataDir = dir.path().string();
    auto made = Access::create(config);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    access = std::move(*made);
    // The log lives on Access and is opened after creation. A failed open aborts the test before
    // any event could go unwritten unnoticed.
    ASSERT_TRUE(access->audit.open(dir.file("audit.log")).has_value());
  }

  http::Request request(std::string path = "/api/x") {
    http::Request r;
    r.method = "POST";
    r.path = std::move(path);
    r.remoteAddr = "192.0.2.7:4000";
    return r;
  }

  // Logs the request in as `user` through a session token.
  void logIn(http::Request& r, std::string username, std::string role) {
    // Sessions carry the store's own record: a session of an account the store lacks is dead.
    User account;
    account.Username = username;
    account.Role = std::move(role);
    // The account is added only if the store lacks that name, so logging a name in twice does not
    // fail on a duplicate. The session then holds the record found again in the store, not the
    // local copy.
    if (!access->users.find(username)) ASSERT_TRUE(access->users.add(std::move(account)).has_value());
    std::shared_ptr<User> user = access->users.find(username);
    access->addSession({"tok-" + username, std::chrono::system_clock::now(), false, user});
    // The token "tok-<name>" reaches the server only through the X-Token header set here.
    r.header.set("X-Token", "tok-" + username);
  }

  // The lines written so far, each parsed.
  std::vector<boost::json::object> lines() {
    std::ifstream in(dir.file("audit.log"));
    std::vector<boost::json::object> out;
    for (std::string line; std::getline(in, line);) {
      Result<boost::json::value> v = parseJson(line);
      // A line that is not a JSON object is reported but skipped, so the later size checks still
      // run on the rest.
      EXPECT_TRUE(v.has_value() && v->is_object()) << line;
      if (v && v->is_object()) out.push_back(v->as_object());
    }
    return out;
  }

  static std::string text(const boost::json::object& o, std::string_view key) {
    const boost::json::value* v = o.if_contains(key);
    // "<absent>" stands for a missing or non-string key, so presence and value are checked in one
    // comparison.
    return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string("<absent>");
  }

  testing::TempDir dir;
  Config config;
  std::unique_ptr<Access> access;
};

TEST_F(AuditEventsTest, EventNamesActorsAndTargets) {
  http::Request anonymous = request();
  http::Request alice = request("/api/backup");
  logIn(alice, "alice", "admin");

  // For login events the actor is the name typed, not a session's account. An anonymous request
  // with an empty name leaves the actor out.
  auditAuth(*access, anonymous, "bob", true);
  auditAuth(*access, anonymous, "", false);  // single-password mode: no name typed
  auditDB(*access, alice, "created", "sales.kvx");
  auditBackup(*access, alice, "failure", "disk", true, {{"error", auditText("disk full")}});
  auditBackup(*access, alice, "cleanup", "/b", false, {{"removed_count", auditNumber(0)}});
  auditRepair(*access, alice, "t", false, "");
  auditRBAC(*access, alice, "deleted", "carol", {});
  auditTenant(*access, alice, "claim_db", "acme", true, {{"db", auditText("Sales.kvx")}});

  struct Want {
    const char* event;
    const char* actor;
    const char* target;
  };
  // Expected lines in emit order. The event joins the kind and action: db plus created gives
  // db_created. A backup whose action is already "failure" gets no second suffix, while cleanup
  // with false becomes backup_cleanup_failure. Repair with false gives table_repair_failure.
  const std::vector<Want> want = {
      {"login_success", "bob", "<absent>"},
      {"login_failure", "<absent>", "<absent>"},
      {"db_created", "alice", "sales.kvx"},
      {"backup_failure", "alice", "disk"},  // the outcome named in the action: no doubled suffix
      {"backup_cleanup_failure", "alice", "/b"},
      {"table_repair_failure", "alice", "t"},
      {"rbac_user_deleted", "alice", "carol"},
      {"tenant_claim_db", "alice", "acme"},
  };
  std::vector<boost::json::object> got = lines();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(text(got[i], "event"), want[i].event);
    EXPECT_EQ(text(got[i], "actor"), want[i].actor) << want[i].event;
    EXPECT_EQ(text(got[i], "target"), want[i].target) << want[i].event;
    // Every line carries client_ip with the port cut from remoteAddr.
    EXPECT_EQ(text(got[i], "client_ip"), "192.0.2.7") << want[i].event;
  }
  EXPECT_FALSE(got[5].contains("details"));  // an empty repair text adds no details
  // The tenant builder adds the action and the success flag to the given details, and keys come
  // out in byte order.
  EXPECT_EQ(boost::json::serialize(got[7].at("details")), R"({"action":"claim_db","db":"Sales.kvx","success":true})");
}

TEST_F(AuditEventsTest, ViolationAndLockoutDetails) {
  http::Request r = request("/api/tables");
  logIn(r, "wendy", "write");
  auditRBACViolation(*access, r, "role_required:ddl actor_has:write");
  const auto before = std::chrono::system_clock::now();
  auditLockout(*access, r, "Wendy");
  const auto after = std::chrono::system_clock::now();

  std::vector<boost::json::object> got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(text(got[0], "actor"), "wendy");
  // A violation records the request path and the given reason as details, with the session's
  // account as actor.
  EXPECT_EQ(boost::json::serialize(got[0].at("details")),
            R"({"path":"/api/tables","reason":"role_required:ddl actor_has:write"})");
  EXPECT_EQ(text(got[1], "event"), "login_lockout");
  EXPECT_EQ(text(got[1], "actor"), "Wendy");  // as typed, not the session's account
  Result<TimePoint> until = parseRfc3339(text(got[1].at("details").as_object(), "lockout_until"));
  ASSERT_TRUE(until.has_value());
  using std::chrono::floor, std::chrono::seconds, std::chrono::minutes;
  // The lock ends 15 minutes after the attempt. The lower bound is floored to whole seconds so a
  // stamp truncated to seconds still passes.
  EXPECT_GE(*until, floor<seconds>(before + minutes(15)));
  EXPECT_LE(*until, after + minutes(15));
}

TEST_F(AuditEventsTest, SchemaChangingStatements) {
  struct Case {
    const char* sql;
    bool ddl;
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE t (a INT)", true},
      {"  drop table t", true},
      {"DROPX", true},  // a plain prefix test, as the role gate reads it
      {"/* x */ DROP TABLE t", true},
      {"-- note\nALTER TABLE t ADD b INT", true},
      {"# note\ntruncate t", true},
      {"RENAME TABLE a TO b", true},
      {"SELECT 1", false},
      {"INSERT INTO t VALUES (1)", false},
      {"WITH x AS (SELECT 1) SELECT * FROM x", false},
      {"GRANT ALL ON t TO u", true},
      {"/* DROP */ SELECT 1", false},
      {"-- DROP TABLE t", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlOperationRole(c.sql) == "ddl", c.ddl) << c.sql;
}

TEST_F(AuditEventsTest, DDLEventCutsLongStatements) {
  http::Request r = request("/api/query");
  logIn(r, "root", "admin");
  auditDDL(*access, r, "SELECT 1", "app.kvx", "");  // not schema-changing: nothing
  // Flavor is passed through into the details, and a schema-changing statement gives a line with
  // no target.
  auditDDL(*access, r, "CREATE TABLE t (a INT) -- <script>", "app.kvx", "mysql");
  // "CREATE TABLE t (", 600 letters and ")" make 617 characters, past the 500 kept.
  const std::string longSQL = "CREATE TABLE t (" + std::string(600, 'a') + ")";
  auditDDL(*access, r, longSQL, "other.kvx", "");

  std::vector<boost::json::object> got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(text(got[0], "event"), "ddl");
  EXPECT_EQ(text(got[0], "actor"), "root");
  EXPECT_FALSE(got[0].contains("target"));
  EXPECT_EQ(boost::json::serialize(got[0].at("details")),
            R"j({"db":"app.kvx","flavor":"mysql","sql":"CREATE TABLE t (a INT) -- <script>"})j");
  const auto& details = got[1].at("details").as_object();
  // The statement is cut to its first 500 characters with "...(truncated)" appended.
  EXPECT_EQ(text(details, "sql"), longSQL.substr(0, 500) + "...(truncated)");
  EXPECT_EQ(text(details, "db"), "other.kvx");

  // The raw line keeps the angle brackets escaped.
  std::ifstream in(dir.file("audit.log"));
  std::string first;
  std::getline(in, first);
  // The parsed value shows "<script>", so the escaping is checked on the raw text.
  EXPECT_NE(first.find(R"(-- \u003cscript\u003e)"), std::string::npos) << first;
}

TEST_F(AuditEventsTest, NothingWrittenWhileOff) {
  // Closing turns the log off; the file from SetUp stays, empty.
  ASSERT_TRUE(access->audit.close().has_value());
  http::Request r = request();
  auditAuth(*access, r, "bob", false);
  auditDDL(*access, r, "DROP TABLE t", "a.kvx", "");
  auditTenant(*access, r, "delete", "acme", true);
  // None of the three builders writes once the log is off.
  EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace korvex
