// Sealed secrets: the round trip, the owner-only key file made on first use, plain values of
// older files, and the refusals (another record's value, an altered value, a lost key).
#include "service/secret_box.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

TEST(SecretBoxTest, SealsWithAnOwnerOnlyKeyAndOpensOnlyForItsRecord) {
  testing::TempDir dir;
  const std::string keyPath = dir.file("secrets.key");
  SecretBox box(keyPath);
  EXPECT_FALSE(fs::exists(keyPath));  // no key until something is sealed
  Result<std::string> sealed = box.seal("hunter2", "sales.kvx");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  EXPECT_TRUE(SecretBox::isSealed(*sealed));
  EXPECT_EQ(sealed->find("hunter2"), std::string::npos);
  EXPECT_EQ(fs::file_size(keyPath), 32u);
  EXPECT_EQ(fs::status(keyPath).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(*box.seal("hunter2", "sales.kvx"), *sealed);  // a fresh nonce each time

  SecretBox reopened(keyPath);  // a restarted server reads the same key
  EXPECT_EQ(reopened.open(*sealed, "sales.kvx"), "hunter2");
  EXPECT_EQ(reopened.open("plain-from-an-old-file", "sales.kvx"), "plain-from-an-old-file");
  EXPECT_EQ(*reopened.open(*reopened.seal("", "x"), "x"), "");

  EXPECT_FALSE(reopened.open(*sealed, "other.kvx").has_value());
  std::string altered = *sealed;
  altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(reopened.open(altered, "sales.kvx").has_value());
  EXPECT_FALSE(reopened.open("enc:v1:!!", "sales.kvx").has_value());

  fs::remove(keyPath);
  SecretBox keyless(keyPath);
  Result<std::string> lost = keyless.open(*sealed, "sales.kvx");
  ASSERT_FALSE(lost.has_value());
  EXPECT_NE(lost.error().message().find("missing"), std::string::npos);
  EXPECT_FALSE(fs::exists(keyPath));  // opening never makes a new key
}

}  // namespace
}  // namespace korvex
