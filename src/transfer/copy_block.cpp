// COPY ... FROM stdin blocks of PostgreSQL dumps: the header line, the text format's field
// escapes, and loading the rows into a table in batches.
#include "transfer/copy_block.h"

#include <charconv>
#include <cstdlib>
#include <unordered_map>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/database.h"

namespace korvex {

namespace {

// One pair of matching surrounding quotes removed.
std::string_view stripQuotes(std::string_view s) {
  if (s.size() >= 2 && s.front() == s.back() && (s.front() == '"' || s.front() == '\'' || s.front() == '`')) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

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

std::optional<CopyData> parseCopyHeader(std::string_view line) {
  std::string upper = toAsciiUpper(line);
  if (!std::string_view(upper).starts_with("COPY ") || upper.find("FROM STDIN") == std::string::npos) {
    return std::nullopt;
  }
  std::string_view rest = trimWhiteSpace(line.substr(4));
  std::string_view tableToken;
  std::optional<std::string_view> colText;
  size_t open = rest.find('(');
  if (open == std::string_view::npos) {
    size_t end = 0;
    while (end < rest.size() && !isAsciiSpace(rest[end])) ++end;
    tableToken = rest.substr(0, end);
  } else {
    tableToken = trimWhiteSpace(rest.substr(0, open));
    size_t close = rest.find(')');
    if (close != std::string_view::npos && close > open) colText = rest.substr(open + 1, close - open - 1);
  }
  std::string_view table = stripQuotes(tableToken);
  if (size_t dot = table.rfind('.'); dot != std::string_view::npos) table = table.substr(dot + 1);
  if (table.empty()) return std::nullopt;
  CopyData block;
  block.table = std::string(table);
  if (colText) {
    size_t start = 0;
    while (start <= colText->size()) {
      size_t comma = colText->find(',', start);
      if (comma == std::string_view::npos) comma = colText->size();
      std::string_view piece = trimWhiteSpace(stripQuotes(trimWhiteSpace(colText->substr(start, comma - start))));
      if (!piece.empty()) block.cols.emplace_back(piece);
      start = comma + 1;
    }
  }
  return block;
}

std::optional<std::string> unescapeCopyField(std::string_view field) {
  if (field == "\\N") return std::nullopt;
  if (field.find('\\') == std::string_view::npos) return std::string(field);
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out.push_back(field[i]);
      continue;
    }
    char e = field[++i];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      default: out.push_back(e); break;
    }
  }
  return out;
}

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

CopyResult execCopyImport(Database& db, const CopyData& block, size_t batchRows) {
  std::unordered_map<std::string, std::string> typeOf;
  std::vector<std::string> names = block.cols;
  std::vector<ColumnInfo> columns = db.GetColumns(block.table);
  for (const ColumnInfo& c : columns) typeOf.emplace(toAsciiLower(c.Name), toAsciiUpper(c.Type));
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
  batch.reserve(std::min(batchRows, block.lines.size()));
  auto writeBatch = [&]() -> bool {
    Result<std::vector<Row>> stored = db.InsertBatch(block.table, batch);
    if (!stored) {
      result.error = stored.error();
      return false;
    }
    result.rows += static_cast<int64_t>(batch.size());
    batch.clear();
    return true;
  };
  for (std::string_view line : block.lines) {
    std::vector<std::string_view> fields = splitCopyLine(line);
    Row row;
    for (size_t k = 0; k < names.size(); ++k) {
      std::optional<std::string> text = unescapeCopyField(k < fields.size() ? fields[k] : std::string_view());
      row.set(names[k], text ? typedField(std::move(*text), types[k]) : Value());
    }
    batch.push_back(std::move(row));
    if (batch.size() >= batchRows && !writeBatch()) return result;
  }
  if (!batch.empty()) writeBatch();
  return result;
}

}  // namespace korvex
