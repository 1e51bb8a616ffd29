/*
 * Turns the parts of an xlsx workbook into engine values. decodeSharedStrings and decodeCellStyles
 * stream the shared-string XML and the styles XML through handlers that append to a SharedStrings
 * and a CellStyles. These must be filled before cells are converted, because the cell functions
 * look up shared strings by index, and xlsxCellValue also looks up styles by a cell's style
 * number. A numeric cell whose style maps to a date format becomes a date or date-time text
 * through excelSerialToDateString. Other numbers become integers when whole and doubles otherwise.
 */
#include "transfer/xlsx_cells.h"

#include <cmath>

#include <fmt/format.h>

#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "transfer/xml_stream.h"

namespace korvex {
namespace {

bool isBuiltinDateFormat(int64_t id) { return (id >= 14 && id <= 22) || id == 45 || id == 46 || id == 47; }
constexpr int64_t kLastBuiltinFormat = 163;

// Civil date of a day count from 1970-01-01 (proleptic Gregorian), for any 64-bit count.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // The shifted count is split into 400-year eras of 146097 days, then into year of era, day of
  // year and a month counted from March. January and February therefore belong to the following
  // civil year.
  z += 719468;
  // Floor division for negative counts, so a day before the era start falls in the previous era
  // rather than era 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

constexpr int64_t kEpochDaysFrom1970 = -25569;  // 1899-12-30

std::optional<int64_t> sharedIndex(std::string_view value) { return parseInt64Text(trimWhiteSpace(value)); }

}  // namespace

// An index outside the table gives an empty string rather than an error. An item with plain text
// returns that text; otherwise its rich-text runs are joined in order.
std::string SharedStrings::text(int64_t index) const {
  if (index < 0 || static_cast<uint64_t>(index) >= items.size()) return {};
  const Item& item = items[static_cast<size_t>(index)];
  if (!item.text.empty() || item.runs.empty()) return item.text;
  std::string joined;
  for (const std::string& r : item.runs) joined += r;
  return joined;
}

// The style index selects a format id in cellXfs order. Ids in the builtin date set count as
// dates, and any other id up to kLastBuiltinFormat does not. A higher id is looked up among the
// custom formats, where the first with that id decides; a custom id with no definition is not a
// date.
bool CellStyles::isDateStyle(int64_t styleIndex) const {
  if (styleIndex < 0 || static_cast<uint64_t>(styleIndex) >= cellFormatIds.size()) return false;
  const int64_t id = cellFormatIds[static_cast<size_t>(styleIndex)];
  if (isBuiltinDateFormat(id)) return true;
  if (id <= kLastBuiltinFormat) return false;
  for (const NumberFormat& f : numberFormats) {
    if (f.id == id) return looksLikeDateFormatCode(f.code);
  }
  return false;
}

// Text inside double quotes or square brackets is skipped, so [Red]0.00 and 0.0"days" are not
// dates while yyyy-mm-dd is. Any unquoted d, h, m, s or y marks a date.
bool looksLikeDateFormatCode(std::string_view code) {
  bool quoted = false, bracketed = false;
  for (char c : code) {  // the letters sought are ASCII, so bytes serve as well as characters
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '[') {
      bracketed = true;
    } else if (c == ']') {
      bracketed = false;
    } else if (!quoted && !bracketed) {
      switch (c) {
        case 'd': case 'D': case 'h': case 'H': case 'm': case 'M': case 's': case 'S': case 'y': case 'Y':
          return true;
        default: break;
      }
    }
  }
  return false;
}

