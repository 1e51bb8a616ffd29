#include "engine/row_codec.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/gofmt.h"
#include "engine/row.h"
#include "engine/schema.h"
#include "engine/value.h"

namespace korvex {
namespace {

TableSchema rowCodecSchema(std::initializer_list<const char*> names) {
  TableSchema s;
  s.Name = "t";
  for (const char* n : names) {
    Column c;
    c.Name = n;
    c.Type = "TEXT";
    s.Columns.push_back(c);
  }
  return s;
}

// Equal kind and payload; floats by bits so -0 and NaN payloads count.
bool rowCodecSameValue(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Int64: return a.int64() == b.int64();
    case ValueKind::Uint64: return a.uint64() == b.uint64();
    case ValueKind::Float64: return std::bit_cast<uint64_t>(a.float64()) == std::bit_cast<uint64_t>(b.float64());
    case ValueKind::Bool: return a.boolean() == b.boolean();
    case ValueKind::Text: return a.text() == b.text();
  }
  return false;
}

std::string rowCodecDescribe(const Row& r) {
  std::string out = "{";
  for (const auto& e : r) {
    out += e.name() + "=" + (e.value.isText() ? "\"" + e.value.text() + "\"" : defaultText(e.value)) + " ";
  }
  return out + "}";
}

// Same set of names with the same values, in any order.
::testing::AssertionResult rowCodecSameRow(const Row& want, const Row& got) {
  bool same = want.size() == got.size();
  for (const auto& e : want) {
    const Value* v = got.get(e.name());
    if (v == nullptr || !rowCodecSameValue(e.value, *v)) same = false;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "want " << rowCodecDescribe(want) << " got " << rowCodecDescribe(got);
}

TEST(RowCodecTest, EncodesOneElementPerColumnInSchemaOrder) {
  TableSchema s = rowCodecSchema({"id", "name", "score", "ok", "extra"});
  Row row;
  // Set out of schema order: position in the image comes from the schema only.
  row.set("ok", true);
  row.set("score", 2.5);
  row.set("name", "a<b");
  row.set("id", 1);
  row.set("unrelated", "ignored");
  auto image = encodeRowCols(s.Columns, row);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(*image, R"([1,"a\u003cb",2.5,true,null])");
}

TEST(RowCodecTest, EncodesValueForms) {
  struct Case {
    Value value;
    const char* json;
  };
  const Case cases[] = {
      {Value(), "null"},
      {5.0, "5"},
      {-0.0, "-0"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {0.1, "0.1"},
      {int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {uint64_t{18446744073709551615u}, "18446744073709551615"},
      {false, "false"},
      {"tab\there \"q\" \\ / é \xE2\x80\xA8 &>", R"("tab\there \"q\" \\ / é \u2028 \u0026\u003e")"},
      {std::string("bad \xFF byte"), R"("bad \ufffd byte")"},
      {std::string("nul\0ctl\x01", 8), R"("nul\u0000ctl\u0001")"},
  };
  TableSchema s = rowCodecSchema({"v"});
  for (const auto& c : cases) {
    Row row;
    row.set("v", c.value);
    auto image = encodeRowCols(s.Columns, row);
    ASSERT_TRUE(image.has_value()) << c.json;
    EXPECT_EQ(*image, std::string("[") + c.json + "]");
  }
}

TEST(RowCodecTest, NonFiniteFloatsAreRefused) {
  TableSchema s = rowCodecSchema({"a", "b"});
  struct Case {
    double v;
    const char* message;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    Row row;
    row.set("a", "kept");
    row.set("b", c.v);
    auto image = encodeRowCols(s.Columns, row);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().message(), c.message);

    std::string buffer = "prefix";
    EXPECT_FALSE(appendRowImage(buffer, s.Columns, row).has_value());
    EXPECT_EQ(buffer, "prefix");  // nothing half-written
  }
}

TEST(RowCodecTest, DecodesArrayForm) {
  TableSchema s = rowCodecSchema({"a", "b", "c", "d", "e"});
  struct Case {
    const char* image;
    Row want;
  };
  auto row = [](std::initializer_list<std::pair<const char*, Value>> entries) {
    Row r;
    for (const auto& [k, v] : entries) r.set(k, v);
    return r;
  };
  const Case cases[] = {
      {R"([1,"a\u003cb",2.5,true,null])", row({{"a", 1.0}, {"b", "a<b"}, {"c", 2.5}, {"d", true}, {"e", Value()}})},
      // Written before columns were added: the missing ones are absent, not null.
      {"[1,2]", row({{"a", 1.0}, {"b", 2.0}})},
      {"[]", Row()},
      // Elements beyond the schema are checked but dropped.
      {R"([1,2,3,4,5,6,[7,{"x":[]}],"z"])", row({{"a", 1.0}, {"b", 2.0}, {"c", 3.0}, {"d", 4.0}, {"e", 5.0}})},
      {" \t\r\n[ 1 , false ] \n", row({{"a", 1.0}, {"b", false}})},
      {"[9007199254740993]", row({{"a", 9007199254740992.0}})},  // 2^53 + 1 rounds to even
      {"[12345678901234567890]", row({{"a", 12345678901234567890.0}})},
      {"[-0,0.5e-3,1E2,-12.75e+1]", row({{"a", -0.0}, {"b", 0.0005}, {"c", 100.0}, {"d", -127.5}})},
      {"[1e-400,-1e-400]", row({{"a", 0.0}, {"b", -0.0}})},
      {R"(["\"\\\/\b\f\n\r\t","\u00e9\u4E2D","\ud83d\ude00","\ud800","\udc00x","\ud800\u0041"])",
       row({{"a", "\"\\/\b\f\n\r\t"}, {"b", "é中"}, {"c", "😀"}, {"d", "\xEF\xBF\xBD"},
            {"e", "\xEF\xBF\xBDx"}})},
      {"[\"raw \xFF\xC3 bytes\", \"ok é\"]", row({{"a", "raw \xEF\xBF\xBD\xEF\xBF\xBD bytes"}, {"b", "ok é"}})},
  };
  for (const auto& c : cases) {
    auto got = decodeRow(c.image, s);
    ASSERT_TRUE(got.has_value()) << c.image << ": " << got.error().message();
    EXPECT_TRUE(rowCodecSameRow(c.want, *got)) << c.image;
  }
  // A lone high surrogate followed by a plain escape keeps the second character.
  auto got = decodeRow(R"(["\ud800\u0041"])", s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->get("a")->text(), "\xEF\xBF\xBD" "A");
}

TEST(RowCodecTest, NumbersComeBackAsFloats) {
  TableSchema s = rowCodecSchema({"n", "u"});
  Row row;
  row.set("n", 5);
  row.set("u", uint64_t{(uint64_t{1} << 53) + 1});
  auto image = encodeRowCols(s.Columns, row);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(*image, "[5,9007199254740993]");
  auto back = decodeRow(*image, s);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->get("n")->kind(), ValueKind::Float64);
  EXPECT_EQ(back->get("n")->float64(), 5.0);
  EXPECT_EQ(back->get("u")->float64(), 9007199254740992.0);
}

