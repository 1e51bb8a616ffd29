// The JSON-file store: loading (missing, good, unreadable files), changes that reach the file
// before memory, and the refusal to save over a file that could not be read.
#include "service/json_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/temp_dir.h"

namespace korvex {
namespace {

// A small store: names to counts.
struct Counts {
  std::map<std::string, int64_t> byName;

  static Result<Counts> fromJson(const boost::json::value& doc) {
    if (!doc.is_object()) return fail(Error("counts: not an object"));
    Counts out;
    for (const auto& [k, v] : doc.as_object()) {
      if (!v.is_int64()) return fail(Error("counts: " + std::string(k) + " is not an integer"));
      out.byName[std::string(k)] = v.as_int64();
    }
    return out;
  }
  void writeJson(JsonWriter& w) const {
    w.beginObject();
    for (const auto& [k, v] : byName) {
      w.key(k);
      w.int64(v);
    }
    w.endObject();
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int64_t countOf(const JsonFileStore<Counts>& store, const std::string& name) {
  return store.read([&](const Counts& c) {
    auto it = c.byName.find(name);
    return it == c.byName.end() ? int64_t{-1} : it->second;
  });
}

class JsonStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

TEST_F(JsonStoreTest, MissingFileIsAnEmptyStoreAndChangesReachTheFile) {
  JsonFileStore<Counts> store(dir.file("counts.json"));
  ASSERT_TRUE(store.load().has_value());
  EXPECT_EQ(countOf(store, "a"), -1);
  ASSERT_TRUE(store.update([](Counts& c) -> Status {
    c.byName["b"] = 2;
    c.byName["a"] = 1;
    return {};
  }).has_value());
  EXPECT_EQ(slurp(store.path()), "{\n  \"a\": 1,\n  \"b\": 2\n}");
  EXPECT_EQ(std::filesystem::status(store.path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  JsonFileStore<Counts> again(store.path());
  ASSERT_TRUE(again.load().has_value());
  EXPECT_EQ(countOf(again, "a"), 1);
  EXPECT_EQ(countOf(again, "b"), 2);
}

TEST_F(JsonStoreTest, FailedChangeOrWriteLeavesStateAndFileAsTheyWere) {
  JsonFileStore<Counts> store(dir.file("counts.json"));
  ASSERT_TRUE(store.load().has_value());
  ASSERT_TRUE(store.update([](Counts& c) -> Status {
    c.byName["a"] = 1;
    return {};
  }).has_value());

  Status refused = store.update([](Counts& c) -> Status {
    c.byName["a"] = 99;
    return fail(Error("no"));
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "no");
  EXPECT_EQ(countOf(store, "a"), 1);

  // The folder is gone: the file cannot be written, so memory keeps the old state too.
  JsonFileStore<Counts> orphan(dir.file("gone/counts.json"));
  ASSERT_TRUE(orphan.load().has_value());
  ASSERT_FALSE(orphan.update([](Counts& c) -> Status {
    c.byName["a"] = 5;
    return {};
  }).has_value());
  EXPECT_EQ(countOf(orphan, "a"), -1);
}

TEST_F(JsonStoreTest, UnreadableFileIsKeptAndNeverOverwritten) {
  const std::string path = dir.file("counts.json");
  for (const char* text : {"{\"a\": \"x\"}", "not json", "[1]"}) {
    std::ofstream(path) << text;
    JsonFileStore<Counts> store(path);
    ASSERT_FALSE(store.load().has_value()) << text;
    // Without a successful load (or the loader's decision to start empty) nothing is saved.
    ASSERT_FALSE(store.update([](Counts&) -> Status { return {}; }).has_value()) << text;
    EXPECT_EQ(slurp(path), text);
  }

  JsonFileStore<Counts> started(path);
  loadStoreOrStartEmpty(started, "counts load failed; starting with an empty store");
  EXPECT_FALSE(std::filesystem::exists(path));  // moved aside, not lost
  EXPECT_TRUE(started.update([](Counts& c) -> Status {
    c.byName["fresh"] = 1;
    return {};
  }).has_value());
  EXPECT_EQ(countOf(started, "fresh"), 1);
}

}  // namespace
}  // namespace korvex
