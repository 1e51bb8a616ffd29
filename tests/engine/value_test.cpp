#include "engine/value.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace korvex {
namespace {

// Taking the payload of another kind out of a value is a bug of ours, never a reading of data:
// it must stop the process rather than hand back the bits of a different payload.
TEST(ValueDeathTest, PayloadOfAnotherKindAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    Value value;
    std::function<void(const Value&)> read;
    const char* message;
  };
  const Case cases[] = {
      {"int64 of a text", Value("12"), [](const Value& v) { (void)v.int64(); }, "Value::int64 of a value of another kind"},
      {"uint64 of an int64", Value(int64_t{7}), [](const Value& v) { (void)v.uint64(); },
       "Value::uint64 of a value of another kind"},
      {"float64 of an int64", Value(int64_t{7}), [](const Value& v) { (void)v.float64(); },
       "Value::float64 of a value of another kind"},
      {"boolean of null", Value(), [](const Value& v) { (void)v.boolean(); }, "Value::boolean of a value of another kind"},
      {"text of a float", Value(1.5), [](const Value& v) { (void)v.text(); }, "Value::text of a value of another kind"},
  };
  for (const Case& c : cases) EXPECT_DEATH(c.read(c.value), c.message) << c.name;
}

TEST(ValueTest, PayloadOfItsOwnKindReads) {
  EXPECT_EQ(Value(int64_t{-3}).int64(), -3);
  EXPECT_EQ(Value(uint64_t{3}).uint64(), 3u);
  EXPECT_EQ(Value(2.5).float64(), 2.5);
  EXPECT_TRUE(Value(true).boolean());
  EXPECT_EQ(Value("abc").text(), "abc");
}

}  // namespace
}  // namespace korvex