// Integers beyond 2^53 have no float of their own; the image holds their digits, and columns meant
// for integers read them back exactly. Each case is one column of the given type.
TEST(RowCodecTest, IntegersBeyondFloatPrecisionComeBackExact) {
  struct Case {
    const char* type;
    const char* image;
    const char* want;  // the kind and default text of the value read back
  };
  const Case cases[] = {
      {"INT", "[9007199254740993]", "int 9007199254740993"},
      {"INT", "[-9007199254740993]", "int -9007199254740993"},
      {"INT", "[9223372036854775807]", "int 9223372036854775807"},
      {"INT", "[-9223372036854775808]", "int -9223372036854775808"},
      // 2^53 and below convert exactly and stay floats, as every smaller number does.
      {"INT", "[9007199254740992]", "float 9.007199254740992e+15"},
      {"INT", "[5]", "float 5"},
      // Beyond 64 bits, or not written as an integer: a float.
      {"INT", "[9223372036854775808]", "float 9.223372036854776e+18"},
      {"INT", "[12345678901234567890]", "float 1.2345678901234567e+19"},
      {"INT", "[9007199254740993.0]", "float 9.007199254740992e+15"},
      {"INT", "[9.007199254740993e15]", "float 9.007199254740992e+15"},
      // A type word that stores values as given keeps integers too.
      {"BIGINT", "[9007199254740993]", "int 9007199254740993"},
      {"", "[9007199254740993]", "int 9007199254740993"},
      // FLOAT columns hold floats; TEXT and BOOL columns hold no numbers of their own.
      {"FLOAT", "[9007199254740993]", "float 9.007199254740992e+15"},
      {"TEXT", "[9007199254740993]", "float 9.007199254740992e+15"},
      {"BOOL", "[9007199254740993]", "float 9.007199254740992e+15"},
      // The older object form finds the column's type by name.
      {"INT", R"({"a":9007199254740993})", "int 9007199254740993"},
      {"FLOAT", R"({"a":9007199254740993})", "float 9.007199254740992e+15"},
  };
  auto describe = [](const Row& row) {
    const Value* v = row.get("a");
    if (v == nullptr) return std::string("absent");
    return std::string(v->kind() == ValueKind::Int64 ? "int " : v->kind() == ValueKind::Float64 ? "float " : "other ") +
           defaultText(*v);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.image);
    TableSchema s = rowCodecSchema({"a"});
    s.Columns[0].Type = c.type;
    auto got = decodeRow(c.image, s);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(describe(*got), c.want);
    // A probe reading the column decodes it the same way.
    Row probed;
    ASSERT_TRUE(decodeRowColumnsInto(c.image, s.Columns, std::vector<uint8_t>{1}, probed));
    EXPECT_EQ(describe(probed), c.want);
  }

  // Written from integers, read back as the same integers.
  TableSchema s = rowCodecSchema({"id", "n"});
  s.Columns[0].Type = "INT";
  s.Columns[1].Type = "INT";
  Row row;
  row.set("id", int64_t{9007199254740993});
  row.set("n", std::numeric_limits<int64_t>::min());
  auto image = encodeRowCols(s.Columns, row);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(*image, "[9007199254740993,-9223372036854775808]");
  auto back = decodeRow(*image, s);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(rowCodecSameRow(row, *back));
  EXPECT_EQ(rowKeyText(s, *back), "9007199254740993");
}

