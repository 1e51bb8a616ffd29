// Databases linked by path: the registry file, the refusal to relink a name elsewhere, the link
// roots' containment with symbolic links resolved, and the pool opening a linked name from its
// file (and refusing one whose file has left the roots).
#include "service/linked_databases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/database.h"
#include "service/services.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Reads the file byte for byte, so the registry's exact layout can be compared.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the file's contents; used to plant registry texts and placeholder database files.
void writeText(const std::string& path, std::string_view text) {
  std::ofstream(path) << text;
}

// root and outside are sibling folders under one temporary directory, with the registry file
// beside them. Every store built here has root as its only link root.
class LinkedDatabasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    fs::create_directories(outside());
  }
  std::string root() const { return dir.file("root"); }
  std::string outside() const { return dir.file("outside"); }
  std::string registryPath() const { return dir.file("external_dbs.json"); }
  // Each call builds a fresh store over the same registry file, which is how the tests reload
  // links from disk.
  LinkedDatabases makeStore() { return LinkedDatabases(registryPath(), {root()}); }

  testing::TempDir dir;
};

TEST_F(LinkedDatabasesTest, LinksPersistAndANameIsNeverMovedSilently) {
  LinkedDatabases store = makeStore();
  ASSERT_TRUE(store.load().has_value());
  ASSERT_TRUE(store.Set("b.kvx", "/srv/b.kvx").has_value());
  ASSERT_TRUE(store.Set("a.kvx", "/srv/a.kvx").has_value());
  ASSERT_TRUE(store.Set("a.kvx", "/srv/a.kvx").has_value());  // the same link again is no error
  // Relinking a name to a different path is refused and the old link stays. The message ends with
  // the path the name already has.
  Status moved = store.Set("a.kvx", "/srv/other.kvx");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message(), "имя \"a.kvx\" уже связано с другим путём: /srv/a.kvx");
  EXPECT_EQ(store.Get("a.kvx"), "/srv/a.kvx");
  EXPECT_EQ(store.Get("A.kvx"), std::nullopt);  // names match exactly

  // Keys come out sorted, a.kvx before b.kvx, even though b was set first. The layout is a
  // two-space indented object under "databases".
  EXPECT_EQ(readText(registryPath()),
            "{\n  \"databases\": {\n    \"a.kvx\": \"/srv/a.kvx\",\n    \"b.kvx\": \"/srv/b.kvx\"\n  }\n}");
  // Only the owner may read or write the registry.
  EXPECT_EQ(fs::status(registryPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(store.Delete("b.kvx").has_value());
  // Deleting a name that was never linked succeeds like any other delete.
  ASSERT_TRUE(store.Delete("never.kvx").has_value());
  LinkedDatabases reloaded = makeStore();
  ASSERT_TRUE(reloaded.load().has_value());
  EXPECT_EQ(reloaded.All(), (std::unordered_map<std::string, std::string>{{"a.kvx", "/srv/a.kvx"}}));
}

TEST_F(LinkedDatabasesTest, FileForms) {
  // A missing or null "databases" and an upper-case key all load. A non-object value, a non-string
  // path or broken JSON must fail with a message starting with the given prefix.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", ""},
      {"{\"databases\": null}", ""},
      {"{\"DATABASES\": {\"x.kvx\": \"/p/x.kvx\"}}", ""},
      {"{\"databases\": [1]}", "parse external_dbs.json: "},
      {"{\"databases\": {\"x.kvx\": 5}}", "parse external_dbs.json: "},
      {"{oops", "parse external_dbs.json: "},
  };
  for (const auto& [text, error] : cases) {
    writeText(registryPath(), text);
    LinkedDatabases store = makeStore();
    Status loaded = store.load();
    if (error.empty()) {
      EXPECT_TRUE(loaded.has_value()) << text;
    } else {
      ASSERT_FALSE(loaded.has_value()) << text;
      EXPECT_TRUE(loaded.error().message().starts_with(error)) << loaded.error().message();
    }
  }
  // The upper-case key is more than tolerated: its link is actually read, as the Get below shows.
  LinkedDatabases store = makeStore();
  writeText(registryPath(), "{\"DATABASES\": {\"x.kvx\": \"/p/x.kvx\"}}");
  ASSERT_TRUE(store.load().has_value());
  EXPECT_EQ(store.Get("x.kvx"), "/p/x.kvx");
}

