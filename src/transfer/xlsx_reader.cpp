// The first worksheet of an XLSX workbook as a table: the first row gives the headers, every later
// row with cells a row.
#include <fmt/format.h>

#include "base/text/trim.h"
#include "transfer/parsed_file.h"
#include "transfer/xlsx_cells.h"
#include "transfer/xml_stream.h"
#include "transfer/zip_members.h"

namespace korvex {
namespace {

// A sheet's "id" attribute is matched only in this namespace, because findAttribute compares the
// namespace URI as well as the local name.
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The worksheet part used when the relationships part is absent, fails to decode, or has no entry
// for the first sheet's id.
constexpr std::string_view kDefaultSheet = "xl/worksheets/sheet1.xml";
// The last column spreadsheet programs write (XFD); references beyond it are refused rather than
// sizing the header list by them.
constexpr int64_t kMaxColumn = 16384;

// The first sheet's relationship id, and whether the workbook lists any sheet.
class WorkbookHandler final : public XmlHandler {
 public:
  bool hasSheet = false;
  std::string relationshipId;
  Status start(const XmlPath& path, const std::vector<XmlAttribute>& attrs) override {
    // The path is workbook, sheets, sheet; once the first sheet is seen, every later element
    // returns at once, so relationshipId stays that sheet's id (empty when it has none).
    if (hasSheet || path.size() != 3 || path[1] != "sheets" || path[2] != "sheet") return {};
    hasSheet = true;
    if (const XmlAttribute* id = findAttribute(attrs, "id", kRelationshipsNs)) relationshipId = id->value;
    return {};
  }
  bool wantsText(const XmlPath&) const override { return false; }
  Status end(const XmlPath&, std::string_view) override { return {}; }
};

// The target of the first relationship with the given id.
class RelationshipsHandler final : public XmlHandler {
 public:
  explicit RelationshipsHandler(std::string id) : id_(std::move(id)) {}
  std::optional<std::string> target;
  Status start(const XmlPath& path, const std::vector<XmlAttribute>& attrs) override {
    // Only the first Relationship whose Id matches is taken; a match without a Target leaves
    // target set to the empty text.
    if (target || path.size() != 2 || path[1] != "Relationship") return {};
    const XmlAttribute* id = findAttribute(attrs, "Id");
    if (id == nullptr || id->value != id_) return {};
    const XmlAttribute* t = findAttribute(attrs, "Target");
    target = t != nullptr ? std::string(t->value) : std::string();
    return {};
  }
  bool wantsText(const XmlPath&) const override { return false; }
  Status end(const XmlPath&, std::string_view) override { return {}; }

 private:
  std::string id_;
};

// Column number of a cell reference: its leading letters in base 26 (A = 1); 1 without letters.
Result<int64_t> columnOf(std::string_view ref) {
  int64_t col = 0;
  for (char c : ref) {
    int digit = 0;
    if (c >= 'A' && c <= 'Z') {
      digit = c - 'A' + 1;
    } else if (c >= 'a' && c <= 'z') {
      digit = c - 'a' + 1;
    } else {
      break;
    }
    col = col * 26 + digit;
    if (col > kMaxColumn) return fail(Error(fmt::format("cell reference \"{}\" lies beyond the last column XFD", ref)));
  }
  return col == 0 ? 1 : col;
}

// Rows of the worksheet, turned into headers and rows as they are decoded.
class SheetHandler final : public XmlHandler {
 public:
  SheetHandler(ParsedFile& out, const SharedStrings& strings, const CellStyles* styles)
      : out_(out), strings_(strings), styles_(styles) {}