TEST(RowCodecTest, DecodesOlderObjectForm) {
  TableSchema s = rowCodecSchema({"a", "b"});
  auto got = decodeRow(R"( {"b":"x","a":3,"gone":null,"a":4} )", s);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  Row want;
  want.set("a", 4.0);  // a repeated member keeps its last value
  want.set("b", "x");
  want.set("gone", Value());  // members need not be columns of the schema
  EXPECT_TRUE(rowCodecSameRow(want, *got));

  auto empty = decodeRow("{}", s);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto null = decodeRow("null", s);
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(null->empty());
}

// A probe decodes only the columns it reads; the others are stepped over, whatever they hold.
TEST(RowCodecTest, DecodesOnlyWantedColumns) {
  TableSchema s = rowCodecSchema({"a", "b", "c", "d"});
  const std::vector<uint8_t> wanted = {0, 1, 0, 1};
  Row row;
  row.set("stale", 1.0);
  ASSERT_TRUE(decodeRowColumnsInto(R"([{"x":[1,"]"]},"b\"",-1e999,null,7])", s.Columns, wanted, row));
  Row want;
  want.set("b", "b\"");
  want.set("d", Value());
  EXPECT_TRUE(rowCodecSameRow(want, row));

  // A damaged image still fails, also inside a skipped value.
  EXPECT_FALSE(decodeRowColumnsInto(R"([1x,"b",3,4])", s.Columns, wanted, row));
  EXPECT_TRUE(row.empty());
  // The older object form is read whole.
  ASSERT_TRUE(decodeRowColumnsInto(R"({"a":1,"c":2})", s.Columns, wanted, row));
  EXPECT_EQ(row.size(), 2u);
}

