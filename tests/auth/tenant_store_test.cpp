// The tenant store: the comparison form of database names, the user's own list, validation of
// tenants.json, claims, releases, replacements and deletions with their saved file, the access
// test and listing filter under tenancy, and the fail-closed rule after a failed load.
#include "auth/tenant_store.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "auth/access.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Reads the file back byte for byte, so a test can compare the saved text exactly or confirm that
// the store left it untouched.
std::string tenantFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is flushed and closed at the end of this statement, so the whole text is on
// disk before any store opens the file.
void writeTenantFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Turns a Result into "ok" or its error message, so success and failure fit one string column in
// the case tables.
template <class T>
std::string errorText(const Result<T>& r) {
  return r ? std::string("ok") : r.error().message();
}

// The user's own database list defaults to empty, so in most cases only tenant membership or the
// admin role can open anything.
User tenantUser(std::string name, std::string role, std::vector<std::string> dbs = {}) {
  return User{std::move(name), std::move(role), std::move(dbs)};
}

// The expected values show the rule: trim white space (Unicode spaces included), fold case, then
// strip one trailing ".kvx". "a.kvx.kvx" keeps "a.kvx" because only one suffix goes, ".kvx"
// becomes empty, and "kvx" has no dot, so it stays.
TEST(TenantNamesTest, NormalizeDBName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Sales.KVX ", "sales"},
      {"sales", "sales"},
      {"\t sales.kvx\n", "sales"},
      {".kvx", ""},
      {"a.kvx.kvx", "a.kvx"},
      {"kvx", "kvx"},
      {"ÄRGER.kvx", "ärger"},
      {"\u3000Shop\u00a0", "shop"},  // Unicode white space trimmed
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeDBName(in), want) << in;
}

// List entries are normalized before the comparison and the db argument is taken as already
// normalized. "*" counts only as a whole entry, as "**" shows, and case folding goes beyond ASCII,
// so the long s equals s.
TEST(TenantNamesTest, UserHasDBInList) {
  struct Case {
    std::vector<std::string> list;
    const char* db;  // already normalized, as callers pass it
    bool want;
  };
  const std::vector<Case> cases = {
      {{"*"}, "anything", true},
      {{"Shop.KVX"}, "shop", true},
      {{"other", " Shop "}, "shop", true},
      {{"ÄRGER.kvx"}, "ärger", true},
      {{"ſhop"}, "shop", true},  // the long s folds to s
      {{"shop2"}, "shop", false},
      {{"**"}, "shop", false},
      {{}, "shop", false},
  };
  for (const Case& c : cases) {
    // The message prints the list size because a vector has no stream output.
    EXPECT_EQ(userHasDBInList(tenantUser("u", "read", c.list), c.db), c.want) << c.db << " in " << c.list.size();
  }
}

// Each test gets a fresh temporary directory. loaded() writes the text, then constructs and loads
// a store; when the load fails it records the failure but still returns the store.
class TenantStoreTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.file("tenants.json"); }
  std::unique_ptr<TenantStore> loaded(std::string_view fileText) {
    writeTenantFile(path(), fileText);
    auto store = std::make_unique<TenantStore>(path());
    Status st = store->load();
    EXPECT_TRUE(st.has_value()) << errorText(st);
    return store;
  }
  testing::TempDir dir;
};

