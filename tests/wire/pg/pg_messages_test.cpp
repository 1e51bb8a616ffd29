// Decoding the bodies of Parse and Bind, and turning Bind's parameters into values.
#include <gtest/gtest.h>

#include <cstring>

#include "service/wire_result.h"
#include "wire/pg/pg_bind_args.h"
#include "wire/pg/pg_messages.h"
#include "wire/pg/pg_wire_fixture.h"

namespace korvex::pgwire {
namespace {

using korvex::testing::pgCString;
using korvex::testing::pgInt16;
using korvex::testing::pgInt32;

// Builds a Bind body in wire order: portal "p" and statement "s" as C strings, then the count and
// codes of parameter formats. Next come the parameter count and each parameter as a 32-bit length
// plus bytes, or -1 for a null. Last come the count and codes of result formats. Sizes are
// narrowed to int16 unchecked, so callers pass short lists.
std::string bindBody(const std::vector<int16_t>& formats, const std::vector<std::optional<std::string>>& params,
                     const std::vector<int16_t>& resultFormats = {}) {
  std::string body = pgCString("p") + pgCString("s") + pgInt16(static_cast<int16_t>(formats.size()));
  for (int16_t f : formats) body += pgInt16(f);
  body += pgInt16(static_cast<int16_t>(params.size()));
  for (const auto& p : params) body += p ? pgInt32(static_cast<int32_t>(p->size())) + *p : pgInt32(-1);
  body += pgInt16(static_cast<int16_t>(resultFormats.size()));
  for (int16_t f : resultFormats) body += pgInt16(f);
  return body;
}

// A Parse body is the name, the query, a 16-bit type count and that many 32-bit type ids. A type
// id of 0 is kept in the list as sent.
TEST(PgMessages, ParseReadsNamesQueryAndTypes) {
  auto msg = decodeParse(pgCString("s1") + pgCString("SELECT $1") + pgInt16(2) + pgInt32(23) + pgInt32(0));
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->name, "s1");
  EXPECT_EQ(msg->query, "SELECT $1");
  EXPECT_EQ(msg->paramTypes, (std::vector<uint32_t>{23, 0}));

  // A body cut short after the query: no types, the query up to the end.
  msg = decodeParse(pgCString("") + "SELECT 1");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->query, "SELECT 1");
  EXPECT_TRUE(msg->paramTypes.empty());

  // A negative type count is refused. So is a count of three followed by only one type id.
  EXPECT_FALSE(decodeParse(pgCString("") + pgCString("x") + pgInt16(-1)).has_value());
  EXPECT_FALSE(decodeParse(pgCString("") + pgCString("x") + pgInt16(3) + pgInt32(23)).has_value());
}

TEST(PgMessages, BindReadsParametersAndFormats) {
  // One format code for three parameters is accepted and covers them all. The null second
  // parameter and the zero-length third one must decode differently.
  auto msg = decodeBind(bindBody({1}, {std::string("\0\0\0\7", 4), std::nullopt, std::string("")}, {0, 1}));
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->portal, "p");
  EXPECT_EQ(msg->statement, "s");
  ASSERT_EQ(msg->params.size(), 3u);
  // Length -1 decodes to an empty optional, while length 0 gives an empty string.
  EXPECT_FALSE(msg->params[1].has_value());
  EXPECT_EQ(*msg->params[2], "");
  EXPECT_EQ(msg->resultFormats, (std::vector<int16_t>{0, 1}));
}

// Every malformed body is refused whole with the same code. The cases are a value shorter than its
// length, a negative count, a length below -1, and a count of 30000 with nothing after it. The
// rest are format codes 2 and 3, and two format codes for a single parameter.
TEST(PgMessages, MalformedBindIsRefused) {
  const std::string truncatedValue = pgCString("") + pgCString("") + pgInt16(0) + pgInt16(1) + pgInt32(10) + "abc";
  const std::string negativeCount = pgCString("") + pgCString("") + pgInt16(0) + pgInt16(-2);
  const std::string badLength = pgCString("") + pgCString("") + pgInt16(0) + pgInt16(1) + pgInt32(-5);
  const std::string hugeCount = pgCString("") + pgCString("") + pgInt16(0) + pgInt16(30000);
  for (const std::string& body : {truncatedValue, negativeCount, badLength, hugeCount, bindBody({2}, {}),
                                  bindBody({0, 0}, {std::string("1")}), bindBody({}, {}, {3})}) {
    auto msg = decodeBind(body);
    ASSERT_FALSE(msg.has_value());
    EXPECT_EQ(msg.error().code, "08P01");
  }
}

