// The snippet store: automatic names, the side file (its layout, mode and unreadable forms), and
// what each change does to the list when the file cannot be written.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/state_file.h"
#include "service/snippet_store.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

struct NameCase {
  std::string sql;
  std::string name;
};

TEST(SnippetStoreTest, AutomaticNames) {
  const std::string longLine(60, 'x');
  const NameCase cases[] = {
      {"  SELECT * FROM t;\nWHERE 1", "SELECT * FROM t"},
      {";", "Untitled snippet"},
      {"   \n  ", "Untitled snippet"},
      {"SELECT 1;;", "SELECT 1;"},  // one semicolon only
      {std::string(50, 'y'), std::string(50, 'y')},
      {longLine, std::string(47, 'x') + "\u2026"},
      // The cut counts bytes: "é" (2 bytes) straddles byte 47 and keeps its first byte only.
      {std::string(46, 'a') + "\u00e9" + longLine, std::string(46, 'a') + "\xc3" + "\u2026"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(autoSnippetName(c.sql), c.name) << c.sql;
}

class SnippetStoreFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<SnippetStore> makeStore() {
    return std::make_unique<SnippetStore>(path, [this] { return clock; });
  }
  std::string fileText() {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir dir;
  const std::string path = dir.file("shop.kvx.snippets");
  TimePoint clock = TimePoint(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(250);
};

TEST_F(SnippetStoreFileTest, ChangesRewriteTheSideFile) {
  // Times carry the server's local offset.
  const std::string created = formatRfc3339Nano(clock, TimeZone::Local);
  const std::string updated = formatRfc3339Nano(clock + std::chrono::seconds(5), TimeZone::Local);
  ASSERT_NE(created.find(".25"), std::string::npos) << created;
  auto store = makeStore();
  ASSERT_EQ(store->list()->size(), 0u);  // no file yet: an empty list
  EXPECT_FALSE(std::filesystem::exists(path));

  Snippet first = store->add("  Monthly  ", "SELECT 1\n").value();
  EXPECT_EQ(first.ID.size(), 16u);
  EXPECT_EQ(first.Name, "Monthly");
  EXPECT_EQ(first.SQL, "SELECT 1\n");
  EXPECT_EQ(first.CreatedAt, created);
  Snippet second = store->add("", "SELECT 2;").value();
  EXPECT_EQ(second.Name, "SELECT 2");

  clock += std::chrono::seconds(5);
  Snippet touched = store->update(first.ID, "", "").value();
  EXPECT_EQ(touched.Name, "Monthly");
  EXPECT_EQ(touched.SQL, "SELECT 1\n");
  EXPECT_EQ(touched.CreatedAt, created);
  EXPECT_EQ(touched.UpdatedAt, updated);
  EXPECT_EQ(store->update(second.ID, "   ", "").value().Name, "");

  EXPECT_EQ(store->remove("nope").error().message(), "snippet not found: nope");
  EXPECT_EQ(store->update("nope", "x", "").error().message(), "snippet not found: nope");
  ASSERT_TRUE(store->remove(second.ID));

  EXPECT_EQ(fileText(), "[\n  {\n    \"id\": \"" + first.ID +
                            "\",\n    \"name\": \"Monthly\",\n    \"sql\": \"SELECT 1\\n\",\n"
                            "    \"created_at\": \"" + created + "\",\n"
                            "    \"updated_at\": \"" + updated + "\"\n  }\n]");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new store over the same file (a restarted server) reads what was saved.
  auto reread = makeStore()->list();
  ASSERT_TRUE(reread);
  ASSERT_EQ(reread->size(), 1u);
  EXPECT_EQ((*reread)[0].UpdatedAt, updated);
}

TEST_F(SnippetStoreFileTest, UnreadableFileIsNeverOverwritten) {
  for (const char* empty : {"", "null"}) {
    ASSERT_TRUE(writeStateFile(path, empty));
    EXPECT_EQ(makeStore()->list()->size(), 0u) << empty;
  }
  ASSERT_TRUE(writeStateFile(path, "{not json"));
  auto store = makeStore();
  EXPECT_FALSE(store->list());
  auto added = store->add("a", "SELECT 1");
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().message().starts_with("parse snippets file: ")) << added.error().message();
  EXPECT_EQ(fileText(), "{not json");

  // The store reads the file again on its next call, so a repaired file is picked up.
  ASSERT_TRUE(writeStateFile(path, R"([{"ID":"abc","Name":"kept","SQL":"SELECT 9",)"
                                   R"("created_at":"2024-01-02T03:04:05+03:00"}])"));
  auto list = store->list();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "kept");
  EXPECT_EQ((*list)[0].CreatedAt, "2024-01-02T03:04:05+03:00");
  EXPECT_EQ((*list)[0].UpdatedAt, "0001-01-01T00:00:00Z");

  ASSERT_TRUE(writeStateFile(path, R"([{"created_at":"yesterday"}])"));
  EXPECT_FALSE(makeStore()->list());
}

TEST_F(SnippetStoreFileTest, FailedSaveOfAnAdditionLeavesTheListAsItWas) {
  auto store = makeStore();
  ASSERT_TRUE(store->add("a", "SELECT 1"));
  // A folder where the temporary file must go makes every save fail.
  std::filesystem::create_directory(path + ".tmp");
  EXPECT_FALSE(store->add("b", "SELECT 2"));
  EXPECT_EQ(store->list()->size(), 1u);
}

TEST(SnippetStoreCacheTest, OneStorePerDatabaseFile) {
  auto a = snippetStoreFor("/data/a.kvx");
  EXPECT_EQ(snippetStoreFor("/data/a.kvx"), a);
  EXPECT_NE(snippetStoreFor("/data/b.kvx"), a);
  EXPECT_EQ(a->path(), "/data/a.kvx.snippets");
}

}  // namespace
}  // namespace korvex
