// Parameters of prepared-statement executes: every binary type, NULLs, types remembered between
// executes, long data, and truncated packets.
#include <gtest/gtest.h>

#include <bit>

#include "engine/value.h"
#include "wire/mysql/my_binary.h"
#include "wire/mysql/my_prepared.h"

namespace korvex::mywire {
namespace {

// Each int becomes one byte, truncated to char, so protocol bytes can be written as numbers.
std::string paramBytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// An execute payload: id 1, no cursor, one iteration, then the given parameter part.
std::string execute(const std::string& params) { return paramBytes({1, 0, 0, 0, 0, 1, 0, 0, 0}) + params; }

// The kind number is part of the text, so int 2 and float 2.0, or text and a number with the same
// digits, do not compare equal.
std::string show(const Value& v) { return v.isNull() ? "NULL" : defaultText(v) + ":" + std::to_string(int(v.kind())); }

// Setting 0x8000 in a type makes it unsigned, so 0xFF reads as 255 instead of -1. Date and time
// values start with their own length: 11 bytes carry microseconds 0x07A120 = 500000. The negative
// time has sign 1, one day and 1 hour, so it reads as -(24+1):00:01. Short input gives zero, or as
// many string bytes as there are.
TEST(MyBinaryParamsTest, DecodesEachType) {
  struct Case {
    std::string name;
    uint16_t type;
    std::string data;
    Value want;
  };
  const Case cases[] = {
      {"tiny -1", 1, paramBytes({0xFF}), Value(int64_t{-1})},
      {"unsigned tiny 255", 0x8001, paramBytes({0xFF}), Value(int64_t{255})},
      {"short -32768", 2, paramBytes({0x00, 0x80}), Value(int64_t{-32768})},
      {"long", 3, paramBytes({0xFE, 0xFF, 0xFF, 0xFF}), Value(int64_t{-2})},
      {"unsigned long", 0x8003, paramBytes({0xFE, 0xFF, 0xFF, 0xFF}), Value(int64_t{4294967294})},
      {"longlong", 8, paramBytes({1, 0, 0, 0, 0, 0, 0, 0x80}), Value(INT64_MIN + 1)},
      {"unsigned longlong beyond int64", 0x8008, paramBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       Value(UINT64_MAX)},
      {"double", 5, [] { std::string s; putU64(s, std::bit_cast<uint64_t>(2.5)); return s; }(), Value(2.5)},
      {"float keeps its short form", 4, [] { std::string s; putU32(s, std::bit_cast<uint32_t>(0.1f)); return s; }(),
       Value(0.1)},
      {"null type", 6, "", Value()},
      {"string", 253, paramBytes({3}) + "a\\n", Value("a\\n")},
      {"long blob", 0xFB, paramBytes({2}) + "hi", Value("hi")},
      {"date", 10, paramBytes({4, 0xE8, 0x07, 1, 31}), Value("2024-01-31")},
      {"datetime", 12, paramBytes({7, 0xE8, 0x07, 1, 31, 12, 30, 5}), Value("2024-01-31 12:30:05")},
      {"datetime with micros", 12, paramBytes({11, 0xE8, 0x07, 1, 31, 12, 30, 5, 0x20, 0xA1, 0x07, 0}),
       Value("2024-01-31 12:30:05.500000")},
      {"zero datetime", 7, paramBytes({0}), Value("0000-00-00 00:00:00")},
      {"negative time over a day", 11, paramBytes({8, 1, 1, 0, 0, 0, 1, 0, 1}), Value("-25:00:01")},
      {"truncated long reads zero", 3, paramBytes({5}), Value(int64_t{0})},
      {"string longer than the packet", 253, paramBytes({9}) + "abc", Value("abc")},
  };
  for (const Case& c : cases) {
    ByteReaderLE r(c.data);
    EXPECT_EQ(show(decodeMySQLBinaryValue(r, c.type)), show(c.want)) << c.name;
    // Every decoder, including the truncated cases, must consume exactly the bytes it was given
    // and no more.
    EXPECT_TRUE(r.atEnd()) << c.name;
  }
}

TEST(MyBinaryParamsTest, NullBitmapSkipsValues) {
  MyStatement stmt{"select ?, ?", 2, {}, {}};
  // Parameter 0 is NULL and has no bytes; parameter 1 is read from the first value bytes.
  const std::string payload = execute(paramBytes({0x01, 1, 3, 0, 1, 0, 7}));
  Result<MySQLArgs> args = decodeStmtExecuteParams(payload, stmt);
  ASSERT_TRUE(args);
  ASSERT_EQ(args->size(), 2u);
  EXPECT_TRUE((*args)[0].isNull());
  EXPECT_EQ(show((*args)[1]), show(Value(int64_t{7})));
}

TEST(MyBinaryParamsTest, TypesAreKeptForLaterExecutes) {
  MyStatement stmt{"select ?", 1, {}, {}};
  // The 0x80 flag byte makes type 1 unsigned, and the statement keeps that type for later
  // executes.
  ASSERT_TRUE(decodeStmtExecuteParams(execute(paramBytes({0, 1, 1, 0x80, 0xFF})), stmt));
  // The second execute sends no types: the unsigned TINY of the first still applies.
  Result<MySQLArgs> again = decodeStmtExecuteParams(execute(paramBytes({0, 0, 0xFE})), stmt);
  ASSERT_TRUE(again);
  EXPECT_EQ(show((*again)[0]), show(Value(int64_t{254})));
}

TEST(MyBinaryParamsTest, ValuesWithoutAnyTypesFail) {
  MyStatement stmt{"select ?", 1, {}, {}};
  // The bound flag is 0 and the statement has no types from an earlier execute, so the value bytes
  // cannot be decoded.
  EXPECT_FALSE(decodeStmtExecuteParams(execute(paramBytes({0, 0, 5})), stmt));
}

TEST(MyBinaryParamsTest, LongDataStandsForItsParameterOnce) {
  MyStatement stmt{"insert into t values (?, ?)", 2, {}, {}};
  stmt.longData[0] = "a long text\\n";
  Result<MySQLArgs> args =
      decodeStmtExecuteParams(execute(paramBytes({0, 1, 0xFC, 0, 3, 0, 9, 0, 0, 0})), stmt);
  ASSERT_TRUE(args);
  EXPECT_EQ(show((*args)[0]), show(Value("a long text\\n")));
  EXPECT_EQ(show((*args)[1]), show(Value(int64_t{9})));
  EXPECT_TRUE(stmt.longData.empty());
}

// A ? inside quotes (single, double or backtick, with backslash escapes and doubled quotes), in --
// or # line comments, or in block comments is not counted. $N placeholders count, and a single
// dash does not start a comment.
TEST(MyBinaryParamsTest, CountsPlaceholdersOutsideQuotesAndComments) {
  struct Case {
    std::string_view sql;
    size_t want;
  };
  const Case cases[] = {
      {"select ?, ?, ?", 3},
      {"select '?', \"?\", `a?` from t where x = ?", 1},
      {"select 'it\\'s ?' , ?", 1},
      {"select 'a''?' , ?", 1},
      {"select ? -- what?\n, ?", 2},
      {"select ? # what?\n", 1},
      {"select /* ? */ ?", 1},
      {"select $2, $1", 2},
      {"select 5-?", 1},
      {"select 1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(countStatementParams(c.sql), c.want) << c.sql;
}

}  // namespace
}  // namespace korvex::mywire
