#include "support/fault_vfs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvex {
namespace {

using testing::CrashOptions;
using testing::FaultVfs;

std::unique_ptr<File> faultVfsOpen(FaultVfs& vfs, const std::string& path) {
  auto file = vfs.openReadWrite(path, 0644);
  EXPECT_TRUE(file.has_value());
  return std::move(*file);
}

Status faultVfsWrite(File& file, std::string_view bytes, uint64_t offset) {
  return file.writeAt(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), offset);
}

std::string faultVfsRead(File& file, size_t n, uint64_t offset) {
  std::string buf(n, '?');
  auto got = file.readAt(std::span(reinterpret_cast<uint8_t*>(buf.data()), n), offset);
  EXPECT_TRUE(got.has_value());
  buf.resize(got.value_or(0));
  return buf;
}

TEST(FaultVfsTest, ReadWriteTruncateSemantics) {
  FaultVfs vfs;
  auto file = faultVfsOpen(vfs, "/db/a");
  ASSERT_TRUE(faultVfsWrite(*file, "hello", 0));
  ASSERT_TRUE(faultVfsWrite(*file, "XY", 8));  // past the end: the gap reads as zeros
  EXPECT_EQ(vfs.contents("/db/a"), std::string("hello\0\0\0XY", 10));
  EXPECT_EQ(file->size().value(), 10u);
  EXPECT_EQ(faultVfsRead(*file, 4, 3), std::string("lo\0\0", 4));
  EXPECT_EQ(faultVfsRead(*file, 100, 8), "XY");  // short read at the end, not an error
  EXPECT_EQ(faultVfsRead(*file, 4, 50), "");

  ASSERT_TRUE(file->truncate(3));
  EXPECT_EQ(vfs.contents("/db/a"), "hel");
  ASSERT_TRUE(file->truncate(5));  // growing zero-fills
  EXPECT_EQ(vfs.contents("/db/a"), std::string("hel\0\0", 5));

  // Closed handles fail; the file itself lives on and reopens with its contents.
  ASSERT_TRUE(file->close());
  auto closed = file->readAt(std::span<uint8_t>(), 0);
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().is(Code::FileClosed));
  auto again = faultVfsOpen(vfs, "/db/a");
  EXPECT_EQ(faultVfsRead(*again, 10, 0), std::string("hel\0\0", 5));
}

TEST(FaultVfsTest, SyncMakesDurableAndCrashDropsTheRest) {
  FaultVfs vfs;
  auto log = faultVfsOpen(vfs, "log");
  auto data = faultVfsOpen(vfs, "data");
  ASSERT_TRUE(faultVfsWrite(*log, "committed", 0));
  ASSERT_TRUE(log->sync());
  ASSERT_TRUE(faultVfsWrite(*log, "-lost", 9));
  ASSERT_TRUE(faultVfsWrite(*data, "never synced", 0));
  EXPECT_EQ(vfs.durableContents("log"), "committed");
  EXPECT_EQ(vfs.contents("log"), "committed-lost");

  vfs.crashDropUnsynced();
  EXPECT_EQ(vfs.contents("log"), "committed");
  EXPECT_TRUE(vfs.exists("data"));
  EXPECT_EQ(vfs.contents("data"), "");
  // Handles from before the crash are dead; reopening sees the surviving image.
  Status dead = faultVfsWrite(*log, "x", 0);
  ASSERT_FALSE(dead.has_value());
  EXPECT_TRUE(dead.error().is(Code::FileClosed));
  auto reopened = faultVfsOpen(vfs, "log");
  EXPECT_EQ(faultVfsRead(*reopened, 100, 0), "committed");
}