// A probe reads up to its last wanted column and no further: the same values as the checked
// read wherever that read succeeds, and no verdict on a tail it never reached nor on the form of
// the numbers it stepped over.
TEST(RowCodecTest, ProbeStopsAfterLastWantedColumn) {
  TableSchema s = rowCodecSchema({"a", "b", "c", "d"});
  struct Case {
    std::vector<uint8_t> wanted;
    std::string image;
    bool probeOk;
    bool wholeOk;
    std::string want;  // the probed row as name=value pairs
  };
  const Case cases[] = {
      {{0, 1, 0, 0}, R"([1,"x",3,4])", true, true, "b=x;"},
      {{0, 1, 0, 0}, R"([1,"x",3x,4])", true, false, "b=x;"},
      {{0, 1, 0, 0}, R"([1,"x",)", true, false, "b=x;"},
      {{1, 0, 0, 1}, R"([1,"x",3x,4])", false, false, ""},
      {{0, 1, 0, 0}, R"([1x,"x",3,4])", false, false, ""},
      {{0, 0, 0, 0}, R"([1x])", true, false, ""},
      {{1, 0, 1, 0}, R"([1,"x"])", true, true, "a=1;"},
      {{0, 1, 0, 0}, R"({"a":1,"b":"y","c":2})", true, true, "a=1;b=y;c=2;"},
      // Numbers before the last wanted column are stepped over by their characters.
      {{0, 0, 1, 0}, R"([-1.5e+3,20,3,4])", true, true, "c=3;"},
      {{0, 0, 1, 0}, R"([1e5e5,-2..,3,4])", true, false, "c=3;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    Row probed;
    probed.set("stale", 1.0);
    Status got = probeRowColumnsInto(c.image, s.Columns, c.wanted, probed);
    ASSERT_EQ(got.has_value(), c.probeOk);
    EXPECT_EQ(decodeRow(c.image, s).has_value(), c.wholeOk);
    std::string seen;
    for (const Row::Entry& e : probed) seen += std::string(e.name()) + "=" + defaultText(e.value) + ";";
    EXPECT_EQ(seen, c.want);
    if (c.probeOk && c.wholeOk) {
      // Where both succeed, the probe agrees with the checked read of the same columns.
      Row checked;
      ASSERT_TRUE(decodeRowColumnsInto(c.image, s.Columns, c.wanted, checked));
      EXPECT_TRUE(rowCodecSameRow(checked, probed));
    }
  }
}

// Skipping a text checks it exactly as reading it would: an image fails at the same byte with the
// same message whether its first column is read or stepped over.
TEST(RowCodecTest, SkippedTextsFailAsReadTextsDo) {
  TableSchema s = rowCodecSchema({"a", "b"});
  const std::vector<uint8_t> onlySecond = {0, 1};
  const std::string images[] = {
      "[\"plain\",1]",
      "[\"esc \\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u00e9 \\ud83d\\ude00 \\udc00 \\ud800x\",1]",
      "[\"utf-8 \xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80, invalid \xFF \xC3 \xE4\xB8\",1]",
      "[\"\",\"\"]",
      "[\"a\x01\",1]",
      "[\"a\\q\",1]",
      "[\"a\\u12G4\",1]",
      "[\"a\\u12",
      "[\"abc",
      "[\"abc\\",
      "[\"abc\"",
  };
  for (const std::string& image : images) {
    auto whole = decodeRow(image, s);
    Row probed;
    Status skipped = decodeRowColumnsInto(image, s.Columns, onlySecond, probed);
    ASSERT_EQ(whole.has_value(), skipped.has_value()) << image;
    if (!whole) {
      EXPECT_EQ(whole.error().message(), skipped.error().message()) << image;
    } else {
      ASSERT_EQ(probed.size(), 1u);
      EXPECT_TRUE(rowCodecSameValue(*whole->get("b"), probed.at(0).value)) << image;
    }
  }
  // Keys and texts inside a nested value beyond the columns are stepped over the same way.
  Row row;
  ASSERT_TRUE(decodeRowInto(R"(["x",1,{"k\"\u00e9":["v\n","w"]}])", s.Columns, row));
  EXPECT_FALSE(decodeRowInto(R"(["x",1,{"k\x":1}])", s.Columns, row));
}

