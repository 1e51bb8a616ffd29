// The MySQL protocol's integers and length-encoded values: the encodings at every width boundary
// and the reader's answers when a payload ends early.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "wire/mysql/my_bytes.h"

namespace korvex::mywire {
namespace {

// Each int becomes one byte, truncated to char, so encodings can be written as byte lists.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// Values up to 250 fit in one byte. Up to 65535 they take 0xFC and 2 bytes, up to 16777215 they
// take 0xFD and 3 bytes, and anything larger takes 0xFE and 8 bytes. Each case is written, read
// back, and must leave the reader at the end.
TEST(MyBytes, LenencWidths) {
  struct Case {
    uint64_t value;
    std::string encoded;
  } cases[] = {
      {0, bytes({0x00})},
      {250, bytes({0xFA})},
      {251, bytes({0xFC, 0xFB, 0x00})},
      {65535, bytes({0xFC, 0xFF, 0xFF})},
      {65536, bytes({0xFD, 0x00, 0x00, 0x01})},
      {16777215, bytes({0xFD, 0xFF, 0xFF, 0xFF})},
      {16777216, bytes({0xFE, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00})},
      {std::numeric_limits<uint64_t>::max(), bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    std::string out;
    putLenenc(out, c.value);
    EXPECT_EQ(out, c.encoded) << c.value;
    ByteReaderLE r(out);
    EXPECT_EQ(r.lenenc(), c.value);
    EXPECT_TRUE(r.atEnd()) << c.value;
  }
}

TEST(MyBytes, LenencStringCarriesItsLength) {
  std::string out;
  putLenencString(out, std::string(300, 'x'));
  // 300 needs the 0xFC form: 1 marker byte and 2 length bytes, plus 300 bytes of data, make 303.
  ASSERT_EQ(out.size(), 303u);
  ByteReaderLE r(out);
  EXPECT_EQ(r.bytes(r.lenenc()), std::string(300, 'x'));
  EXPECT_TRUE(r.atEnd());
}

// When a payload ends early, 0xFC and 0xFE read 0 because their fixed-width integer is incomplete.
// 0xFD instead reads its bytes one at a time, so it gives 0x01 + (0x02 << 8) = 0x0201. The 0xFB
// and 0xFF markers read as 0.
TEST(MyBytes, ShortPayloadsReadAsZeroAndEndTheCursor) {
  struct Case {
    const char* what;
    std::string payload;
    uint64_t value;
  } cases[] = {
      {"empty", "", 0},
      {"0xFC and one byte", bytes({0xFC, 0x05}), 0},
      {"0xFE and seven bytes", bytes({0xFE, 1, 2, 3, 4, 5, 6, 7}), 0},
      // Three single bytes, each missing one counting as 0.
      {"0xFD and two bytes", bytes({0xFD, 0x01, 0x02}), 0x0201},
      {"NULL marker", bytes({0xFB, 0x07}), 0},
      {"error marker", bytes({0xFF, 0x07}), 0},
  };
  for (const Case& c : cases) {
    ByteReaderLE r(c.payload);
    EXPECT_EQ(r.lenenc(), c.value) << c.what;
  }
  // A failed read must also move the cursor to the end, so nothing after it is read out of step.
  const std::string truncated = bytes({0xFC, 0x05});
  ByteReaderLE shortLen(truncated);
  (void)shortLen.lenenc();
  EXPECT_TRUE(shortLen.atEnd());
}

// A fixed-width read with too few bytes returns 0 and uses up what was left, so the following byte
// read finds nothing.
TEST(MyBytes, FixedWidthReadsPastTheEnd) {
  const std::string three = bytes({0x01, 0x02, 0x03});
  ByteReaderLE r(three);
  EXPECT_EQ(r.u16(), 0x0201);
  EXPECT_EQ(r.u16(), 0);  // one byte left: too few
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(r.byte(), 0);

  ByteReaderLE r32(three);
  EXPECT_EQ(r32.u32(), 0u);
  EXPECT_TRUE(r32.atEnd());

  const std::string eight = bytes({1, 0, 0, 0, 0, 0, 0, 0x80});
  ByteReaderLE r64(eight);
  EXPECT_EQ(r64.u64(), 0x8000000000000001ull);
}

// A C string without a terminator returns the rest of the payload. bytes() clamps to what remains,
// and skipping by the largest size_t stops at the end instead of wrapping.
TEST(MyBytes, StringsAndSkipsStopAtTheEnd) {
  const std::string payload = std::string("root\0db", 7);
  ByteReaderLE r(payload);
  EXPECT_EQ(r.cstring(), "root");
  EXPECT_EQ(r.cstring(), "db");  // no terminator: the rest
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(r.cstring(), "");

  ByteReaderLE b(payload);
  b.skip(2);
  EXPECT_EQ(b.bytes(100), std::string_view("ot\0db", 5));
  b.skip(std::numeric_limits<size_t>::max());
  EXPECT_EQ(b.pos(), payload.size());
  EXPECT_EQ(b.bytes(1), "");
}

TEST(MyBytes, LittleEndianWriters) {
  std::string out;
  putU16(out, 0x0102);
  putU32(out, 0x03040506);
  putU64(out, 0x0708090A0B0C0D0Eull);
  EXPECT_EQ(out, bytes({0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07}));
}

}  // namespace
}  // namespace korvex::mywire