std::string excelSerialToDateString(double serial) {
  // Example: 1.5 has whole part 1, which gives day -25568 (1899-12-31), and fraction 0.5, which
  // gives 43200 seconds. The result is 1899-12-31 12:00:00.
  const double whole = std::trunc(serial);
  // Far beyond any calendar a spreadsheet shows; clamped so the arithmetic stays defined.
  const double bounded = std::clamp(whole, -1e12, 1e12);
  int64_t days = static_cast<int64_t>(bounded) + kEpochDaysFrom1970;
  const double fraction = serial - whole;
  int64_t seconds = 0;
  if (fraction > 0) {
    // Seconds are rounded to the nearest second. A fraction that rounds up to 86400 moves the
    // result to 00:00:00 of the next day.
    seconds = static_cast<int64_t>(fraction * 86400 + 0.5);
    days += seconds / 86400;
    seconds %= 86400;
  }
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(days, y, m, d);
  // Without a positive fraction, only the date is printed.
  if (fraction <= 0) return fmt::format("{:04}-{:02}-{:02}", y, m, d);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string xlsxCellText(const XlsxCell& cell, const SharedStrings& strings) {
  if (cell.type == "s") {
    // A shared index that does not parse falls back to the raw cell text. An index that parses but
    // is out of range gives an empty string.
    if (std::optional<int64_t> i = sharedIndex(cell.value)) return strings.text(*i);
    return cell.value;
  }
  if (cell.type == "inlineStr" && cell.inlineText) return *cell.inlineText;
  return cell.value;
}

Value xlsxCellValue(const XlsxCell& cell, const SharedStrings& strings, const CellStyles* styles) {
  const std::string_view v = trimWhiteSpace(cell.value);
  // A boolean cell is true only for exactly "1" after trimming.
  if (cell.type == "b") return Value(v == "1");
  if (cell.type == "e") return Value(v);
  if (cell.type == "s") {
    std::optional<int64_t> i = sharedIndex(v);
    // Unlike in xlsxCellText, a shared index that does not parse gives null here.
    return i ? Value(strings.text(*i)) : Value();
  }
  if (cell.type == "str") return v.empty() ? Value() : Value(v);
  if (cell.type == "inlineStr") return cell.inlineText ? Value(*cell.inlineText) : Value();
  if (v.empty()) return Value();
  std::optional<double> number = parseFloat64Text(v);
  // A cell with no string type whose text is not a number keeps that text.
  if (!number) return Value(v);
  // The date check comes before the integer test, so a whole serial in a date style becomes a date
  // text rather than an integer.
  if (styles != nullptr && styles->isDateStyle(cell.style)) return Value(excelSerialToDateString(*number));
  const double n = *number;
  // The bounds are -2^63 inclusive and 2^63 exclusive, so the conversion to int64 cannot overflow.
  // For example, 3.0 becomes the integer 3, while 3.5 stays a double.
  if (std::isfinite(n) && n == std::trunc(n) && n >= -9223372036854775808.0 && n < 9223372036854775808.0) {
    return Value(static_cast<int64_t>(n));
  }
  return Value(n);
}

// An empty or blank attribute reads as 0. Anything else must be a whole 64-bit integer, or the
// decode fails.
Result<int64_t> xlsxIntAttribute(std::string_view text) {
  const std::string_view t = trimWhiteSpace(text);
  if (t.empty()) return 0;
  if (std::optional<int64_t> i = parseInt64Text(t)) return *i;
  return fail(Error(fmt::format("invalid integer attribute \"{}\"", t)));
}

namespace {

class SharedStringsHandler final : public XmlHandler {
 public:
  explicit SharedStringsHandler(SharedStrings& out) : out_(out) {}
  // Path element 0 is the root. Each si under it starts a new item, so item numbers follow
  // document order.
  Status start(const XmlPath& path, const std::vector<XmlAttribute>&) override {
    if (path.size() == 2 && path[1] == "si") out_.items.emplace_back();
    return {};
  }
  bool wantsText(const XmlPath& path) const override {
    return (path.size() == 3 && path[1] == "si" && path[2] == "t") ||
           (path.size() == 4 && path[1] == "si" && path[2] == "r" && path[3] == "t");
  }
  // Text directly under si sets the item's text, and each r/t run is appended. SharedStrings::text
  // joins the runs only when the plain text is empty.
  Status end(const XmlPath& path, std::string_view text) override {
    if (!wantsText(path) || out_.items.empty()) return {};
    if (path.size() == 3) {
      out_.items.back().text = text;
    } else {
      out_.items.back().runs.emplace_back(text);
    }
    return {};
  }

 private:
  SharedStrings& out_;
};

class StylesHandler final : public XmlHandler {
 public:
  explicit StylesHandler(CellStyles& out) : out_(out) {}
  // Only depth-3 elements matter: numFmts/numFmt defines a custom format, and cellXfs/xf appends
  // the next style's format id, so xf order is the style index. A missing numFmtId reads as 0, and
  // a malformed one fails the whole decode.
  Status start(const XmlPath& path, const std::vector<XmlAttribute>& attrs) override {
    if (path.size() != 3) return {};
    const XmlAttribute* id = findAttribute(attrs, "numFmtId");
    if (path[1] == "numFmts" && path[2] == "numFmt") {
      CellStyles::NumberFormat f;
      if (id != nullptr) {
        KVX_ASSIGN(f.id, xlsxIntAttribute(id->value));
      }
      if (const XmlAttribute* code = findAttribute(attrs, "formatCode")) f.code = code->value;
      out_.numberFormats.push_back(std::move(f));
    } else if (path[1] == "cellXfs" && path[2] == "xf") {
      int64_t fmtId = 0;
      if (id != nullptr) {
        KVX_ASSIGN(fmtId, xlsxIntAttribute(id->value));
      }
      out_.cellFormatIds.push_back(fmtId);
    }
    return {};
  }
  bool wantsText(const XmlPath&) const override { return false; }
  Status end(const XmlPath&, std::string_view) override { return {}; }

 private:
  CellStyles& out_;
};

}  // namespace

// Items are appended to whatever the output already holds, so it must start empty for indexes to
// match the workbook.
Status decodeSharedStrings(std::string_view xml, SharedStrings& strings) {
  SharedStringsHandler h(strings);
  return decodeXml(xml, h);
}

Status decodeCellStyles(std::string_view xml, CellStyles& styles) {
  StylesHandler h(styles);
  return decodeXml(xml, h);
}

}  // namespace korvex
