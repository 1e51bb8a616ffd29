/*
 * Tests writeStateFile and readFileIfExists inside a temporary folder. A write must replace the
 * target with exactly the given bytes and give it mode 0600. It must leave no ".tmp" sibling
 * whether it succeeds or fails, and a failure must name its step at the start of its message. A
 * read keeps a missing file, which succeeds holding no value, apart from an empty file and from
 * any other failure.
 */
#include "base/state_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace korvex {
namespace {

// Returns only the permission bits, or 0 when the path cannot be stat'ed.
unsigned stateFileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

void stateFilePlant(const std::string& path, const std::string& bytes, unsigned mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  // The mode is set after writing so the process umask does not decide it.
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

TEST(StateFileTest, ReplacesTargetWithOwnerOnlyFile) {
  testing::TempDir dir;
  const std::string path = dir.file("users.json");
  // A world-readable target and a leftover temporary file must not pass their mode on.
  stateFilePlant(path, "old contents that are longer", 0644);
  stateFilePlant(path + ".tmp", "leftover from a crash, also longer", 0644);

  // The explicit length keeps the zero byte and the text after it, so the round trip checks binary
  // contents.
  const std::string bytes("{\n  \"a\": 1\n}\0tail", 17);
  ASSERT_TRUE(writeStateFile(path, bytes).has_value());

  auto read = readFileIfExists(path);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, bytes);
  EXPECT_EQ(stateFileMode(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(StateFileTest, FailureNamesTheStepAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    const char* step;
  };
  const std::string targetIsFolder = dir.file("folder");
  std::filesystem::create_directory(targetIsFolder);
  std::filesystem::create_directory(targetIsFolder + "/inside");  // rename over a non-empty folder fails
  const Case cases[] = {
      {"missing folder", dir.file("nowhere/settings.json"), "create "},
      {"target is a folder", targetIsFolder, "rename "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = writeStateFile(c.path, "x");
    ASSERT_FALSE(st.has_value());
    // rfind at position 0 checks that the message starts with the step name.
    EXPECT_EQ(st.error().message().rfind(c.step, 0), 0u) << st.error().message();
    EXPECT_FALSE(std::filesystem::exists(c.path + ".tmp"));
  }
  EXPECT_TRUE(std::filesystem::is_directory(targetIsFolder + "/inside"));
}

TEST(StateFileTest, ReadFileIfExists) {
  testing::TempDir dir;
  auto missing = readFileIfExists(dir.file("absent"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  const std::string empty = dir.file("empty");
  stateFilePlant(empty, "", 0600);
  auto read = readFileIfExists(empty);
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, "");

  // Anything but absence is an error, never "no file".
  auto folder = readFileIfExists(dir.path().string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_NE(folder.error().message().find("Is a directory"), std::string::npos) << folder.error().message();
}

}  // namespace
}  // namespace korvex