// Floats read from their decimal text exactly as the general reader reads them, bit for bit:
// the short texts stored floats have, and the edges where their digits or power of ten leave
// what a double holds exactly.
TEST(RowCodecTest, FloatsReadAsTheGeneralReaderReads) {
  TableSchema s = rowCodecSchema({"f"});
  s.Columns[0].Type = "FLOAT";
  auto general = [](const std::string& text) {
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    EXPECT_TRUE(r.ec == std::errc() && r.ptr == text.data() + text.size()) << text;
    return d;
  };
  auto check = [&](const std::string& text) {
    auto row = decodeRow("[" + text + "]", s);
    ASSERT_TRUE(row.has_value()) << text;
    ASSERT_EQ(row->at(0).value.kind(), ValueKind::Float64) << text;
    EXPECT_EQ(std::bit_cast<uint64_t>(row->at(0).value.float64()), std::bit_cast<uint64_t>(general(text))) << text;
  };
  for (const char* text : {"0.1", "-0.0", "0.0", "-0", "0e5", "1.5", "0.8444218515250481", "0.30000000000000004",
                           "123.456e-3", "1e22", "1e23", "1e-22", "1e-23", "9007199254740992.5", "9007199254740993.0",
                           "9.007199254740993e15", "1.7976931348623157e308", "4.9e-324", "2.2250738585072014e-308",
                           "1.0e0005", "1E+2", "12345678901234567890.5", "0.0000000000000000001",
                           "0.00000000000000000000000000001", "-7.25e+21", "5e-1", "99999999999999999e-17",
                           // digit runs around the eight-at-a-time reads, ending at each kind of byte
                           "12345678", "123456789", "1234567.12345678", "12345678.87654321e-5",
                           "0.12345678901234567", "98765432109876543.5", "-1234567890123456789", "1.2345678e8",
                           "0.1234567890123456789012", "10000000.00000001"}) {
    check(text);
  }
  std::mt19937_64 rng(29);
  for (int round = 0; round < 20000; ++round) {
    // Random significant digits around the sizes a double holds exactly, at random powers of ten.
    std::string digits = std::to_string(rng() % 100000000000000000ull);
    digits.resize(std::min<size_t>(digits.size(), 1 + rng() % 19));
    size_t point = rng() % (digits.size() + 1);
    std::string text = (rng() % 2 ? "-" : "") + (point == 0 ? "0" : digits.substr(0, point)) + "." +
                       (point == digits.size() ? "0" : digits.substr(point));
    if (rng() % 2) text += "e" + std::to_string(static_cast<int>(rng() % 60) - 30);
    check(text);
  }
}

