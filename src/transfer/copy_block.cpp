// Loading the rows of a COPY ... FROM stdin block into a table in batches.
#include "transfer/copy_block.h"

#include <charconv>
#include <cstdlib>
#include <unordered_map>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/database.h"

namespace korvex {

namespace {

// Converts one unescaped field by the upper-cased type word of its column. BOOL is true only for
// "t", "true", "TRUE" or "1"; any other text, "f" included, is false. INT and FLOAT ignore
// surrounding white space, but a field that does not parse whole keeps its original untrimmed
// text: " 12 " under INT gives 12, "12x" gives the text "12x".
Value typedField(std::string text, std::string_view type) {
  if (type == "BOOL") return Value(text == "t" || text == "true" || text == "TRUE" || text == "1");
  if (type == "INT") {
    std::string_view t = trimWhiteSpace(text);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) return Value(v);
    return Value(std::move(text));
  }
  if (type == "FLOAT") {
    std::string t(trimWhiteSpace(text));
    if (!t.empty()) {
      char* end = nullptr;
      double v = std::strtod(t.c_str(), &end);
      if (end == t.c_str() + t.size()) return Value(v);
    }
    return Value(std::move(text));
  }
  return Value(std::move(text));
}

}  // namespace

// Splits at every tab with no quoting, so "a\t\tb" gives three fields, the middle one empty. Tabs
// inside a value arrive written as backslash-t and survive the split.
std::vector<std::string_view> splitCopyLine(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

// Reads the block's own lines through a HeldCopyLines, using the overload below.
CopyResult execCopyImport(Database& db, const CopyData& block, size_t batchRows) {
  HeldCopyLines lines(block);
  return execCopyImport(db, block, lines, batchRows);
}

CopyResult execCopyImport(Database& db, const CopyData& block, CopyLines& lines, size_t batchRows) {
  // Types are keyed by lower-cased column name, so names in the header match table columns in any
  // ASCII case. A name with no such column gets an empty type, and its values stay text.
  std::unordered_map<std::string, std::string> typeOf;
  std::vector<std::string> names = block.cols;
  std::vector<ColumnInfo> columns = db.GetColumns(block.table);
  for (const ColumnInfo& c : columns) typeOf.emplace(toAsciiLower(c.Name), toAsciiUpper(c.Type));
  // With no column list in the header, fields follow the order in which GetColumns returns the
  // table's columns.
  if (names.empty()) {
    for (const ColumnInfo& c : columns) names.push_back(c.Name);
  }
  std::vector<std::string> types;
  for (const std::string& name : names) {
    auto it = typeOf.find(toAsciiLower(name));
    types.push_back(it == typeOf.end() ? std::string() : it->second);
  }

  CopyResult result;
  std::vector<Row> batch;
  // The reservation is capped at 65536 rows, so a huge batchRows reserves no more than that up
  // front.
  batch.reserve(std::min<size_t>(batchRows, 1 << 16));
  auto writeBatch = [&]() -> bool {
    Result<size_t> stored = db.InsertRows(block.table, batch);
    if (!stored) {
      result.error = stored.error();
      return false;
    }
    result.rows += static_cast<int64_t>(batch.size());
    batch.clear();
    return true;
  };
  for (;;) {
    Result<std::optional<std::string_view>> line = lines.nextLine();
    if (!line) {
      result.error = line.error();
      return result;
    }
    if (!*line) break;
    std::vector<std::string_view> fields = splitCopyLine(**line);
    Row row;
    for (size_t k = 0; k < names.size(); ++k) {
      // A line with fewer fields than names gets empty text, not null, for the missing ones.
      // Fields beyond the names are dropped, and "\N" becomes null.
      std::optional<std::string> text = unescapeCopyField(k < fields.size() ? fields[k] : std::string_view());
      row.set(names[k], text ? typedField(std::move(*text), types[k]) : Value());
    }
    batch.push_back(std::move(row));
    // A failed batch stops the block: its rows and every later line go unwritten, and result.rows
    // counts only earlier batches. With batchRows of 0 each row is written on its own, since the
    // size check always passes.
    if (batch.size() >= batchRows && !writeBatch()) return result;
  }
  // The last, shorter batch is written too; its failure lands in result.error like any other.
  if (!batch.empty()) writeBatch();
  return result;
}

}  // namespace korvex