  Status start(const XmlPath& path, const std::vector<XmlAttribute>& attrs) override {
    // Only elements under sheetData (worksheet, sheetData, row, c, ...) matter; the rest of the
    // sheet is ignored.
    if (!inSheetData(path)) return {};
    if (path.size() == 3 && path[2] == "row") {
      // Cells are gathered per row and turned into the header or a data row when the row ends.
      cells_.clear();
    } else if (path.size() == 4 && path[3] == "c") {
      // A cell without an "r" attribute keeps column 1; it does not follow the cell before it.
      Cell c;
      if (const XmlAttribute* r = findAttribute(attrs, "r")) {
        KVX_ASSIGN(c.column, columnOf(r->value));
      }
      if (const XmlAttribute* t = findAttribute(attrs, "t")) c.cell.type = t->value;
      if (const XmlAttribute* s = findAttribute(attrs, "s")) {
        KVX_ASSIGN(c.cell.style, xlsxIntAttribute(s->value));
      }
      cells_.push_back(std::move(c));
    } else if (path.size() == 5 && path[4] == "is" && !cells_.empty()) {
      // Setting an empty inline text here makes an "is" without a "t" still count as inline text.
      cells_.back().cell.inlineText.emplace();
    }
    return {};
  }

  bool wantsText(const XmlPath& path) const override {
    if (!inSheetData(path)) return false;
    // Text is collected only for c/v and c/is/t directly under a row; a "t" nested deeper inside
    // "is" is at another depth and is not collected.
    return (path.size() == 5 && path[3] == "c" && path[4] == "v") ||
           (path.size() == 6 && path[4] == "is" && path[5] == "t");
  }

  Status end(const XmlPath& path, std::string_view text) override {
    if (!inSheetData(path) || path.size() < 3) return {};
    if (path.size() == 3 && path[2] == "row") {
      finishRow();
    } else if (!cells_.empty() && path.size() == 5 && path[4] == "v") {
      // A "v" or "t" fills the cell pushed last, which is the cell that encloses it.
      cells_.back().cell.value = text;
    } else if (!cells_.empty() && path.size() == 6 && path[5] == "t") {
      cells_.back().cell.inlineText = std::string(text);
    }
    return {};
  }

 private:
  struct Cell {
    int64_t column = 1;
    XlsxCell cell;
  };

  static bool inSheetData(const XmlPath& path) { return path.size() >= 2 && path[1] == "sheetData"; }

  void finishRow() {
    if (!headerDone_) {
      headerDone_ = true;
      // The header width is the largest column seen, at least 1; e.g. cells at A1 and D1 give four
      // headers, with B and C keeping their fallback names.
      int64_t width = 1;
      for (const Cell& c : cells_) width = std::max(width, c.column);
      out_.headers.reserve(static_cast<size_t>(width));
      // Every column up to the width first gets its fallback name, so gaps and blank header cells
      // are named too.
      for (int64_t i = 1; i <= width; ++i) out_.headers.push_back(fallbackColumnName(static_cast<size_t>(i)));
      for (const Cell& c : cells_) {
        const std::string text = xlsxCellText(c.cell, strings_);
        std::string_view name = trimWhiteSpace(text);
        if (!name.empty()) out_.headers[static_cast<size_t>(c.column - 1)] = name;
      }
      // The first row is always the header row; one without cells still yields a single fallback
      // header.
      return;
    }
    // Later rows without cells add nothing to the output.
    if (cells_.empty()) return;  // a blank spreadsheet row leaves no gap
    Row row;
    row.reserve(cells_.size());
    for (const Cell& c : cells_) {
      const auto col = static_cast<size_t>(c.column);
      // Cells to the right of the last header get a fallback name built in scratch_. The reference
      // is used by row.set before fallbackName is called again.
      const std::string& key = col <= out_.headers.size() ? out_.headers[col - 1] : fallbackName(col);
      row.set(key, xlsxCellValue(c.cell, strings_, styles_));
    }
    out_.rows.push_back(std::move(row));
  }

  const std::string& fallbackName(size_t col) {
    scratch_ = fallbackColumnName(col);
    return scratch_;
  }

