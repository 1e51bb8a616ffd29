/*
 * Checks what loadStoreOrStartEmpty does when a store's load fails. The fake store records which
 * of its methods ran, and the directory shows whether the unreadable file was renamed to a
 * timestamped .corrupt- name. When the rename works, the store is emptied and marked loaded. When
 * it fails, the store is emptied but left unloaded while the file stays where it was.
 */
#include "service/store_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace korvex {
namespace {

class StoreLoadTest : public ::testing::Test {
 protected:
  // Stands in for a real store: load fails when asked to, and resetEmpty records that it ran and
  // whether the loader asked it to count as loaded.
  struct FakeStore : DataStore {
    std::string file;
    bool failLoad = false;
    bool emptied = false;
    bool loaded = false;
    const std::string& path() const override { return file; }
    Status load() override {
      if (failLoad) return fail(Error("x.json parse: invalid character 'x' at offset 0"));
      loaded = true;
      return {};
    }
    void resetEmpty(bool markLoaded) override {
      emptied = true;
      loaded = markLoaded;
    }
  };
  testing::TempDir dir;
};

TEST_F(StoreLoadTest, UnreadableFileIsMovedAsideBeforeStartingEmpty) {
  FakeStore store;
  store.file = dir.file("dashboards.json");
  std::ofstream(store.file) << "xx";
  store.failLoad = true;
  loadStoreOrStartEmpty(store, "dashboards load failed; starting with an empty store");
  EXPECT_TRUE(store.emptied);
  EXPECT_TRUE(store.loaded);
  EXPECT_FALSE(std::filesystem::exists(store.file));
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().rfind("dashboards.json.corrupt-", 0) == 0) {
      ++aside;
      std::ifstream in(e.path());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "xx");
    }
  }
  EXPECT_EQ(aside, 1);
  // The suffix is the UTC time in compact form, so 2025-03-01T14:05:09Z becomes 20250301T140509Z.
  EXPECT_EQ(corruptFileName("/d/a.json", *parseRfc3339("2025-03-01T14:05:09Z")), "/d/a.json.corrupt-20250301T140509Z");
}

TEST_F(StoreLoadTest, StoreThatCannotBeMovedAsideRefusesToSave) {
  FakeStore store;
  // The name fits, but not with the suffix added: the rename fails while the file stays.
  store.file = dir.file(std::string(240, 'n'));
  std::ofstream(store.file) << "xx";
  store.failLoad = true;
  loadStoreOrStartEmpty(store, "x load failed");
  EXPECT_TRUE(store.emptied);
  EXPECT_FALSE(store.loaded);
  EXPECT_TRUE(std::filesystem::exists(store.file));
}

}  // namespace
}  // namespace korvex