TEST_F(LinkedDatabasesTest, RootsHoldOnlyWhatResolvesInsideThem) {
  fs::create_directories(root() + "/sub");
  writeText(root() + "/sub/in.kvx", "x");
  writeText(outside() + "/secret.kvx", "x");
  // escape is a link inside root that leads outside; alias is a link outside root that leads into
  // it.
  fs::create_symlink(outside(), root() + "/escape");
  fs::create_symlink(root() + "/sub", dir.file("alias"));
  // A root that does not exist is dropped from the resolved list, leaving the others in force.
  LinkRoots roots({root(), dir.file("missing-root")});
  EXPECT_TRUE(roots.enabled());
  EXPECT_EQ(roots.resolvedRoots(), std::vector<std::string>{fs::canonical(root()).string()});

  struct Case {
    std::string path;
    bool inside;
  } cases[] = {
      {root(), true},
      {root() + "/sub/in.kvx", true},
      {root() + "/sub/../sub/in.kvx", true},
      {dir.file("alias") + "/in.kvx", true},        // a link from outside that leads in
      {root() + "/escape/secret.kvx", false},        // a link inside that leads out
      {root() + "/../outside/secret.kvx", false},
      {dir.path().string(), false},
  };
  for (const Case& c : cases) {
    // resolve follows symbolic links and dot segments to the real path, and containment is checked
    // on that result. Where a path leads decides the answer, not how it is spelled.
    Result<std::string> real = LinkRoots::resolve(c.path);
    ASSERT_TRUE(real.has_value()) << c.path;
    EXPECT_EQ(roots.contains(*real), c.inside) << c.path;
  }
  // "/x/root" does not hold "/x/rootother".
  fs::create_directories(root() + "other");
  EXPECT_FALSE(roots.contains(*LinkRoots::resolve(root() + "other")));
  // A path that does not exist cannot be resolved, so it can never be judged inside.
  EXPECT_FALSE(LinkRoots::resolve(root() + "/nothing.kvx").has_value());
  // With no roots at all, the roots report themselves disabled.
  EXPECT_FALSE(LinkRoots({}).enabled());
}

TEST_F(LinkedDatabasesTest, PoolOpensALinkedNameFromItsFileInsideTheRoots) {
  Config cfg;
  cfg.DataDir = dir.file("data");
  cfg.LinkRoots = {root()};
  std::unique_ptr<Services> services = Services::create(cfg);
  const std::string linkedFile = root() + "/sales.kvx";
  {
    // Creates a real database file inside root and closes it, so the pool has an existing file to
    // open through the link.
    auto made = Database::OpenDatabase(linkedFile);
    ASSERT_TRUE(made.has_value());
    (void)(*made)->Close();
  }
  ASSERT_TRUE(services->linked.Set("sales.kvx", linkedFile).has_value());
  // Opening by the bare name reaches the link stored as "sales.kvx", the same name the close below
  // uses.
  auto db = services->pool.open("sales", true);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  // The pooled database's path is the resolved file under root, not a path in the data directory.
  EXPECT_EQ((*db)->Stats().Path, fs::canonical(linkedFile).string());
  EXPECT_FALSE(fs::exists(cfg.DataDir + "/sales.kvx"));  // nothing made in the data directory
  services->pool.close("sales.kvx");

  // A link whose file now resolves outside the roots does not open (nor opens a fresh database).
  fs::rename(linkedFile, outside() + "/sales.kvx");
  fs::create_symlink(outside() + "/sales.kvx", linkedFile);
  auto refused = services->pool.open("sales", true);
  ASSERT_FALSE(refused.has_value());
  // The refusal's own wording is checked, so a failure to open for some other reason would not
  // pass.
  EXPECT_NE(refused.error().message().find("вне каталогов"), std::string::npos) << refused.error().message();
  EXPECT_FALSE(fs::exists(cfg.DataDir + "/sales.kvx"));
  services->pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

TEST_F(LinkedDatabasesTest, RemoteNameBecomesCurrentWithoutALocalDatabase) {
  Config cfg;
  cfg.DataDir = dir.file("data");
  std::unique_ptr<Services> services = Services::create(cfg);
  ASSERT_TRUE(services->pool.open("local", true).has_value());
  // A remote name becomes current with no local database behind it, so db is null.
  services->pool.activateRemote("far.kvx");
  EXPECT_EQ(services->pool.current().name, "far.kvx");
  EXPECT_EQ(services->pool.current().db, nullptr);
  EXPECT_NE(services->pool.find("local.kvx"), nullptr);  // the previous one stays pooled
  // Deactivating a name that is not the current remote changes nothing.
  services->pool.deactivateRemote("other.kvx");
  EXPECT_EQ(services->pool.current().name, "far.kvx");
  services->pool.deactivateRemote("far.kvx");
  EXPECT_EQ(services->pool.current().name, "");
  ASSERT_TRUE(services->pool.open("local", true).has_value());
  services->pool.deactivateRemote("local.kvx");  // a local current database is not the remote's to clear
  EXPECT_EQ(services->pool.current().name, "local.kvx");
  services->pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

}  // namespace
}  // namespace korvex