  ParsedFile& out_;
  const SharedStrings& strings_;
  const CellStyles* styles_;
  std::vector<Cell> cells_;
  bool headerDone_ = false;
  // Holds the latest fallback name so fallbackName can return a reference, as the header branch
  // does.
  std::string scratch_;
};

// A member read within the limits: absent (none) or present; an error only for the limits.
Result<std::optional<std::string>> readMember(ZipMembers& zip, std::string_view name) {
  // A failure covers both a damaged archive and an exceeded limit; an absent member comes back as
  // an empty optional instead.
  Result<std::optional<std::string>> m = zip.read(name);
  if (!m) return fail(Error("not a valid .xlsx (zip): " + m.error().message()));
  return m;
}

}  // namespace

// The order is fixed: workbook.xml gives the first sheet's relationship id, and the relationships
// part maps it to a worksheet path. Shared strings and styles are decoded before the sheet,
// because SheetHandler converts cells as each row ends.
Result<ParsedFile> parseXlsxWithLimits(std::string_view data, const ZipLimits& limits) {
  ParsedFile out;
  out.format = "xlsx";
  Result<std::unique_ptr<ZipMembers>> opened = ZipMembers::open(data, limits);
  if (!opened) return fail(Error("not a valid .xlsx (zip): " + opened.error().message()));
  ZipMembers& zip = **opened;

  KVX_ASSIGN(std::optional<std::string> workbookXml, readMember(zip, "xl/workbook.xml"));
  if (!workbookXml) return fail(Error(".xlsx is missing xl/workbook.xml"));
  WorkbookHandler workbook;
  if (Status st = decodeXml(*workbookXml, workbook); !st) return fail(wrap("parse workbook.xml", st.error()));
  // A workbook that lists no sheet gives a file with no headers and no rows, not an error.
  if (!workbook.hasSheet) return out;

  std::string sheetName(kDefaultSheet);
  KVX_ASSIGN(std::optional<std::string> relsXml, readMember(zip, "xl/_rels/workbook.xml.rels"));
  if (relsXml) {
    RelationshipsHandler rels(workbook.relationshipId);
    // A relationships part that fails to decode or lacks the id leaves the default sheet path in
    // place.
    if (decodeXml(*relsXml, rels) && rels.target) {
      std::string_view target = *rels.target;
      // Targets are taken relative to xl/; e.g. "worksheets/sheet2.xml" becomes
      // "xl/worksheets/sheet2.xml", and "/xl/worksheets/sheet2.xml" loses its slash so it matches
      // the zip index.
      if (target.starts_with('/')) target.remove_prefix(1);
      sheetName = target.starts_with("xl/") ? std::string(target) : "xl/" + std::string(target);
    }
  }
  KVX_ASSIGN(std::optional<std::string> sheetXml, readMember(zip, sheetName));
  if (!sheetXml) return fail(Error(fmt::format("worksheet part \"{}\" not found in .xlsx", sheetName)));

  // Broken shared strings or styles never fail the read: what was decoded is used.
  SharedStrings strings;
  KVX_ASSIGN(std::optional<std::string> sstXml, readMember(zip, "xl/sharedStrings.xml"));
  if (sstXml) (void)decodeSharedStrings(*sstXml, strings);
  CellStyles styles;
  KVX_ASSIGN(std::optional<std::string> stylesXml, readMember(zip, "xl/styles.xml"));
  if (stylesXml) (void)decodeCellStyles(*stylesXml, styles);

  // Styles are passed only when styles.xml exists; otherwise the cell converter gets a null
  // pointer.
  SheetHandler sheet(out, strings, stylesXml ? &styles : nullptr);
  if (Status st = decodeXml(*sheetXml, sheet); !st) return fail(wrap("parse worksheet", st.error()));
  return out;
}

// Uses the default ZipLimits.
Result<ParsedFile> parseXlsx(std::string_view data) { return parseXlsxWithLimits(data, ZipLimits{}); }

}  // namespace korvex
