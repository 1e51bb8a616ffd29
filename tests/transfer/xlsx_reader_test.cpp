/*
 * Builds workbooks in memory as zip archives of hand-written XML parts and checks what parseXlsx
 * makes of them: the header row, the typed cell values read back as "kind:text" through
 * describeValue, and the error messages. The cell values depend on two side parts: the cell's s
 * attribute picks an xf in styles.xml, whose number format decides whether a serial becomes date
 * text, and t="s" cells index into sharedStrings.xml. Further tests cover finding the sheet
 * through workbook relationships, empty sheets, broken side parts and zip size limits. The last
 * test calls the serial-date and format-code helpers directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/parsed_file.h"
#include "transfer/value_text.h"
#include "transfer/xlsx_cells.h"
#include "transfer/xlsx_fixture.h"
#include "transfer/zip_members.h"

namespace korvex {
namespace {

using testing::describeValue;
using testing::kWorkbookXml;
using testing::sheetXml;
using testing::zipArchive;

// The s attribute of a cell is an index into cellXfs: s=1 uses built-in format 14 and s=2 the
// custom 164, both read as dates; s=3 uses the custom 165 and s=4 the built-in 2, which are not
// dates.
const std::string kStyles =
    R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="yyyy-mm-dd hh:mm"/>)"
    R"(<numFmt numFmtId="165" formatCode="[Red]0.00"/></numFmts>)"
    R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="2"/></cellXfs></styleSheet>)";

// Index 0 is plain text, index 1 is a rich string whose runs are joined into "Hello", and index 2
// keeps its padding because of xml:space.
const std::string kStrings =
    R"(<sst><si><t>Name</t></si><si><r><t>Hel</t></r><r><t>lo</t></r></si><si><t xml:space="preserve"> pad </t></si></sst>)";

// With kWorkbookXml the reader looks for xl/worksheets/sheet1.xml, as the Errors test shows, so
// the sheet is stored under that name.
std::string workbook(const std::string& rows) {
  return zipArchive({{"xl/workbook.xml", kWorkbookXml},
                     {"xl/worksheets/sheet1.xml", sheetXml(rows)},
                     {"xl/sharedStrings.xml", kStrings},
                     {"xl/styles.xml", kStyles}});
}

TEST(XlsxReaderTest, HeaderRowAndTypedCells) {
  // The first row with cells, row 3, becomes the header even though rows 1 and 2 are missing.
  // Shared string 0 gives "Name", and column B has no header cell. Row 4's cell E4 lies beyond the
  // header, so its key is made from its column number.
  const std::string rows =
      R"(<row r="3"><c r="A3" t="s"><v>0</v></c><c r="C3" t="inlineStr"><is><t> Amount </t></is></c></row>)"
      R"(<row r="4"><c r="A4" t="s"><v>1</v></c><c r="B4"><v>3</v></c><c r="C4"><v>3.5</v></c><c r="E4" t="b"><v>0</v></c></row>)"
      R"(<row r="5"></row>)"
      R"(<row r="6"><c r="A6" s="1"><v>45000</v></c><c r="B6" s="2"><v>45000.75</v></c><c r="C6" s="3"><v>2</v></c></row>)"
      R"(<row r="7"><c r="A7" t="e"><v>#DIV/0!</v></c><c r="B7" t="d"><v>2024-01-02T00:00:00</v></c><c r="C7" t="str"><v></v></c></row>)"
      R"(<row r="8"><c r="a8" t="inlineStr"><is><t> keep </t></is></c><c r="B8"/><c r="C8" t="s"><v>x</v></c><c r="D8" t="s"><v>99</v></c></row>)"
      R"(<row r="9"><c r="A9" t="b"><v>1</v></c><c r="B9"><v>1e3</v></c><c r="C9"><v>12abc</v></c><c r="D9" s="4"><v>45000</v></c></row>)";
  Result<ParsedFile> f = parseXlsx(workbook(rows));
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->format, "xlsx");
  // A header gap is named after its 1-based column number, so B gives col_2. Header text is
  // trimmed, so " Amount " becomes "Amount", while inline strings in data rows are not.
  EXPECT_EQ(f->headers, (std::vector<std::string>{"Name", "col_2", "Amount"}));
  ASSERT_EQ(f->rows.size(), 5u);  // the empty row leaves no gap
  struct Case {
    size_t row;
    std::string key, value;
  } cases[] = {
      {0, "Name", "text:Hello"},
      {0, "col_2", "int:3"},
      {0, "Amount", "float:3.5"},
      {0, "col_5", "bool:false"},
      {1, "Name", "text:2023-03-15"},
      {1, "col_2", "text:2023-03-15 18:00:00"},
      {1, "Amount", "int:2"},  // [Red]0.00 is no date format
      {2, "Name", "text:#DIV/0!"},
      {2, "col_2", "text:2024-01-02T00:00:00"},
      {2, "Amount", "null"},
      {3, "Name", "text: keep "},  // inline strings are not trimmed
      {3, "col_2", "null"},        // a cell without a value still has its key
      {3, "Amount", "null"},       // a shared-string index that is no integer
      {3, "col_4", "text:"},       // an index beyond the table
      {4, "Name", "bool:true"},
      {4, "col_2", "int:1000"},
      {4, "Amount", "text:12abc"},
      {4, "col_4", "int:45000"},  // a built-in number format that is no date
  };
  // A serial in a date style becomes date text: 45000.75 has a time of day because 0.75 × 24 gives
  // 18:00:00. An error cell and a t="d" cell keep their raw text, and an empty t="str" value is
  // null. In row 9, "1e3" reads as int 1000 because it is a whole number, and "12abc" stays text.
  // The lowercase reference "a8" is still placed in column A.
  for (const Case& c : cases) {
    EXPECT_EQ(describeValue(f->rows[c.row].get(c.key)), c.value) << "row " << c.row << " " << c.key;
  }
}

// The archive holds only the rId1 target, so the sheet is found by relationship id, not by its
// place in the rels file. The workbook is stored as "/xl/workbook.xml", with a leading slash, and
// is still found.
TEST(XlsxReaderTest, FirstSheetFoundThroughItsRelationship) {
  // Neither the rows nor the second row's cell carry a reference, so rows count from their order
  // and the cell lands in column A under the key "h".
  const std::string sheet = sheetXml(R"(<row><c r="A1" t="inlineStr"><is><t>h</t></is></c></row><row><c><v>1</v></c></row>)");
  // An absolute target and a target relative to xl/ must both resolve to the same member,
  // xl/worksheets/data.xml.
  for (const std::string target : {"/xl/worksheets/data.xml", "worksheets/data.xml"}) {
    const std::string rels = R"(<Relationships><Relationship Id="rId2" Target="worksheets/other.xml"/>)"
                             R"(<Relationship Id="rId1" Target=")" + target + R"("/></Relationships>)";
    Result<ParsedFile> f = parseXlsx(
        zipArchive({{"/xl/workbook.xml", kWorkbookXml}, {"xl/_rels/workbook.xml.rels", rels}, {"xl/worksheets/data.xml", sheet}}));
    ASSERT_TRUE(f) << target << ": " << f.error().message();
    EXPECT_EQ(f->headers, (std::vector<std::string>{"h"}));
    ASSERT_EQ(f->rows.size(), 1u);
    EXPECT_EQ(describeValue(f->rows[0].get("h")), "int:1");
  }
}

// A sheet without rows, and a workbook that lists no sheets at all, both parse successfully with
// nothing in them rather than failing.
TEST(XlsxReaderTest, EmptySheetsAndHeaderOnly) {
  Result<ParsedFile> noRows = parseXlsx(zipArchive({{"xl/workbook.xml", kWorkbookXml}, {"xl/worksheets/sheet1.xml", sheetXml("")}}));
  ASSERT_TRUE(noRows);
  EXPECT_TRUE(noRows->headers.empty());
  EXPECT_TRUE(noRows->rows.empty());
  Result<ParsedFile> headerOnly = parseXlsx(zipArchive(
      {{"xl/workbook.xml", kWorkbookXml}, {"xl/worksheets/sheet1.xml", sheetXml(R"(<row><c r="B1" s="1"><v>45000</v></c></row>)")}}));
  ASSERT_TRUE(headerOnly);
  // A number in the header keeps its text, also in a date style (and styles are absent here).
  EXPECT_EQ(headerOnly->headers, (std::vector<std::string>{"col_1", "45000"}));
  EXPECT_TRUE(headerOnly->rows.empty());
  Result<ParsedFile> noSheet = parseXlsx(zipArchive({{"xl/workbook.xml", "<workbook><sheets/></workbook>"}}));
  ASSERT_TRUE(noSheet);
  EXPECT_TRUE(noSheet->headers.empty());
}

// Only the start of each message is compared, because the tail (the zip detail, or the XML
// position text) may vary. XFD is the last allowed column, so XFE is refused.
TEST(XlsxReaderTest, Errors) {
  struct Case {
    std::string data, error;
  } cases[] = {
      {"PK\x03\x04 not really", "not a valid .xlsx (zip): "},
      {zipArchive({{"xl/other.xml", "<a/>"}}), ".xlsx is missing xl/workbook.xml"},
      {zipArchive({{"xl/workbook.xml", "<workbook"}}), "parse workbook.xml: XML syntax error on line 1: "},
      {zipArchive({{"xl/workbook.xml", kWorkbookXml}}), "worksheet part \"xl/worksheets/sheet1.xml\" not found in .xlsx"},
      {zipArchive({{"xl/workbook.xml", kWorkbookXml}, {"xl/worksheets/sheet1.xml", sheetXml(R"(<row><c s="x"/></row>)")}}),
       "parse worksheet: invalid integer attribute \"x\""},
      {zipArchive({{"xl/workbook.xml", kWorkbookXml}, {"xl/worksheets/sheet1.xml", sheetXml(R"(<row><c r="XFE1"/></row>)")}}),
       "parse worksheet: cell reference \"XFE1\" lies beyond the last column XFD"},
      {zipArchive({{"xl/workbook.xml", kWorkbookXml}, {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>"}}),
       "parse worksheet: XML syntax error on line 1: "},
  };
  for (const Case& c : cases) {
    Result<ParsedFile> f = parseXlsx(c.data);
    ASSERT_FALSE(f) << c.error;
    EXPECT_TRUE(f.error().message().starts_with(c.error)) << f.error().message();
  }
}

// The shared-strings part is cut off inside its second item. The complete first item still
// resolves to "one", and index 1 reads as empty text instead of failing the whole parse. The first
// header cell has no reference and takes column A.
TEST(XlsxReaderTest, BrokenSharedStringsAndStylesKeepWhatWasRead) {
  const std::string rows = R"(<row><c t="inlineStr"><is><t>a</t></is></c><c r="B1" t="inlineStr"><is><t>b</t></is></c></row>)"
                           R"(<row><c r="A2" t="s"><v>0</v></c><c r="B2" t="s"><v>1</v></c></row>)";
  Result<ParsedFile> f = parseXlsx(zipArchive({{"xl/workbook.xml", kWorkbookXml},
                                               {"xl/worksheets/sheet1.xml", sheetXml(rows)},
                                               {"xl/sharedStrings.xml", "<sst><si><t>one</t></si><si><t>tw"}}));
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(describeValue(f->rows[0].get("a")), "text:one");
  EXPECT_EQ(describeValue(f->rows[0].get("b")), "text:");
}

TEST(XlsxReaderTest, ArchivesThatUnpackTooFarAreRefused) {
  // 4 << 20 is 4194304 bytes, four times the 1 << 20 = 1048576 member limit used below.
  const std::string big(4 << 20, '0');  // compresses to a few kilobytes
  const std::string sheet = sheetXml("<row><c><v>" + big + "</v></c></row>");
  ZipLimits small{.maxEntries = 10, .maxMemberBytes = 1 << 20, .maxTotalBytes = 2 << 20};
  const std::string bomb = zipArchive({{"xl/workbook.xml", kWorkbookXml}, {"xl/worksheets/sheet1.xml", sheet}});
  // This checks that the archive really is small when compressed, so the refusal below comes from
  // the unpacked size and not from the input size.
  ASSERT_LT(bomb.size(), 100000u);
  Result<ParsedFile> f = parseXlsxWithLimits(bomb, small);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(),
            "not a valid .xlsx (zip): member \"xl/worksheets/sheet1.xml\" unpacks to more than 1048576 bytes");
  // The workbook plus 11 filler members makes 12 entries, two more than maxEntries.
  std::vector<testing::ZipMember> many{{"xl/workbook.xml", kWorkbookXml}};
  for (int i = 0; i < 11; ++i) many.push_back({"m" + std::to_string(i), "x"});
  Result<ParsedFile> crowded = parseXlsxWithLimits(zipArchive(many), small);
  ASSERT_FALSE(crowded);
  EXPECT_EQ(crowded.error().message(), "not a valid .xlsx (zip): archive lists 12 members, more than the 10 allowed");
}

// Serial 0 is day zero, whole serials print as a date only, and the fraction of a serial is the
// time of day (0.25 × 24 = 6 hours). 45000.999999 is short of the next day by about 0.09 s and
// rounds up to that day's midnight, and negative serials count back from day zero.
TEST(XlsxCellsTest, SerialDatesAndFormatCodes) {
  struct Case {
    double serial;
    std::string text;
  } dates[] = {
      {45000, "2023-03-15"},
      {45000.5, "2023-03-15 12:00:00"},
      {0.25, "1899-12-30 06:00:00"},
      {45000.999999, "2023-03-16 00:00:00"},
      {1, "1899-12-31"},
      {-1, "1899-12-29"},
  };
  for (const Case& c : dates) EXPECT_EQ(excelSerialToDateString(c.serial), c.text) << c.serial;
  // A colour in brackets and letters inside quotes do not make a format a date, while [h] and an
  // uppercase H outside quotes do.
  struct Code {
    std::string code;
    bool date;
  } codes[] = {
      {"[Red]0.00", false}, {"#,##0", false},       {"dd.mm.yyyy", true}, {"[h]:mm", true},
      {"\"day\"0", false},  {"\"[\"d", false}, {"0 \"x\" H", true},  {"General", false},
  };
  for (const Code& c : codes) EXPECT_EQ(looksLikeDateFormatCode(c.code), c.date) << c.code;
}

}  // namespace
}  // namespace korvex