TEST(FaultVfsTest, CrashKeepsAPrefixOfPendingOperations) {
  struct Case {
    size_t keep;
    std::optional<size_t> tear;
    std::string expected;
  };
  const Case cases[] = {
      {0, std::nullopt, "base"},
      {1, std::nullopt, "aaaa"},
      {2, std::nullopt, "aaaabbbb"},
      {3, std::nullopt, "aaaabb"},
      {4, std::nullopt, "aaaabbcc"},
      {99, std::nullopt, "aaaabbcc"},
      {0, 2, "aase"},          // the first write torn after two bytes
      {1, 2, "aaaabb"},        // the second write torn
      {1, 99, "aaaabbbb"},     // a tear longer than the write keeps it whole
      {2, 1, "aaaabbbb"},      // a truncation cannot tear
      {3, 1, "aaaabbc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "keep=" << c.keep << " tear=" << c.tear.value_or(0));
    FaultVfs vfs;
    vfs.setContents("f", "base");
    auto file = faultVfsOpen(vfs, "f");
    ASSERT_TRUE(faultVfsWrite(*file, "aaaa", 0));
    ASSERT_TRUE(faultVfsWrite(*file, "bbbb", 4));
    ASSERT_TRUE(file->truncate(6));
    ASSERT_TRUE(faultVfsWrite(*file, "cc", 6));
    vfs.crash(CrashOptions{c.keep, c.tear});
    EXPECT_EQ(vfs.contents("f"), c.expected);
    EXPECT_EQ(vfs.durableContents("f"), c.expected);
  }
}

TEST(FaultVfsTest, NthOperationFailures) {
  FaultVfs vfs;
  auto a = faultVfsOpen(vfs, "a");
  auto b = faultVfsOpen(vfs, "b");
  // The count runs across files.
  vfs.failNthWrite(2);
  EXPECT_TRUE(faultVfsWrite(*a, "1", 0));
  Status failed = faultVfsWrite(*b, "2", 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "write b: Input/output error");
  EXPECT_TRUE(faultVfsWrite(*b, "3", 0));
  EXPECT_EQ(vfs.contents("b"), "3");
  EXPECT_EQ(vfs.writeCount(), 3u);

  // A torn failing write leaves its prefix, which a crash may then keep.
  vfs.failNthWrite(1, 2);
  EXPECT_FALSE(faultVfsWrite(*a, "wxyz", 0));
  EXPECT_EQ(vfs.contents("a"), "wx");

  // A failing sync makes nothing durable.
  vfs.failNthSync(1);
  EXPECT_FALSE(a->sync());
  EXPECT_EQ(vfs.durableContents("a"), "");
  EXPECT_TRUE(a->sync());
  EXPECT_EQ(vfs.durableContents("a"), "wx");

  vfs.failNthRead(2);
  EXPECT_EQ(faultVfsRead(*a, 2, 0), "wx");
  EXPECT_FALSE(a->readAt(std::span<uint8_t>(), 0).has_value());

  vfs.failAllWritesFrom(2);
  EXPECT_TRUE(faultVfsWrite(*a, "1", 0));
  EXPECT_FALSE(faultVfsWrite(*a, "2", 0));
  EXPECT_FALSE(faultVfsWrite(*b, "3", 0));
  vfs.failAllSyncsFrom(1);
  EXPECT_FALSE(a->sync());
  EXPECT_FALSE(b->sync());
  vfs.clearFaults();
  EXPECT_TRUE(faultVfsWrite(*a, "4", 0));
  EXPECT_TRUE(a->sync());
  EXPECT_EQ(vfs.durableContents("a"), "4x");
}

TEST(FaultVfsTest, RemoveAndFixtures) {
  FaultVfs vfs;
  EXPECT_FALSE(vfs.exists("x"));
  vfs.setContents("x", "fixture");
  EXPECT_EQ(vfs.durableContents("x"), "fixture");
  auto file = faultVfsOpen(vfs, "x");
  EXPECT_TRUE(vfs.remove("x"));
  EXPECT_FALSE(vfs.exists("x"));
  EXPECT_FALSE(vfs.remove("x"));
  // Like an unlinked file, the open handle still works but the name is gone.
  EXPECT_EQ(faultVfsRead(*file, 100, 0), "fixture");
  auto fresh = faultVfsOpen(vfs, "x");
  EXPECT_EQ(fresh->size().value(), 0u);
}

}  // namespace
}  // namespace korvex
