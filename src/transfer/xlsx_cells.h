// The parts of a workbook that give cells their values (shared strings, number formats) and the
// rules that turn one cell of a worksheet into a header text or a typed value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/value.h"

namespace korvex {

// The shared-string table: each item is its own text, or the texts of its runs joined.
struct SharedStrings {
  struct Item {
    std::string text;
    std::vector<std::string> runs;
  };
  std::vector<Item> items;

  // The string at a 0-based index; the empty text outside the table.
  std::string text(int64_t index) const;
};

// The number formats of the workbook's styles: custom formats by id, and each cell format's id.
struct CellStyles {
  struct NumberFormat {
    int64_t id = 0;
    std::string code;
  };
  std::vector<NumberFormat> numberFormats;
  std::vector<int64_t> cellFormatIds;  // "numFmtId" of each cell format, by style index

  // Whether a cell with this style index shows a date or a time.
  bool isDateStyle(int64_t styleIndex) const;
};

// Whether a custom number format shows a date or time: a letter d, h, m, s or y (either case)
// outside double quotes and square brackets.
bool looksLikeDateFormatCode(std::string_view code);

// "2023-03-15" or "2023-03-15 12:00:00": days counted from 1899-12-30, the fraction as the time of
// day rounded to whole seconds.
std::string excelSerialToDateString(double serial);

// One cell as the worksheet holds it.
struct XlsxCell {
  std::string type;                       // "t" attribute
  std::string value;                      // text of "v"
  std::optional<std::string> inlineText;  // text of "is"/"t", when there is an "is"
  int64_t style = 0;                      // "s" attribute
};

// The plain text of a header cell.
std::string xlsxCellText(const XlsxCell& cell, const SharedStrings& strings);
// The typed value of a data cell.
Value xlsxCellValue(const XlsxCell& cell, const SharedStrings& strings, const CellStyles* styles);

// Decoding of the parts; `strings` and `styles` keep whatever was read before an error.
Status decodeSharedStrings(std::string_view xml, SharedStrings& strings);
Status decodeCellStyles(std::string_view xml, CellStyles& styles);

// An integer attribute as the workbook writes it: surrounding space ignored, empty is 0.
Result<int64_t> xlsxIntAttribute(std::string_view text);

}  // namespace korvex
