/*
 * Exercises the per-database import-profile store: saves keyed by exact, case-sensitive name,
 * listings filtered by the calling account, owner checks with an admin override, and recovery from
 * an unreadable side file. Every test works on one database path inside nested folders. The first
 * test never creates those folders itself, yet expects them to exist with mode 0700 after a save.
 * The fixture supplies three callers (an admin with an empty name and two plain accounts) and a
 * fixed instant t0, so stored timestamps can be compared as exact text.
 */
#include "service/import_profiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace korvex {
namespace {

// Reads the whole file in one piece, so tests can compare the raw bytes the store left on disk.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Flattens profiles to name/owner strings in list order, so one comparison checks names, owners
// and the order the store returns them in.
std::vector<std::string> namesOf(const std::vector<SavedProfile>& list) {
  std::vector<std::string> out;
  for (const SavedProfile& p : list) out.push_back(p.name + "/" + p.owner);
  return out;
}

class ImportProfilesTest : public ::testing::Test {
 protected:
  ImportProfile profile(std::string table) {
    ImportProfile p;
    p.targetTable = std::move(table);
    return p;
  }
  // Walks the whole temporary tree and collects files whose names start with the database file
  // name plus the corrupt-copy prefix. This finds a moved-aside side file without knowing its full
  // suffix.
  std::vector<std::string> corruptCopies() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("shop.kvx.import.corrupt-")) out.push_back(e.path().string());
    }
    return out;
  }
  testing::TempDir dir;
  // Only the unreadable-file test creates these folders beforehand; elsewhere the store's save is
  // what makes them.
  std::string db = dir.file("sub/dir/shop.kvx");
  ImportProfileStore store;
  // An empty name with the admin flag set; this caller sees every account's profiles and may
  // change them.
  const ProfileCaller admin{"", true};
  const ProfileCaller ann{"ann", false};
  const ProfileCaller bob{"bob", false};
  const TimePoint t0 = *parseRfc3339("2025-03-01T14:05:09Z");
};

TEST_F(ImportProfilesTest, SaveReplacesByExactNameAndWritesThePrivateSideFile) {
  Result<std::vector<SavedProfile>> none = loadProfilesFile(db);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The names differ only by case, so "Sales" becomes a second profile. The third save reuses
  // "sales" exactly and replaces the first profile in place, keeping it ahead of "Sales".
  ASSERT_EQ(store.save(db, ann, "sales", profile("a"), t0).value(), ProfileChange::Done);
  ASSERT_EQ(store.save(db, ann, "Sales", profile("b"), t0).value(), ProfileChange::Done);
  ASSERT_EQ(store.save(db, ann, "sales", profile("c"), t0 + std::chrono::seconds(5)).value(), ProfileChange::Done);
  Result<std::vector<SavedProfile>> list = store.list(db, ann);
  ASSERT_TRUE(list);
  EXPECT_EQ(namesOf(*list), (std::vector<std::string>{"sales/ann", "Sales/ann"}));
  EXPECT_EQ((*list)[0].profile.targetTable, "c");
  // updatedAt records the replacing save's time, t0 plus five seconds, as RFC 3339 text.
  EXPECT_EQ((*list)[0].updatedAt, "2025-03-01T14:05:14Z");
  struct stat st {};
  // The side file is readable and writable by its owner alone (0600), and the folder the save made
  // is 0700.
  ASSERT_EQ(::stat(importProfilesPath(db).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.file("sub/dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The file is indented, with the profiles array under a key of a top-level object.
  EXPECT_NE(readAll(importProfilesPath(db)).find("\n  \"profiles\": [\n"), std::string::npos);
  // Deleting a name that does not exist is no error and keeps the list.
  ASSERT_EQ(store.remove(db, ann, "missing").value(), ProfileChange::Done);
  ASSERT_EQ(store.remove(db, ann, "Sales").value(), ProfileChange::Done);
  EXPECT_EQ(namesOf(store.list(db, ann).value()), (std::vector<std::string>{"sales/ann"}));
}

TEST_F(ImportProfilesTest, ProfilesBelongToTheirAccountOrAnAdmin) {
  ASSERT_TRUE(store.save(db, ann, "mine", profile("a"), t0));
  ASSERT_TRUE(store.save(db, bob, "his", profile("b"), t0));
  EXPECT_EQ(namesOf(store.list(db, ann).value()), (std::vector<std::string>{"mine/ann"}));
  EXPECT_EQ(namesOf(store.list(db, admin).value()), (std::vector<std::string>{"mine/ann", "his/bob"}));
  // Bob naming ann's profile gets the NotOwner outcome rather than an error result, and neither
  // call alters the profile, as the target-table check below shows.
  EXPECT_EQ(store.save(db, bob, "mine", profile("x"), t0).value(), ProfileChange::NotOwner);
  EXPECT_EQ(store.remove(db, bob, "mine").value(), ProfileChange::NotOwner);
  EXPECT_EQ(store.list(db, admin).value()[0].profile.targetTable, "a");
  // An admin may change it; it stays its owner's.
  ASSERT_EQ(store.save(db, admin, "mine", profile("y"), t0).value(), ProfileChange::Done);
  EXPECT_EQ(namesOf(store.list(db, ann).value()), (std::vector<std::string>{"mine/ann"}));
  ASSERT_EQ(store.remove(db, admin, "his").value(), ProfileChange::Done);
  EXPECT_EQ(namesOf(store.list(db, admin).value()), (std::vector<std::string>{"mine/ann"}));
}

TEST_F(ImportProfilesTest, UnreadableFileIsMovedAsideNotOverwritten) {
  std::filesystem::create_directories(dir.file("sub/dir"));
  // A truncated JSON document, so the file exists but cannot be parsed.
  std::ofstream(importProfilesPath(db)) << "{\"profiles\": [";
  Result<std::vector<SavedProfile>> direct = loadProfilesFile(db);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message(), "unexpected end of JSON input");
  // Unlike the direct load, listing treats the unreadable file as empty instead of failing.
  Result<std::vector<SavedProfile>> list = store.list(db, admin);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_TRUE(list->empty());
  ASSERT_TRUE(store.save(db, ann, "fresh", profile("t"), t0));
  // The save moved the bad file aside with its bytes unchanged, then wrote a fresh file holding
  // only the new profile.
  const std::vector<std::string> aside = corruptCopies();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readAll(aside[0]), "{\"profiles\": [");
  EXPECT_EQ(namesOf(store.list(db, admin).value()), (std::vector<std::string>{"fresh/ann"}));
}

TEST_F(ImportProfilesTest, ConcurrentSavesKeepEveryProfile) {
  constexpr int kEach = 20;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // Each writer and round uses a distinct name, so every one of the 80 saves adds a profile.
        // A lost update between concurrent saves would leave fewer than 80 profiles in the file.
        EXPECT_TRUE(store.save(db, admin, "p" + std::to_string(w) + "-" + std::to_string(i), profile("t"), t0));
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(loadProfilesFile(db).value().size(), 4u * kEach);
}

}  // namespace
}  // namespace korvex