TEST(RowCodecTest, InvalidImagesFail) {
  TableSchema s = rowCodecSchema({"a", "b"});
  struct Case {
    std::string image;
    const char* message;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"[", "unexpected end of JSON input"},
      {"[1", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"[\"ab", "unexpected end of JSON input"},
      {"[\"a\\u00", "unexpected end of JSON input"},
      {"[-", "unexpected end of JSON input"},
      {"[1.", "unexpected end of JSON input"},
      {"[1e+", "unexpected end of JSON input"},
      {"[tr", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' at offset 3"},
      {"[01]", "invalid character '1' at offset 2"},
      {"[1.e5]", "invalid character 'e' at offset 3"},
      {"[+1]", "invalid character '+' at offset 1"},
      {"[.5]", "invalid character '.' at offset 1"},
      {"[tru]", "invalid character ']' at offset 4"},
      {"[\"a\\x\"]", "invalid character 'x' at offset 4"},
      {"[\"a\\u12G4\"]", "invalid character 'G' at offset 7"},
      {"[\"a\nb\"]", "invalid character '\\n' at offset 3"},
      {"[1 2]", "invalid character '2' at offset 3"},
      {"[1]x", "invalid character 'x' after top-level value"},
      {"[1] [2]", "invalid character '[' after top-level value"},
      {"{\"a\":}", "invalid character '}' at offset 5"},
      {"{\"a\" 1}", "invalid character '1' at offset 5"},
      {"{a:1}", "invalid character 'a' at offset 1"},
      {"{\"a\":1,}", "invalid character '}' at offset 7"},
      {"[1,[2,{\"k\" 3}]]", "invalid character '3' at offset 11"},
      {"x", "invalid character 'x' at offset 0"},
      {"[1e400]", "json: cannot unmarshal number 1e400 into value of type float64"},
      {"[1,2,-1e999]", "json: cannot unmarshal number -1e999 into value of type float64"},
      {"5", "json: cannot unmarshal number into value of type Row"},
      {"\"s\"", "json: cannot unmarshal string into value of type Row"},
      {"[[1]]", "decode row: column \"a\" holds a nested JSON value"},
      {"{\"b\":{}}", "decode row: column \"b\" holds a nested JSON value"},
      {std::string(20000, '[') + std::string(20000, ']'), nullptr},
  };
  for (const auto& c : cases) {
    auto got = decodeRow(c.image, s);
    ASSERT_FALSE(got.has_value()) << c.image;
    if (c.message != nullptr) {
      EXPECT_EQ(got.error().message(), c.message) << c.image;
    }
  }
}

TEST(RowCodecTest, DecodeIntoReusesRowAndResets) {
  TableSchema s = rowCodecSchema({"a", "b", "c"});
  Row row;
  row.set("stale", 1);
  ASSERT_TRUE(decodeRowInto(R"([1,"two",3])", s.Columns, row).has_value());
  Row want;
  want.set("a", 1.0);
  want.set("b", "two");
  want.set("c", 3.0);
  EXPECT_TRUE(rowCodecSameRow(want, row));

  ASSERT_TRUE(decodeRowInto(R"(["x"])", s.Columns, row).has_value());
  Row shorter;
  shorter.set("a", "x");
  EXPECT_TRUE(rowCodecSameRow(shorter, row));

  EXPECT_FALSE(decodeRowInto("[1,", s.Columns, row).has_value());
  EXPECT_TRUE(row.empty());
}

// Every proper prefix of a valid image is invalid, and random damage never crashes the reader
// (the sanitizer build watches for out-of-bounds reads).
TEST(RowCodecTest, TruncatedAndDamagedImagesNeverCrash) {
  TableSchema s = rowCodecSchema({"a", "b", "c", "d", "e"});  // the nested element lies beyond
  const std::string image =
      R"([-12.5e-3,"esc \" \\ \u00e9 \ud83d\ude00 \n",true,false,null,[1,{"k":["v",2]}],"x"])";
  ASSERT_TRUE(decodeRow(image, s).has_value());
  for (size_t n = 0; n < image.size(); ++n) {
    EXPECT_FALSE(decodeRow(image.substr(0, n), s).has_value()) << image.substr(0, n);
  }
  std::mt19937 rng(7);
  const std::string alphabet = "[]{}\",:\\u0123456789eE+-.tfnrlsa \xFF\xC3\xA9\n";
  for (int round = 0; round < 20000; ++round) {
    std::string damaged = image;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      size_t at = rng() % damaged.size();
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: damaged[at] = c; break;
        case 1: damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: damaged.erase(at, 1); break;
      }
      if (damaged.empty()) damaged = "[";
    }
    auto got = decodeRow(damaged, s);
    if (got.has_value()) {
      EXPECT_LE(got->size(), s.Columns.size() + 8);
    }
  }
  for (int round = 0; round < 5000; ++round) {
    std::string garbage(rng() % 40, '\0');
    for (auto& ch : garbage) ch = static_cast<char>(rng());
    (void)decodeRow(garbage, s);
  }
}

