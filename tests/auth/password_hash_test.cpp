#include "auth/password_hash.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(PasswordHashTest, SaltedAndVerifiable) {
  auto a = HashPassword("secret");
  auto b = HashPassword("secret");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);  // a fresh salt every time
  const std::string head = fmt::format("pbkdf2${}$", kHashIterations);
  EXPECT_EQ(a->rfind(head, 0), 0u);
  // 16-byte salt and 32-byte key in unpadded base64: 22 and 43 characters.
  size_t salt = a->find('$', head.size());
  EXPECT_EQ(salt, head.size() + 22u);
  EXPECT_EQ(a->size(), salt + 1 + 43);
  EXPECT_TRUE(checkPasswordHash("secret", *a));
  EXPECT_FALSE(checkPasswordHash("Secret", *a));
  EXPECT_FALSE(checkPasswordHash("secret", "garbage"));
  EXPECT_EQ(base64RawStd("ab"), "YWI");
  std::string back;
  ASSERT_TRUE(base64RawStdDecode("YWI", back));
  EXPECT_EQ(back, "ab");
}

}  // namespace
}  // namespace korvex