// Each case writes the file and loads a new store. Keys match without regard to case and unknown
// keys are ignored. null, an empty list and a null list all load with tenancy off. IDs must match
// the pattern in the message, and duplicate IDs are refused. A database claimed twice after
// normalization is refused too, even inside one tenant ("a" and "A.KVX").
TEST_F(TenantStoreTest, LoadValidation) {
  struct Case {
    const char* file;
    const char* error;  // "ok" when the file loads
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"", "parse tenants.json: unexpected end of JSON input", false},
      {"null", "ok", false},
      {R"({"tenants": []})", "ok", false},
      {R"({"tenants": null})", "ok", false},
      {R"({"TENANTS": [{"ID": "t1", "Databases": ["a"]}], "other": 1})", "ok", true},
      {R"([])", "parse tenants.json: json: cannot unmarshal array into the tenants file", false},
      {R"({"tenants": [{"id": 5}]})", "parse tenants.json: json: cannot unmarshal number into tenant field id of type string", false},
      {R"({"tenants": [{"id": "a.b"}]})", "tenant \"a.b\" has invalid ID \u2014 must match ^[a-zA-Z0-9_-]{1,40}$", false},
      {R"({"tenants": [{"id": " t1"}]})", "tenant \" t1\" has invalid ID \u2014 must match ^[a-zA-Z0-9_-]{1,40}$", false},
      {R"({"tenants": [{"id": "t1"}, {"id": "t1"}]})", "duplicate tenant ID: t1", false},
      {R"({"tenants": [{"id": "t1", "databases": ["Sales.kvx"]}, {"id": "t2", "databases": ["sales"]}]})",
       "database \"sales\" claimed by both tenants t1 and t2", false},
      {R"({"tenants": [{"id": "t1", "databases": ["a", "A.KVX"]}]})", "database \"a\" claimed by both tenants t1 and t1",
       false},
  };
  for (const Case& c : cases) {
    writeTenantFile(path(), c.file);
    TenantStore store(path());
    EXPECT_EQ(errorText(store.load()), c.error) << c.file;
    EXPECT_EQ(store.Enabled(), c.enabled) << c.file;
    // A failed load lists nothing, so a tenant that was only partly checked never becomes visible.
    if (std::string_view(c.error) != "ok") EXPECT_TRUE(store.List().empty()) << c.file;
  }
}

// A missing file is not an error. The store loads empty, and Enabled follows whether any tenant
// exists at all.
TEST_F(TenantStoreTest, MissingFileIsAnEmptyLoadedStore) {
  TenantStore store(path());
  ASSERT_TRUE(store.load().has_value());
  EXPECT_FALSE(store.Enabled());
  ASSERT_TRUE(store.Upsert("t1", "", {}, {}, {}, "").has_value());
  EXPECT_TRUE(store.Enabled());
  ASSERT_TRUE(store.Delete("t1").has_value());
  EXPECT_FALSE(store.Enabled());  // the last tenant gone: tenancy off again
}

// After a failed load, every change returns the same refusal and the file keeps its exact text, so
// the broken file is never replaced by the empty state held in memory.
TEST_F(TenantStoreTest, FailedLoadNeverOverwritesTheFile) {
  const std::string broken = R"({"tenants": [{"id": "t1", "databases": ["a"]}, {"id": "t2", "databases": ["A"]}]})";
  writeTenantFile(path(), broken);
  TenantStore store(path());
  ASSERT_FALSE(store.load().has_value());
  EXPECT_FALSE(store.Enabled());
  const std::string refused =
      "tenants.json could not be loaded: tenant changes are refused until it is fixed and the server restarted";
  EXPECT_EQ(errorText(store.Upsert("t3", "", {}, {}, {}, "")), refused);
  EXPECT_EQ(errorText(store.ClaimDB("t1", "b")), refused);
  EXPECT_EQ(errorText(store.ReleaseDB("a")), refused);
  EXPECT_EQ(errorText(store.Delete("t1")), refused);
  EXPECT_EQ(tenantFileText(path()), broken);

  // A store that was constructed but never loaded is refused in the same way, so load() must come
  // before any change.
  TenantStore neverLoaded(path());  // a store whose load was never called is no better
  EXPECT_EQ(errorText(neverLoaded.Upsert("t3", "", {}, {}, {}, "")), refused);
  EXPECT_EQ(tenantFileText(path()), broken);
}

