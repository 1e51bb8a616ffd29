#include "base/gofmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex {
namespace {

struct GofmtFloatCase {
  double value;
  const char* json;
  const char* v;
  const char* plain;
};

TEST(GofmtTest, FloatForms) {
  const GofmtFloatCase cases[] = {
      {0.0, "0", "0", "0"},
      {-0.0, "-0", "-0", "-0"},
      {5.0, "5", "5", "5"},
      {-1.0, "-1", "-1", "-1"},
      {3.14, "3.14", "3.14", "3.14"},
      {0.1, "0.1", "0.1", "0.1"},
      {1e6, "1000000", "1e+06", "1000000"},
      {100000.0, "100000", "100000", "100000"},
      {123456.0, "123456", "123456", "123456"},
      {999999.0, "999999", "999999", "999999"},
      {123456789.0, "123456789", "1.23456789e+08", "123456789"},
      {1e20, "100000000000000000000", "1e+20", "100000000000000000000"},
      {1e21, "1e+21", "1e+21", "1000000000000000000000"},
      {1.5e300, "1.5e+300", "1.5e+300", nullptr},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {1e-5, "0.00001", "1e-05", "0.00001"},
      {1.5e-5, "0.000015", "1.5e-05", "0.000015"},
      {0.000001, "0.000001", "1e-06", "0.000001"},
      {1e-7, "1e-7", "1e-07", "0.0000001"},
      {1.5e-7, "1.5e-7", "1.5e-07", "0.00000015"},
      {2.5e-10, "2.5e-10", "2.5e-10", "0.00000000025"},
      {5e-324, "5e-324", "5e-324", nullptr},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308", nullptr},
      {12345678901234567890.0, "12345678901234567000", "1.2345678901234567e+19", "12345678901234567000"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    std::string json;
    EXPECT_TRUE(appendFloatJson(json, c.value));
    EXPECT_EQ(json, c.json) << c.v;
    EXPECT_EQ(formatFloatV(c.value), c.v);
    if (c.plain != nullptr) {
      EXPECT_EQ(formatFloatPlain(c.value), c.plain) << c.v;
    }
  }
}

TEST(GofmtTest, NonFiniteFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::string out = "x";
  EXPECT_FALSE(appendFloatJson(out, nan));
  EXPECT_FALSE(appendFloatJson(out, inf));
  EXPECT_EQ(out, "x");  // nothing appended
  EXPECT_EQ(unsupportedFloatText(nan), "json: unsupported value: NaN");
  EXPECT_EQ(unsupportedFloatText(inf), "json: unsupported value: +Inf");
  EXPECT_EQ(unsupportedFloatText(-inf), "json: unsupported value: -Inf");
  EXPECT_EQ(formatFloatV(nan), "NaN");
  EXPECT_EQ(formatFloatV(inf), "+Inf");
  EXPECT_EQ(formatFloatV(-inf), "-Inf");
  EXPECT_EQ(formatFloatPlain(-inf), "-Inf");
}

TEST(GofmtTest, FloatJsonRoundTrips) {
  // The JSON form must read back as the same double whatever the magnitude.
  for (double v : {1.0 / 3, 2.0 / 3 * 1e-8, 6.02214076e23, 9.999999999999999e20, 1e21 - 65536,
                   123.456e-9, 4.9406564584124654e-320}) {
    std::string s;
    ASSERT_TRUE(appendFloatJson(s, v));
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

TEST(GofmtTest, QuoteLikeStrconv) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"привет, мир", "\"привет, мир\""},
      {"日本語", "\"日本語\""},
      {"😀", "\"😀\""},
      {"é", "\"é\""},
      {"\u0301", "\"\u0301\""},  // combining mark prints
      {"tab\there", R"("tab\there")"},
      {"nl\n\r\v\f\b", R"("nl\n\r\v\f\b")"},
      {"q\"b\\", R"("q\"b\\")"},
      {std::string("\x00\x07\x7f", 3), R"("\x00\a\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"a\xc3", R"("a\xc3")"},          // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xc2\x85", R"("\u0085")"},      // C1 control
      {"\u00a0nbsp", R"("\u00a0nbsp")"},
      {"\u200b", R"("\u200b")"},
      {"\u2028", R"("\u2028")"},
      {"\ufeff", R"("\ufeff")"},
      {"\U000f0000", R"("\U000f0000")"},
      {"\ufffd", "\"\ufffd\""},  // a real U+FFFD prints
  };
  for (const auto& c : cases) EXPECT_EQ(formatQ(c.in), c.out) << c.in;
}

TEST(GofmtTest, QuotedBytesEscapesEveryNonAsciiByte) {
  EXPECT_EQ(quotedBytes("5d"), R"("5d")");
  EXPECT_EQ(quotedBytes("5д"), R"("5\xd0\xb4")");
  EXPECT_EQ(quotedBytes("a\"b\\\n"), R"("a\"b\\\x0a")");
  EXPECT_EQ(quotedBytes("\xff"), R"("\xff")");
}

TEST(GofmtTest, PlainValues) {
  EXPECT_EQ(formatV(nullptr), "<nil>");
  EXPECT_EQ(formatV(true), "true");
  EXPECT_EQ(formatV(false), "false");
  EXPECT_EQ(formatV(int64_t{-5}), "-5");
  EXPECT_EQ(formatV(42), "42");
  EXPECT_EQ(formatV(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(formatV(uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(formatV(1e6), "1e+06");
  EXPECT_EQ(formatV("text as is"), "text as is");
  EXPECT_EQ(formatV(std::string("s")), "s");
}

TEST(GofmtTest, DecodeRuneRejectsMalformedSequences) {
  struct Case {
    std::string in;
    char32_t rune;
    int width;
  };
  const Case cases[] = {
      {"A", 'A', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xc0\x80", kRuneError, 1},          // overlong
      {"\xe0\x80\x80", kRuneError, 1},      // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\x80", kRuneError, 1},              // stray continuation
      {"\xe2\x82", kRuneError, 1},          // truncated
      {"\xef\xbf\xbd", kRuneError, 3},      // a genuine U+FFFD
  };
  for (const auto& c : cases) {
    DecodedRune r = decodeRune(c.in, 0);
    EXPECT_EQ(r.rune, c.rune) << c.in;
    EXPECT_EQ(r.width, c.width) << c.in;
  }
}

TEST(GofmtTest, Printability) {
  for (char32_t r : {char32_t(' '), char32_t('~'), char32_t(0xE9), char32_t(0x0416), char32_t(0x65E5),
                     char32_t(0x1F600), char32_t(0xFFFD), char32_t(0xE0100)}) {
    EXPECT_TRUE(isPrintRune(r)) << std::hex << uint32_t(r);
  }
  for (char32_t r : {char32_t(0x1F), char32_t(0x7F), char32_t(0x85), char32_t(0xA0), char32_t(0xAD),
                     char32_t(0x2007), char32_t(0x2029), char32_t(0x202E), char32_t(0x3000),
                     char32_t(0xE000), char32_t(0xFFFF), char32_t(0x1FFFE), char32_t(0xE0001),
                     char32_t(0x10FFFD)}) {
    EXPECT_FALSE(isPrintRune(r)) << std::hex << uint32_t(r);
  }
}

}  // namespace
}  // namespace korvex
