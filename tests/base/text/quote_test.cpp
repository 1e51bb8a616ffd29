/*
 * Checks the quoting helpers. formatQ puts a string in double quotes, keeping printable runes as
 * UTF-8 and escaping control runes, invalid bytes and runes that do not print. quotedBytes escapes
 * every byte above ASCII. isPrintRune decides which runes stay literal. quoteRune quotes one rune
 * in single quotes. Each table pairs an input with the exact text expected.
 */
#include "base/text/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

// Each invalid byte is escaped on its own as x and two hex digits. Valid runes that do not print
// get u and four hex digits, or U and eight when the value needs more than four digits.
TEST(QuoteTest, StringsLikeStrconv) {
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

// Unlike formatQ, a valid two-byte letter comes out as its raw bytes, and a newline becomes x0a
// instead of n. The quote and the backslash still take a backslash.
TEST(QuoteTest, QuotedBytesEscapesEveryNonAsciiByte) {
  EXPECT_EQ(quotedBytes("5d"), R"("5d")");
  EXPECT_EQ(quotedBytes("5д"), R"("5\xd0\xb4")");
  EXPECT_EQ(quotedBytes("a\"b\\\n"), R"("a\"b\\\x0a")");
  EXPECT_EQ(quotedBytes("\xff"), R"("\xff")");
}

TEST(QuoteTest, Printability) {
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

// Inside single quotes the single quote is escaped and the double quote is not. A value that is no
// rune, such as a surrogate or anything above the top code point, comes out as the UTF-8
// replacement character.
TEST(QuoteTest, RunesLikeStrconv) {
  struct Case {
    char32_t rune;
    const char* out;
  };
  const Case cases[] = {
      {'a', "'a'"},
      {'\'', R"('\'')"},
      {'"', "'\"'"},
      {'\\', R"('\\')"},
      {'\n', R"('\n')"},
      {0x01, R"('\x01')"},
      {0x7F, R"('\x7f')"},
      {0x85, R"('\u0085')"},
      {0xA0, R"('\u00a0')"},
      {0xE9, "'\xc3\xa9'"},
      {0x2028, R"('\u2028')"},
      {0x1F600, "'\xf0\x9f\x98\x80'"},
      {0xE0001, R"('\U000e0001')"},
      {0xD800, "'\xef\xbf\xbd'"},    // no rune: quoted as U+FFFD
      {0x110000, "'\xef\xbf\xbd'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteRune(c.rune), c.out) << std::hex << uint32_t(c.rune);
}

TEST(QuoteTest, UnassignedCodePointsAreEscaped) {
  EXPECT_EQ(formatQ("\xcd\xb8"), R"("\u0378")");          // unassigned in the Greek block
  EXPECT_EQ(formatQ("\xf0\x9f\xab\xb8"), "\"\xf0\x9f\xab\xb8\"");  // U+1FAF8, assigned in Unicode 15
}

}  // namespace
}  // namespace korvex
