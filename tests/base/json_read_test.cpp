/*
 * Checks parseJson, which yields boost::json values. It checks escape decoding, numeric access
 * through jsonNumber, and duplicate keys. It also checks deep nesting, invalid UTF-8 handling and
 * error messages. numbersToDouble is shown converting every integer in a tree to double before
 * writing.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/json_writer.h"

namespace korvex {
namespace {

TEST(JsonReadTest, ParsesValues) {
  auto v = parseJson(R"( {"s":"x\u003cy","i":-3,"u":18446744073709551615,"d":1.5,"b":true,"n":null,"a":[1,{}]} )");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  const auto& o = v->as_object();
  EXPECT_EQ(o.at("s").as_string(), "x<y");
  EXPECT_EQ(jsonNumber(o.at("i")), -3.0);
  EXPECT_EQ(jsonNumber(o.at("u")), 18446744073709551615.0);
  EXPECT_EQ(jsonNumber(o.at("d")), 1.5);
  EXPECT_EQ(jsonNumber(o.at("s")), std::nullopt);
  EXPECT_TRUE(o.at("n").is_null());
  EXPECT_EQ(o.at("a").as_array().size(), 2u);
}

TEST(JsonReadTest, DuplicateKeysKeepTheLastValue) {
  // The later "a" replaces the earlier one whole rather than merging, so only key "b" remains
  // inside.
  auto v = parseJson(R"({"a":{"a":1},"a":{"b":2}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_object().size(), 1u);
  EXPECT_TRUE(v->as_object().at("a").as_object().contains("b"));
}

TEST(JsonReadTest, DeepNestingIsAccepted) {
  // 5000 nested arrays must parse without hitting a depth limit.
  std::string text(5000, '[');
  text.append(5000, ']');
  EXPECT_TRUE(parseJson(text).has_value());
}

TEST(JsonReadTest, InvalidUtf8IsKeptAndWrittenAsReplacement) {
  auto v = parseJson("\"a\xff\"");
  ASSERT_TRUE(v.has_value());
  std::string out;
  JsonWriter w(out);
  w.string(std::string_view(v->as_string()));
  EXPECT_EQ(out, R"("a\ufffd")");
}

TEST(JsonReadTest, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Truncated input gets one fixed message. Text after a complete value is reported as "after
  // top-level value". Other errors give a zero-based byte offset; for example, '1' in {"a" 1} sits
  // at index 5.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"[1] x", "invalid character 'x' after top-level value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"{\"a\" 1}", "invalid character '1' at offset 5"},
      {"[01]", "invalid character '1' at offset 2"},
      {"['x']", "invalid character '\\'' at offset 1"},
  };
  for (const auto& c : cases) {
    auto v = parseJson(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().message(), c.error) << c.text;
    // Truncated input is told apart by its code, for callers that report it in their own words.
    EXPECT_EQ(v.error().is(Code::UnexpectedEnd), std::string_view(c.error).starts_with("unexpected end")) << c.text;
  }
}

TEST(JsonReadTest, NumbersToDoubleBehaveAsUntypedNumbers) {
  // The conversion reaches into nested arrays and objects but leaves strings alone. Formatting the
  // converted 12345678901234567890 then shows the double's shortest digits.
  auto v = parseJson(R"({"n":12345678901234567890,"m":[7,{"k":-2}],"s":"5"})");
  ASSERT_TRUE(v.has_value());
  numbersToDouble(*v);
  const auto& o = v->as_object();
  EXPECT_TRUE(o.at("n").is_double());
  EXPECT_TRUE(o.at("m").as_array()[0].is_double());
  EXPECT_EQ(o.at("m").as_array()[1].as_object().at("k").as_double(), -2.0);
  EXPECT_TRUE(o.at("s").is_string());
  std::string out;
  JsonWriter w(out);
  w.float64(o.at("n").as_double());
  EXPECT_EQ(out, "12345678901234567000");
}

}  // namespace
}  // namespace korvex