// Random rows survive encode and decode: text byte for byte (valid UTF-8), numbers as floats.
TEST(RowCodecTest, RandomRowsRoundTrip) {
  TableSchema s = rowCodecSchema({"a", "b", "c", "d", "e", "f", "g"});
  std::mt19937_64 rng(11);
  const char32_t runes[] = {'a', 'Z', '0', ' ', '"', '\\', '/', '<', '>', '&', '\n', '\t', 0x01, 0x1F,
                            0x7F, 0xE9, 0x2028, 0x2029, 0x4E2D, 0xFFFD, 0x1F600, 0x10FFFF};
  for (int round = 0; round < 3000; ++round) {
    Row row;
    for (const auto& col : s.Columns) {
      switch (rng() % 7) {
        case 0: break;  // absent: written as null
        case 1: row.set(col.Name, Value()); break;
        case 2: row.set(col.Name, static_cast<int64_t>(rng())); break;
        case 3: {
          double d = std::bit_cast<double>(rng());
          if (!std::isfinite(d)) d = 0.25;
          row.set(col.Name, d);
          break;
        }
        case 4: row.set(col.Name, rng() % 2 == 0); break;
        default: {
          std::string text;
          size_t len = rng() % 24;
          for (size_t k = 0; k < len; ++k) appendRune(text, runes[rng() % std::size(runes)]);
          row.set(col.Name, text);
          break;
        }
      }
    }
    auto image = encodeRowCols(s.Columns, row);
    ASSERT_TRUE(image.has_value());
    auto back = decodeRow(*image, s);
    ASSERT_TRUE(back.has_value()) << *image << ": " << back.error().message();
    Row want;
    for (const auto& col : s.Columns) {
      const Value* v = row.get(col.Name);
      if (v == nullptr) {
        want.set(col.Name, Value());
      } else if (v->kind() == ValueKind::Int64) {
        want.set(col.Name, static_cast<double>(v->int64()));
      } else {
        want.set(col.Name, *v);
      }
    }
    ASSERT_TRUE(rowCodecSameRow(want, *back)) << *image;
  }
}

TEST(RowCodecTest, KeyTexts) {
  struct Case {
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {1000000.0, "1e+06"},
      {int64_t{1000000}, "1000000"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456.0, "123456"},
      {1.5e-5, "1.5e-05"},
      {uint64_t{7}, "7"},
      {-3, "-3"},
      {true, "true"},
      {"Text as is", "Text as is"},
      {Value(), "<nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(keyText(&c.value), c.text);
  EXPECT_EQ(keyText(nullptr), "<nil>");
}

TEST(RowCodecTest, RowKeyTextUsesKeyColumn) {
  TableSchema s = rowCodecSchema({"a", "b", "c"});
  s.Columns[1].PrimaryKey = true;
  Row row;
  row.set("a", "first");
  row.set("b", 1000000.0);
  EXPECT_EQ(rowKeyText(s, row), "1e+06");
  row.erase("b");
  EXPECT_EQ(rowKeyText(s, row), "<nil>");
  s.Columns[1].PrimaryKey = false;  // no primary key: the first column
  EXPECT_EQ(rowKeyText(s, row), "first");
  TableSchema none;
  Row withId;
  withId.set("id", 42);
  EXPECT_EQ(rowKeyText(none, withId), "42");
}

}  // namespace
}  // namespace korvex
