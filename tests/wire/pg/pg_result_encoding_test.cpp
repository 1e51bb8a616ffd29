// Command tags, column types and the bytes of rows in text and binary format.
#include <gtest/gtest.h>

#include "wire/pg/pg_bind_args.h"
#include "wire/pg/pg_result_encoding.h"
#include "wire/pg/pg_wire_fixture.h"

namespace korvex::pgwire {
namespace {

using korvex::testing::pgInt16;
using korvex::testing::pgInt32;
using korvex::testing::pgMessage;

// The tag follows the verb and whether rows came back. SELECT counts the rows sent. An empty verb
// counts as SELECT when rows come back and gives OK otherwise. INSERT gives "INSERT 0 n", and
// DELETE gives "DELETE n". Both take n from the affected count, or from the rows returned with
// RETURNING. CREATE, BEGIN, WITH and EXPLAIN carry no count.
TEST(PgResultEncoding, CommandTags) {
  struct TagCase {
    const char* verb;
    bool isQuery;
    size_t rows;
    int64_t affected;
    const char* tag;
  };
  const TagCase cases[] = {
      {"SELECT", true, 3, 0, "SELECT 3"},   {"SELECT", false, 0, 0, "SELECT 0"},
      {"", true, 2, 0, "SELECT 2"},         {"", false, 0, 0, "OK"},
      {"INSERT", false, 0, 2, "INSERT 0 2"}, {"INSERT", true, 1, 0, "INSERT 0 1"},  // RETURNING
      {"UPDATE", false, 0, 0, "UPDATE 0"},  {"DELETE", false, 0, 4, "DELETE 4"},
      {"DELETE", true, 2, 0, "DELETE 2"},   {"CREATE", false, 0, 0, "CREATE"},
      {"BEGIN", false, 0, 0, "BEGIN"},      {"WITH", true, 5, 0, "WITH"},
      {"EXPLAIN", true, 1, 0, "EXPLAIN"},
  };
  for (const TagCase& c : cases) {
    EXPECT_EQ(pgCommandTag(c.verb, c.isQuery, c.rows, c.affected), c.tag) << c.verb << " " << c.rows;
  }
}

// Types are taken from every row, not only the first. Whole floats make an int8 column, and mixed
// text and bool give text. A column of nulls is text, and a single fractional value makes the
// column float8.
TEST(PgResultEncoding, ColumnTypesFromEveryRow) {
  const std::vector<ResultRow> rows = {{Value(42.0), Value("a"), Value(), Value(1.0)},
                                       {Value(7.0), Value(true), Value(), Value(2.5)}};
  const auto columns = pgColumnsOf({"n", "t", "none", "f"}, rows);
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0].typeOID, kPgOidInt8);
  EXPECT_EQ(columns[1].typeOID, kPgOidText);
  EXPECT_EQ(columns[2].typeOID, kPgOidText);
  EXPECT_EQ(columns[3].typeOID, kPgOidFloat8);  // one 2.5 among integers widens the column

  // An integer kind fits a float column, but a float does not fit an integer one. Other fits text
  // but not int8.
  EXPECT_TRUE(pgKindFitsType(WireColumnKind::Int, kPgOidFloat8));
  EXPECT_FALSE(pgKindFitsType(WireColumnKind::Float, kPgOidInt8));
  EXPECT_TRUE(pgKindFitsType(WireColumnKind::Other, kPgOidText));
  EXPECT_FALSE(pgKindFitsType(WireColumnKind::Other, kPgOidInt8));
}

// In text, a whole float prints with no decimal point, an empty string has length 0 and a null has
// length -1. With one result code of 1 every column goes binary: -2 as eight two's-complement
// bytes and 1.0 as its IEEE bits. Empty and null keep their lengths.
TEST(PgResultEncoding, DataRowTextAndBinary) {
  const std::vector<PgColumn> columns = {{"n", kPgOidInt8}, {"f", kPgOidFloat8}, {"t", kPgOidText}, {"x", kPgOidText}};
  const ResultRow row = {Value(-2.0), Value(1.0), Value(""), Value()};
  std::string text;
  appendDataRow(text, row, columns, {});
  EXPECT_EQ(text, pgMessage('D', pgInt16(4) + pgInt32(2) + "-2" + pgInt32(1) + "1" + pgInt32(0) + pgInt32(-1)));

  std::string binary;
  appendDataRow(binary, row, columns, {1});
  EXPECT_EQ(binary, pgMessage('D', pgInt16(4) + pgInt32(8) + std::string("\xff\xff\xff\xff\xff\xff\xff\xfe", 8) +
                                       pgInt32(8) + std::string("\x3f\xf0\0\0\0\0\0\0", 8) + pgInt32(0) + pgInt32(-1)));
}

}  // namespace
}  // namespace korvex::pgwire