TEST_F(TenantStoreTest, UpsertValidatesAndKeepsDatabases) {
  auto store = loaded("null");
  struct Case {
    std::string id;
    const char* error;
  };
  // IDs take 1 to 40 characters from letters, digits, underscore and hyphen: 40 'a's pass, while
  // 41, an empty ID and a dotted ID fail.
  const std::vector<Case> cases = {
      {std::string(40, 'a'), "ok"},
      {"a_b-C9", "ok"},
      {std::string(41, 'a'), "invalid tenant ID \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" \u2014 must match ^[a-zA-Z0-9_-]{1,40}$"},
      {"", "invalid tenant ID \"\" \u2014 must match ^[a-zA-Z0-9_-]{1,40}$"},
      {"a.b", "invalid tenant ID \"a.b\" \u2014 must match ^[a-zA-Z0-9_-]{1,40}$"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorText(store->Upsert(c.id, "", {}, {}, {}, "")), c.error) << c.id;
  }

  // Upsert ignores the databases argument. Creation leaves Databases empty, and a replacement
  // keeps what was claimed, so only claims, releases and deletions move databases.
  auto created = store->Upsert("acme", "", {"ann"}, {}, {"ignored"}, "");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->Name, "acme");            // an empty name becomes the id
  EXPECT_TRUE(created->Databases.empty());     // databases move only by claim
  ASSERT_TRUE(store->ClaimDB("acme", "shop").has_value());
  auto replaced = store->Upsert("acme", "Acme Inc", {}, {"bob"}, {"x", "y"}, "d");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->Databases, std::vector<std::string>{"shop"});
  EXPECT_TRUE(replaced->Admins.empty());  // the rest replaced wholesale
  EXPECT_EQ(replaced->Members, std::vector<std::string>{"bob"});
  // TenantForDB normalizes its argument, so "SHOP.kvx" finds the claim that was made as "shop".
  EXPECT_EQ(store->TenantForDB("SHOP.kvx")->ID, "acme");
}

