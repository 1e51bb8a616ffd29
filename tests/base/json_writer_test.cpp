/*
 * Checks JsonWriter and appendJsonString. The Standard and LogLine escaping modes are compared
 * byte for byte. One sample record is written in compact and indented layouts, including a raw
 * JSON fragment that the writer re-lays out. Other cases cover number forms and the sticky error
 * left by a non-finite float. They also cover byte-order map keys, flushing the buffer between
 * values, and comma tracking under deep nesting.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <unordered_map>

namespace korvex {
namespace {

// Returns the quoted, escaped form of s. It defaults to Standard escaping.
std::string jsonWriterQuote(std::string_view s, JsonEscaping escaping = JsonEscaping::Standard) {
  std::string out;
  appendJsonString(out, s, escaping);
  return out;
}

TEST(JsonWriterTest, StringEscapes) {
  struct Case {
    std::string in;
    const char* standard;
    const char* logLine;
  };
  const Case cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"", R"("")", R"("")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")", R"("a<b>&c")"},
      {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"\b\f", R"("\b\f")", R"("\u0008\u000c")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\"", "\"\\u0000\\u0001\\u001f\x7f\""},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")", R"("line\u2028para\u2029")"},
      {"bad\xff\xfe!", R"("bad\ufffd\ufffd!")", R"("bad\ufffd\ufffd!")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"trunc\xe2\x82", R"("trunc\ufffd\ufffd")", R"("trunc\ufffd\ufffd")"},
      {"привет 日本 😀 \u00a0", "\"привет 日本 😀 \u00a0\"", "\"привет 日本 😀 \u00a0\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonWriterQuote(c.in), c.standard) << c.in;
    EXPECT_EQ(jsonWriterQuote(c.in, JsonEscaping::LogLine), c.logLine) << c.in;
  }
}

// The sample record written compactly and indented, as the established encoder lays it out.
void jsonWriterSample(JsonWriter& w) {
  w.beginObject();
  w.key("name");
  w.string("a<b>&c");
  w.key("tags");
  w.beginArray();
  w.string("x");
  w.string("y");
  w.endArray();
  w.key("empty");
  w.beginObject();
  w.endObject();
  w.key("nest");
  w.beginObject();
  w.key("a");
  w.beginArray();
  w.endArray();
  w.key("b");
  w.int64(1);
  w.key("c");
  w.beginObject();
  w.key("z");
  w.boolean(true);
  w.endObject();
  w.endObject();
  w.key("raw");
  w.raw(" { \"k\" : [1, 2, {}], \"h\":\"<\u2028>\" } ");
  w.key("list");
  w.beginArray();
  w.null();
  w.float64(1.5);
  w.string("s");
  w.endArray();
  w.endObject();
}

TEST(JsonWriterTest, CompactLayout) {
  std::string out;
  JsonWriter w(out);
  jsonWriterSample(w);
  // A balanced sequence of begin and end calls leaves depth at zero and no error recorded.
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.depth(), 0u);
  EXPECT_EQ(out,
            R"({"name":"a\u003cb\u003e\u0026c","tags":["x","y"],"empty":{},"nest":{"a":[],"b":1,)"
            R"("c":{"z":true}},"raw":{"k":[1,2,{}],"h":"\u003c\u2028\u003e"},"list":[null,1.5,"s"]})");
}

TEST(JsonWriterTest, IndentedLayout) {
  std::string out;
  // Each level indents by two spaces and keys are followed by ": ". Empty containers stay on one
  // line. The raw fragment is re-indented like any written value.
  JsonWriter w(out, JsonStyle{.indent = true});
  jsonWriterSample(w);
  EXPECT_EQ(out, R"({
  "name": "a\u003cb\u003e\u0026c",
  "tags": [
    "x",
    "y"
  ],
  "empty": {},
  "nest": {
    "a": [],
    "b": 1,
    "c": {
      "z": true
    }
  },
  "raw": {
    "k": [
      1,
      2,
      {}
    ],
    "h": "\u003c\u2028\u003e"
  },
  "list": [
    null,
    1.5,
    "s"
  ]
})");
}

// Floats follow the JSON form checked in the gofmt tests. Whole values print without a decimal
// point (150), and 1e-7 switches to exponent form.
TEST(JsonWriterTest, Numbers) {
  std::string out;
  JsonWriter w(out);
  w.beginArray();
  w.int64(std::numeric_limits<int64_t>::min());
  w.uint64(std::numeric_limits<uint64_t>::max());
  w.float64(5.0);
  w.float64(-0.0);
  w.float64(0.000001);
  w.float64(1e-7);
  w.float64(1e21);
  w.float64(150);
  w.endArray();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(out, "[-9223372036854775808,18446744073709551615,5,-0,0.000001,1e-7,1e+21,150]");
}

// The bad value writes no text, but the writer still counts it as an element. That is why the next
// value is preceded by a comma, giving "[,2]".
TEST(JsonWriterTest, NonFiniteFloatIsAStickyError) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    std::string out;
    JsonWriter w(out);
    w.beginArray();
    w.float64(bad);
    w.float64(2);  // later values keep the structure well formed
    w.endArray();
    ASSERT_FALSE(w.ok());
    ASSERT_FALSE(w.status().has_value());
    EXPECT_EQ(out, "[,2]");
  }
  std::string out;
  JsonWriter w(out);
  w.float64(std::numeric_limits<double>::quiet_NaN());
  w.float64(std::numeric_limits<double>::infinity());
  // Only the first failure is kept in status; the later infinity does not replace it.
  EXPECT_EQ(w.status().error().message(), "json: unsupported value: NaN");  // the first one counts
  std::string out2;
  JsonWriter w2(out2);
  w2.float64(-std::numeric_limits<double>::infinity());
  EXPECT_EQ(w2.status().error().message(), "json: unsupported value: -Inf");
}

// entriesByKey orders the map's entries by raw key bytes: "" then "B" (0x42), "a", "aa", "b", then
// "é" (lead byte 0xc3).
TEST(JsonWriterTest, MapsInKeyByteOrder) {
  std::unordered_map<std::string, int> m{{"b", 2}, {"a", 1}, {"B", 3}, {"\xc3\xa9", 4}, {"aa", 5}, {"", 6}};
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  for (const auto* e : entriesByKey(m)) {
    w.key(e->first);
    w.int64(e->second);
  }
  w.endObject();
  EXPECT_EQ(out, "{\"\":6,\"B\":3,\"a\":1,\"aa\":5,\"b\":2,\"\xc3\xa9\":4}");
}

// buffer() exposes the caller's string. The comma state lives in the writer rather than in the
// text, so clearing after each row still yields correct separators.
TEST(JsonWriterTest, CallerMayFlushBetweenValues) {
  std::string out;
  out.reserve(64);
  std::string flushed;
  JsonWriter w(out);
  w.beginObject();
  w.key("rows");
  w.beginArray();
  for (int i = 0; i < 3; ++i) {
    w.beginArray();
    w.int64(i);
    w.string("r");
    w.endArray();
    flushed += w.buffer();
    w.buffer().clear();
  }
  w.endArray();
  w.key("count");
  w.int64(3);
  w.endObject();
  flushed += out;
  EXPECT_EQ(flushed, R"({"rows":[[0,"r"],[1,"r"],[2,"r"]],"count":3})");
}

TEST(JsonWriterTest, DeepNestingKeepsCommas) {
  // Past 64 levels the member flags live in a second store; commas must stay right on both sides.
  std::string out;
  JsonWriter w(out);
  const int levels = 100;
  // Every level writes an element before the next array opens. The inner arrays therefore need a
  // leading comma, and so do the -1 values after them.
  for (int i = 0; i < levels; ++i) {
    w.beginArray();
    w.int64(i);
  }
  w.beginArray();
  w.endArray();
  for (int i = 0; i < levels; ++i) {
    w.int64(-1);
    w.endArray();
  }
  EXPECT_EQ(w.depth(), 0u);
  std::string expected;
  for (int i = 0; i < levels; ++i) expected += "[" + std::to_string(i) + ",";
  expected += "[]";
  for (int i = 0; i < levels; ++i) expected += ",-1]";
  EXPECT_EQ(out, expected);
}

TEST(JsonWriterTest, RawValueInLogStyleKeepsHtml) {
  std::string out;
  // In LogLine mode the raw fragment keeps its < and >, and the escaped quote inside its string
  // survives re-emission.
  JsonWriter w(out, JsonStyle{.escaping = JsonEscaping::LogLine});
  w.beginObject();
  w.key("v");
  w.raw("[ \"<a b>\", \"\\\"} \" ]");
  w.endObject();
  EXPECT_EQ(out, R"({"v":["<a b>","\"} "]})");
}

}  // namespace
}  // namespace korvex
