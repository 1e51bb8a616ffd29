/*
 * Tests reading uploaded tabular files into rows. detectFormat picks a reader from the file name,
 * or else from the content. CsvRecords splits delimited text into records, coerceImportValue gives
 * each cell text a type, and parseFile joins these to return headers and rows keyed by header. The
 * describe helpers print each value as kind:text through describeValue, so absent keys, nulls and
 * each numeric kind can be told apart. The JSON and JSON-lines readers are checked for shape,
 * nested values, and error messages that name the line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "transfer/cell_values.h"
#include "transfer/csv_records.h"
#include "transfer/parsed_file.h"
#include "transfer/value_text.h"

namespace korvex {
namespace {

using korvex::testing::describeValue;
// Overloads let both a pointer from a row lookup and a plain Value be printed. A null pointer
// prints as absent.
std::string describe(const Value* v) { return describeValue(v); }
std::string describe(const Value& v) { return describeValue(&v); }

TEST(DetectFormatTest, ExtensionDecidesElseTheContent) {
  struct Case {
    std::string name, data, format;
  } cases[] = {
      {"REPORT.TSV", "a,b\n", "tsv"},
      {"x.tab", "", "tsv"},
      {"x.csv", "[1]", "csv"},
      {"data.json", "{\"a\":1}\n{\"a\":2}", "json"},  // a known extension decides alone
      {"x.NDJSON", "", "jsonl"},
      {"x.jsonl", "", "jsonl"},
      {"x.xlsx", "a,b", "xlsx"},
      {"data.txt", " \r\n\t[{\"a\":1}]", "json"},
      {"data.txt", "{\"a\":1}\n{\"a\":2}", "jsonl"},
      {"data.txt", "{\"a\":1}\r\n{\"a\":2}", "jsonl"},
      {"data.txt", "{\"a\":1} {\"a\":2}", "json"},
      {"upload", std::string("PK\x03\x04rest", 8), "xlsx"},
      {"dir.old/file", "[1]", "json"},  // the point lies before the slash: no extension
      {"dir.csv\\file", "[1]", "json"},
      {"plain", "a,b\n1,2", "csv"},
      {"empty", "", "csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(detectFormat(c.name, c.data), c.format) << c.name << " / " << c.data;
}

TEST(CsvRecordsTest, LaxQuotesFreeFieldCountsAndLineEnds) {
  struct Case {
    std::string data;
    std::vector<std::vector<std::string>> records;
  } cases[] = {
      {"a,b\r\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\n\n\r\n1\n", {{"a", "b"}, {"1"}}},  // empty lines skipped, fewer fields kept
      {"a,\"b,c\",d\n", {{"a", "b,c", "d"}}},
      {"x\"y,z\n", {{"x\"y", "z"}}},                     // a quote inside an unquoted field
      {"\"a\"\"b\",c\n", {{"a\"b", "c"}}},               // a doubled quote
      {"\"a\"b,c\nd\n", {{"a\"b,c\nd\n"}}},             // a lone quote keeps the field open
      {"\"open,field\nnext", {{"open,field\nnext"}}},   // runs to the end of the data
      {"\"multi\r\nline\",2\n", {{"multi\nline", "2"}}},
      {" lead , space\n", {{" lead ", " space"}}},
      {"last\r", {{"last"}}},
      {"a\rb\n", {{"a\rb"}}},
      {"a,b,\n", {{"a", "b", ""}}},
      {"#not,comment\n", {{"#not", "comment"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    CsvRecords records(c.data, ',');
    std::vector<std::vector<std::string>> got;
    std::vector<std::string> fields;
    while (records.next(fields)) got.push_back(fields);
    EXPECT_EQ(got, c.records) << c.data;
  }
}

TEST(CellCoercionTest, TypesEachCellText) {
  struct Case {
    // Empty and NULL are null, and true or false in any case are bools, but yes is text. Integers
    // may have a sign and leading zeros. -9223372036854775808 still fits int64, while values
    // beyond it become floats. Trailing junk after a number is dropped (1e5abc gives 100000,
    // 1.5e3.2 gives 1500), yet 1.2.3, a bare exponent, 1e400, hex and a leading space stay text.
    std::string cell, value;
  } cases[] = {
      {"", "null"},
      {"NULL", "null"},
      {"True", "bool:true"},
      {"false", "bool:false"},
      {"yes", "text:yes"},
      {"1", "int:1"},
      {"42", "int:42"},
      {"-7", "int:-7"},
      {"+3", "int:3"},
      {"007", "int:7"},
      {"12345678901234567890", "float:1.2345678901234567e+19"},
      {"-9223372036854775808", "int:-9223372036854775808"},
      {"9223372036854775808", "float:9.2233720368547758e+18"},
      {"1.5", "float:1.5"},
      {"1e3", "float:1000"},
      {"1e5abc", "float:100000"},
      {"1.5e3.2", "float:1500"},
      {"1e", "text:1e"},
      {"1e+", "text:1e+"},
      {"1e400", "text:1e400"},
      {".5", "float:0.5"},
      {"5.", "float:5"},
      {"-0.0", "float:-0"},
      {"1.2.3", "text:1.2.3"},
      {"0x1F", "text:0x1F"},
      {" 5", "text: 5"},
      {"abc", "text:abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(coerceImportValue(c.cell)), c.value) << "cell '" << c.cell << "'";
}

TEST(FoldCompareTest, AsciiLettersOnly) {
  // Only ASCII letters fold, so É and é differ, while identical non-ASCII bytes still compare
  // equal.
  EXPECT_TRUE(equalsFoldFast("Name", "nAME"));
  EXPECT_FALSE(equalsFoldFast("Name", "Names"));
  EXPECT_FALSE(equalsFoldFast("\xC3\x89", "\xC3\xA9"));  // É and é
  EXPECT_TRUE(equalsFoldFast("Caf\xC3\xA9", "CAF\xC3\xA9"));
  EXPECT_FALSE(foldEqual("a", "b"));
  EXPECT_TRUE(foldEqual("ID", "id"));
}

TEST(DelimitedReaderTest, HeadersAndRows) {
  // The mark bytes are stripped only at the very start of the data. An empty header name becomes
  // col_ plus its 1-based position. A short record leaves later keys absent, and a record of only
  // empty cells is still a row, with null values.
  Result<ParsedFile> f = parseFile("t.csv", "\xEF\xBB\xBFid,,name\n1,2,x\n\xEF\xBB\xBF" "7\n,,\n");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->format, "csv");
  EXPECT_EQ(f->headers, (std::vector<std::string>{"id", "col_2", "name"}));
  ASSERT_EQ(f->rows.size(), 3u);
  EXPECT_EQ(describe(f->rows[0].get("id")), "int:1");
  EXPECT_EQ(describe(f->rows[0].get("col_2")), "int:2");
  EXPECT_EQ(describe(f->rows[1].get("id")), "text:\xEF\xBB\xBF" "7");  // a mark elsewhere stays
  EXPECT_EQ(describe(f->rows[1].get("name")), "absent");                  // a short record
  EXPECT_EQ(describe(f->rows[2].get("name")), "null");                    // an all-empty record is a row
}

TEST(DelimitedReaderTest, CellsBeyondTheHeaderStayText) {
  // Header names are trimmed. Cells past the header get col_N keys and stay text, without being
  // given a type.
  Result<ParsedFile> f = parseFile("t.tsv", " a \tb\n1\t2\t3\t4\n");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->headers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(describe(f->rows[0].get("a")), "int:1");
  EXPECT_EQ(describe(f->rows[0].get("b")), "int:2");
  EXPECT_EQ(describe(f->rows[0].get("col_3")), "text:3");
  EXPECT_EQ(describe(f->rows[0].get("col_4")), "text:4");
}

TEST(DelimitedReaderTest, RepeatedHeaderLaterColumnWins) {
  // Both header names are kept, but the row holds a single key, with the later cell's value.
  Result<ParsedFile> f = parseFile("t.csv", "a,a\n1,2\n");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->headers, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(f->rows[0].size(), 1u);
  EXPECT_EQ(describe(f->rows[0].get("a")), "int:2");
}

TEST(DelimitedReaderTest, EmptyInputIsAnEmptyFile) {
  Result<ParsedFile> f = parseFile("x", "");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->format, "csv");
  EXPECT_TRUE(f->headers.empty());
  EXPECT_TRUE(f->rows.empty());
}

TEST(JsonReaderTest, ArrayOfObjects) {
  // Headers are gathered from all objects in the order first seen. Numbers become floats, and
  // nested values become compact JSON text. A null element is an empty row, and a top-level null
  // means no rows.
  Result<ParsedFile> f = parseFile("d.json", R"([{"a":5,"b":{"x":[1,"y"]}}, null, {"c":true,"a":null}])");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->format, "json");
  EXPECT_EQ(f->headers, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(f->rows.size(), 3u);
  EXPECT_EQ(describe(f->rows[0].get("a")), "float:5");  // whole numbers still read as floats
  EXPECT_EQ(describe(f->rows[0].get("b")), R"(text:{"x":[1,"y"]})");
  EXPECT_TRUE(f->rows[1].empty());
  EXPECT_EQ(describe(f->rows[2].get("a")), "null");
  Result<ParsedFile> none = parseFile("d.json", " null ");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->rows.empty());
}

TEST(JsonReaderTest, Errors) {
  struct Case {
    std::string name, data, error;
  } cases[] = {
      {"d.json", "", "json: unexpected end of JSON input"},
      {"d.json", "{\"a\":1}\n{\"a\":2}\n", "json: invalid character '{' after top-level value"},
      {"d.json", "{\"a\":1}", "json: cannot unmarshal object into an array of objects"},
      {"d.json", "[1]", "json: cannot unmarshal number into an object"},
      {"d.jsonl", "{\"a\":1}\n\n#c\n{\"a\":\n", "line 4: unexpected end of JSON input"},
      {"d.jsonl", "{\"a\":1}\n# x\n[1]\n", "line 3: cannot unmarshal array into an object"},
  };
  for (const Case& c : cases) {
    Result<ParsedFile> f = parseFile(c.name, c.data);
    ASSERT_FALSE(f) << c.data;
    EXPECT_EQ(f.error().message(), c.error) << c.data;
  }
}

TEST(JsonReaderTest, LinesSkipBlanksAndComments) {
  // Leading spaces and CRLF are accepted, blank and # lines are skipped, and a null line is an
  // empty row. An empty .jsonl file has no rows, whereas an empty .json file is an error.
  Result<ParsedFile> f = parseFile("d.ndjson", " {\"a\":1}\r\n\n# note\nnull\n{\"b\":\"x\"}");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->format, "jsonl");
  EXPECT_EQ(f->headers, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(f->rows.size(), 3u);
  EXPECT_TRUE(f->rows[1].empty());
  EXPECT_EQ(describe(f->rows[2].get("b")), "text:x");
  Result<ParsedFile> empty = parseFile("e.jsonl", "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rows.empty());
}

}  // namespace
}  // namespace korvex