TEST_F(TenantStoreTest, ClaimReleaseAndTheSavedFile) {
  auto store = loaded(R"({"tenants": [{"id": "t1", "databases": ["Old.kvx"]}, {"id": "t2", "admins": ["ann"]}]})");
  struct Step {
    const char* op;  // "claim" or "release"
    const char* tenant;
    const char* db;
    const char* error;
  };
  // The steps run in order on one store, and each expectation depends on the steps before it.
  const std::vector<Step> steps = {
      {"claim", "t1", " Sales.KVX", "ok"},
      {"claim", "t1", "sales", "ok"},  // already owned: no duplicate entry
      {"claim", "t2", "SALES", "database \"sales\" is already owned by tenant t1"},
      {"claim", "nobody", "sales", "database \"sales\" is already owned by tenant t1"},  // ownership first
      {"claim", "nobody", "free", "unknown tenant: nobody"},
      {"release", "", "unclaimed", "ok"},
      {"release", "", "old", "ok"},  // the hand-written spelling Old.kvx goes too
      {"claim", "t2", "old", "ok"},
  };
  for (const Step& s : steps) {
    Status st = std::string_view(s.op) == "claim" ? store->ClaimDB(s.tenant, s.db) : store->ReleaseDB(s.db);
    EXPECT_EQ(errorText(st), s.error) << s.op << " " << s.db;
  }
  // Claims are stored in normalized form: " Sales.KVX" became "sales", and the second claim added
  // no entry.
  EXPECT_EQ(store->Get("t1")->Databases, std::vector<std::string>{"sales"});
  EXPECT_EQ(store->Get("t2")->Databases, std::vector<std::string>{"old"});
  EXPECT_FALSE(store->TenantForDB("free").has_value());

  // Each change rewrites the whole file with two-space indentation and a fixed key order. t1 has
  // no admins and is written with null, and neither tenant has members, so no members key is
  // written.
  EXPECT_EQ(tenantFileText(path()),
            "{\n"
            "  \"tenants\": [\n"
            "    {\n"
            "      \"id\": \"t1\",\n"
            "      \"name\": \"\",\n"
            "      \"admins\": null,\n"
            "      \"databases\": [\n"
            "        \"sales\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"t2\",\n"
            "      \"name\": \"\",\n"
            "      \"admins\": [\n"
            "        \"ann\"\n"
            "      ],\n"
            "      \"databases\": [\n"
            "        \"old\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  // The saved file has mode 0600, so only its owner can read or write it.
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // What was saved loads back to the same tenants.
  TenantStore again(path());
  ASSERT_TRUE(again.load().has_value());
  EXPECT_EQ(again.TenantForDB("sales")->ID, "t1");
  EXPECT_EQ(again.TenantForDB("old")->ID, "t2");
}

// Releasing a name that no tenant holds succeeds without saving, so the hand-written text stays
// exactly as it was.
TEST_F(TenantStoreTest, ReleaseOfUnclaimedNameDoesNotRewrite) {
  const std::string text = R"({"tenants": [{"id": "t1", "databases": ["a"]}]})";
  auto store = loaded(text);
  ASSERT_TRUE(store->ReleaseDB("b").has_value());
  EXPECT_EQ(tenantFileText(path()), text);
}

// Deleting an unknown ID reports "no such tenant". Deleting t1 frees both of its databases, and
// tenancy stays on while t2 remains.
TEST_F(TenantStoreTest, DeleteFreesDatabases) {
  auto store = loaded(R"({"tenants": [{"id": "t1", "databases": ["A.kvx", "b"]}, {"id": "t2"}]})");
  EXPECT_EQ(errorText(store->Delete("nobody")), "no such tenant");
  ASSERT_TRUE(store->Delete("t1").has_value());
  EXPECT_FALSE(store->TenantForDB("a").has_value());
  EXPECT_TRUE(store->Enabled());
  ASSERT_TRUE(store->ClaimDB("t2", "a").has_value());  // free for another tenant now
}

TEST_F(TenantStoreTest, AccessTestAndListingFilter) {
  auto store = loaded(R"({"tenants": [
      {"id": "t1", "admins": ["ann"], "members": ["mia"], "databases": ["Sales.kvx", "hr"]},
      {"id": "t2", "members": ["Alice"], "databases": ["ops"]}]})");
  // DatabasesForUser returns entries from this listing in its own spelling and order, as the
  // expected lists show.
  const std::vector<std::string> listing = {"Sales.kvx", "hr.kvx", "ops.kvx", "free.kvx", "reports.kvx"};
  struct Case {
    User user;
    std::vector<std::string> canAccess;  // of sales, hr, ops, free, reports (with or without .kvx)
    std::vector<std::string> listed;
  };
  // Admins and members of a tenant reach and list its databases. mia's own "ops" grant gives
  // nothing because ops belongs to t2. "*" covers only unclaimed databases, a grant by name
  // reaches a database without listing it, and member names compare exactly.
  const std::vector<Case> cases = {
      {tenantUser("root", "admin"), {"sales", "hr.kvx", "ops", "free", "reports"}, listing},
      {tenantUser("ann", "read"), {"sales", "hr.kvx"}, {"Sales.kvx", "hr.kvx"}},
      {tenantUser("mia", "write", {"ops"}), {"SALES.KVX", "hr"}, {"Sales.kvx", "hr.kvx"}},
      // "*" opens every unclaimed database and no claimed one
      {tenantUser("star", "read", {"*"}), {"free", "reports.kvx"}, {"free.kvx", "reports.kvx"}},
      // a database granted one by one is reachable but not listed
      {tenantUser("rita", "read", {"reports"}), {"reports"}, {}},
      // the lists carry the stored spelling: alice is not Alice
      {tenantUser("alice", "read"), {}, {}},
      {tenantUser("Alice", "read"), {"ops"}, {"ops.kvx"}},
  };
  const std::vector<std::string> probes = {"sales", "SALES.KVX", "hr", "hr.kvx", "ops", "free", "reports", "reports.kvx"};
  for (const Case& c : cases) {
    for (const std::string& db : probes) {
      // The expected access compares normalized forms, so every spelling of a probe checks the
      // same database.
      const bool want = std::find_if(c.canAccess.begin(), c.canAccess.end(), [&](const std::string& a) {
                          return normalizeDBName(a) == normalizeDBName(db);
                        }) != c.canAccess.end();
      EXPECT_EQ(store->CanAccessDBTenanted(c.user, db), want) << c.user.Username << " " << db;
    }
    EXPECT_EQ(store->DatabasesForUser(c.user, listing), c.listed) << c.user.Username;
  }
  EXPECT_EQ(store->TenantsForUser("mia").size(), 1u);
  EXPECT_TRUE(store->TenantsForUser("nobody").empty());
}

// Get returns a copy: a later claim changes the store but not the Tenant already taken out.
TEST_F(TenantStoreTest, CopiesAreIndependentOfTheStore) {
  auto store = loaded(R"({"tenants": [{"id": "t1", "databases": ["a"]}]})");
  std::optional<Tenant> copy = store->Get("t1");
  ASSERT_TRUE(store->ClaimDB("t1", "b").has_value());
  EXPECT_EQ(copy->Databases, std::vector<std::string>{"a"});
  EXPECT_FALSE(store->Get("T1").has_value());  // ids compare case-sensitively
}

}  // namespace
}  // namespace korvex
