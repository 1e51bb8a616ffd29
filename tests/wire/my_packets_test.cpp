// The packets of MySQL answers: OK, ERR and EOF in both protocol generations, column definitions,
// column types over all rows, and text and binary result rows.
#include "wire/mysql/my_packets.h"

#include <gtest/gtest.h>

#include <bit>

#include "wire/mysql/my_binary.h"

namespace korvex::mywire {
namespace {

// Each int is cut to one byte, so tests can spell packets as hex.
std::string packetBytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// putU64 writes 8 bytes in little-endian order.
std::string le64(uint64_t v) {
  std::string out;
  putU64(out, v);
  return out;
}

// 4.1 OK packets carry affected rows and insert id as length-encoded integers, then two status
// bytes and two warning bytes, then an optional length-encoded message. 300 = 0x012C needs the
// 0xFC prefix and two bytes. Autocommit | in-transaction gives 0x03, so in-transaction is bit
// 0x01. Without 4.1, OK has no status, ERR has no "#" and SQL state, and EOF is the marker byte
// alone.
TEST(MyPacketsTest, StatusPacketsFollowTheNegotiatedProtocol) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want;
  };
  const Case cases[] = {
      {"ok 4.1", okPayload(kClientProtocol41, kStatusAutocommit, 3, 300, ""),
       packetBytes({0x00, 3, 0xFC, 0x2C, 0x01, 0x02, 0x00, 0x00, 0x00})},
      {"ok 4.1 with message", okPayload(kClientProtocol41, kStatusAutocommit | kStatusInTrans, 0, 0, "no-op"),
       packetBytes({0x00, 0, 0, 0x03, 0x00, 0x00, 0x00, 5}) + "no-op"},
      {"ok old protocol", okPayload(0, kStatusAutocommit, 1, 0, ""), packetBytes({0x00, 1, 0})},
      {"err 4.1", errPayload(kClientProtocol41, 1142, "42000", "denied"),
       packetBytes({0xFF, 0x76, 0x04}) + "#42000denied"},
      {"err old protocol", errPayload(0, 1047, "08S01", "unknown command"), packetBytes({0xFF, 0x17, 0x04}) + "unknown command"},
      {"eof 4.1", eofPayload(kClientProtocol41, kStatusAutocommit), packetBytes({0xFE, 0, 0, 0x02, 0})},
      {"eof old protocol", eofPayload(0, kStatusAutocommit), packetBytes({0xFE})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.payload, c.want) << c.name;
}

TEST(MyPacketsTest, ColumnDefinitionCarriesNameTypeAndDecimals) {
  // Fields in order: catalog "def", schema, table, original table, name, original name, 0x0C (the
  // length of the fixed part), character set, column length, type, flags, decimals and two filler
  // bytes.
  const std::string def = columnDefPayload("price", kTypeDouble);
  ByteReaderLE r(def);
  EXPECT_EQ(r.bytes(r.lenenc()), "def");
  EXPECT_EQ(r.bytes(r.lenenc()), "");
  EXPECT_EQ(r.bytes(r.lenenc()), "");
  EXPECT_EQ(r.bytes(r.lenenc()), "");
  EXPECT_EQ(r.bytes(r.lenenc()), "price");
  EXPECT_EQ(r.bytes(r.lenenc()), "price");
  EXPECT_EQ(r.byte(), 0x0C);
  EXPECT_EQ(r.u16(), 63);  // binary character set for numbers
  // The column length is skipped here; it is not checked.
  r.u32();
  EXPECT_EQ(r.byte(), kTypeDouble);
  // The flags are skipped too.
  r.u16();
  // Clients that print a binary double as text round it to this many places: 31 means "all".
  EXPECT_EQ(r.byte(), 31);
  EXPECT_EQ(r.rest(), packetBytes({0, 0}));

  const std::string textDef = columnDefPayload("name", kTypeVarString);
  ByteReaderLE t(textDef);
  // Six length-encoded strings and the 0x0C byte come before the character set; a text column gets
  // 33 instead of 63.
  for (int i = 0; i < 6; ++i) t.bytes(t.lenenc());
  t.byte();
  EXPECT_EQ(t.u16(), 33);
}

// Nulls do not decide a type. A double after integers widens the column to double, and any text
// makes it text. A column with no non-null value, or no rows, is text.
TEST(MyPacketsTest, ColumnTypesComeFromEveryRow) {
  struct Case {
    std::string name;
    std::vector<ResultRow> rows;
    uint8_t want;
  };
  const Case cases[] = {
      {"integers", {{Value(1)}, {Value(2)}}, kTypeLongLong},
      {"a float after integers widens the column", {{Value(1)}, {Value(3.5)}}, kTypeDouble},
      {"a text after numbers makes it text", {{Value(1)}, {Value("x")}}, kTypeVarString},
      {"null before an integer", {{Value()}, {Value(7)}}, kTypeLongLong},
      {"all null", {{Value()}, {Value()}}, kTypeVarString},
      {"no rows", {}, kTypeVarString},
  };
  for (const Case& c : cases) {
    // One column named "c", so one type is expected.
    EXPECT_EQ(mysqlColumnTypes({"c"}, c.rows), std::vector<uint8_t>{c.want}) << c.name;
  }
}

TEST(MyPacketsTest, TextRowsMarkNullAndKeepTextAsItIs) {
  std::string payload;
  appendTextRow(payload, {Value(42), Value(), Value(""), Value("it's \\ here"), Value(2.5), Value(true)});
  EXPECT_EQ(payload, std::string("\x02" "42" "\xFB" "\x00", 5) + "\x0B" "it's \\ here" "\x03" "2.5" "\x01" "1");
}

// A binary row is a 0x00 byte, then a null bitmap of (columns + 9) / 8 bytes, then each non-null
// value. Integers and doubles take 8 little-endian bytes, and text is length-encoded. One or two
// columns need one bitmap byte and seven need two. A NULL value writes no bytes, only its bit.
TEST(MyPacketsTest, BinaryRowsEncodeValuesByColumnType) {
  struct Case {
    std::string name;
    ResultRow row;
    std::vector<uint8_t> types;
    std::string want;
  };
  const Case cases[] = {
      {"integer", {Value(-2)}, {kTypeLongLong}, packetBytes({0, 0}) + le64(static_cast<uint64_t>(-2))},
      {"integral float in an integer column", {Value(5.0)}, {kTypeLongLong}, packetBytes({0, 0}) + le64(5)},
      {"double", {Value(2.5)}, {kTypeDouble}, packetBytes({0, 0}) + le64(std::bit_cast<uint64_t>(2.5))},
      {"integer in a double column", {Value(3)}, {kTypeDouble}, packetBytes({0, 0}) + le64(std::bit_cast<uint64_t>(3.0))},
      {"text", {Value("ab")}, {kTypeVarString}, packetBytes({0, 0, 2}) + "ab"},
      // The bitmap's bits start at offset 2: the first column is bit 2, the seventh bit 0 of byte 2.
      {"null first", {Value(), Value(1)}, {kTypeVarString, kTypeLongLong}, packetBytes({0, 0x04}) + le64(1)},
      {"null seventh",
       {Value(1), Value(1), Value(1), Value(1), Value(1), Value(1), Value()},
       std::vector<uint8_t>(7, kTypeLongLong),
       packetBytes({0, 0, 0x01}) + le64(1) + le64(1) + le64(1) + le64(1) + le64(1) + le64(1)},
  };
  for (const Case& c : cases) {
    std::string payload;
    // appendBinaryRow appends to the payload, so each case starts from an empty string.
    appendBinaryRow(payload, c.row, c.types);
    EXPECT_EQ(payload, c.want) << c.name;
  }
}

}  // namespace
}  // namespace korvex::mywire