// One parameter to convert: its format code, its declared type (0 for none), its raw bytes and the
// value expected.
struct ArgCase {
  int16_t format;
  uint32_t type;
  std::string bytes;
  Value want;
};

// Text is parsed by declared type, and spaces around an integer are ignored. Undeclared binary
// values of two or four bytes become signed big-endian integers, as the -1 and 5 cases show, while
// three bytes stay text. Eight int8 bytes ending 01 00 give 1 × 256 = 256.
TEST(PgBindArgs, ValuesByFormatAndDeclaredType) {
  // 0.5's IEEE 754 bits are copied into an integer and emitted from the top byte down, giving the
  // big-endian bytes a binary float parameter carries.
  double half = 0.5;
  uint64_t halfBits;
  std::memcpy(&halfBits, &half, 8);
  std::string halfBytes;
  for (int s = 56; s >= 0; s -= 8) halfBytes.push_back(static_cast<char>(halfBits >> s));
  const ArgCase cases[] = {
      {0, 0, "42", Value("42")},  // undeclared text stays text
      {0, kPgOidInt4, " 42 ", Value(int64_t{42})},
      {0, kPgOidInt8, "-9000000000", Value(int64_t{-9000000000})},
      {0, kPgOidFloat8, "2.5", Value(2.5)},
      {0, kPgOidBool, "t", Value(true)},
      {0, kPgOidText, "\\'; DROP TABLE t; --", Value("\\'; DROP TABLE t; --")},
      {1, 0, std::string("\xff\xff\xff\xff", 4), Value(int64_t{-1})},
      {1, 0, std::string("\0\x05", 2), Value(int64_t{5})},
      {1, 0, "abc", Value("abc")},  // three bytes are no integer
      {1, kPgOidInt8, std::string("\0\0\0\0\0\0\1\0", 8), Value(int64_t{256})},
      {1, kPgOidFloat8, halfBytes, Value(0.5)},
      {1, kPgOidText, "abcd", Value("abcd")},  // four bytes of declared text stay text
      {1, kPgOidBool, std::string("\1", 1), Value(true)},
  };
  for (const ArgCase& c : cases) {
    PgBindMessage bind;
    bind.paramFormats = {c.format};
    bind.params = {c.bytes};
    // The single declared type is matched to the parameter by position, and the one-entry format
    // list covers it.
    auto args = pgBindArguments(bind, {c.type});
    ASSERT_TRUE(args.has_value()) << c.bytes;
    ASSERT_EQ(args->size(), 1u);
    EXPECT_EQ((*args)[0].kind(), c.want.kind()) << c.bytes;
    // Comparing kind as well as wire text keeps an integer and a float with the same text apart.
    EXPECT_EQ(wireFormatValue((*args)[0]), wireFormatValue(c.want)) << c.bytes;
  }
}

// Each refusal has its own code. Text that fails to parse as the declared integer or boolean gives
// one code. A binary integer of the wrong length gives another. A binary value of a declared type
// with no binary reader gives a third.
TEST(PgBindArgs, UnreadableValuesAreRefused) {
  struct Refused {
    int16_t format;
    uint32_t type;
    std::string bytes;
    const char* code;
  };
  const Refused cases[] = {
      {0, kPgOidInt4, "4x", "22P02"},
      {0, kPgOidBool, "maybe", "22P02"},
      {1, kPgOidInt4, std::string("\0\0\1", 3), "22P03"},
      {1, 1082, std::string("\0\0\0\1", 4), "0A000"},  // binary date
  };
  for (const Refused& c : cases) {
    PgBindMessage bind;
    bind.paramFormats = {c.format};
    bind.params = {c.bytes};
    auto args = pgBindArguments(bind, {c.type});
    ASSERT_FALSE(args.has_value()) << c.bytes;
    EXPECT_EQ(args.error().code, c.code);
  }
}

}  // namespace
}  // namespace korvex::pgwire
