// A tabular file (CSV, TSV, JSON array, JSON lines, XLSX) read into memory as column names and rows.
//
// Readers work on bytes already in memory and touch no database or file. The result is built once
// and shared read-only afterwards (previews, runs and the data parser read the same object).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"

namespace korvex {

struct ParsedFile {
  // Column names in column order; a name may repeat (its later column's cells win in each row).
  std::vector<std::string> headers;
  // One row per data record, holding only the cells that were present. A cell beyond the header
  // width is kept under "col_<1-based column>". Values are null, booleans, 64-bit integers,
  // 64-bit floats or text; a nested JSON array or object is kept as its compact JSON text, as the
  // engine stores no nested values.
  std::vector<Row> rows;
  std::string format;  // "csv", "tsv", "json", "jsonl" or "xlsx"
};

// The format of a file: by the extension of `name` when it is a known one, else by the content.
std::string detectFormat(std::string_view name, std::string_view data);

// Reads the file in its detected format. Errors come from the reader, without a prefix of ours.
Result<ParsedFile> parseFile(std::string_view name, std::string_view data);

// The readers behind parseFile.
Result<ParsedFile> parseDelimited(std::string_view data, char delimiter, std::string format);
Result<ParsedFile> parseJsonArray(std::string_view data);
Result<ParsedFile> parseJsonLines(std::string_view data);
Result<ParsedFile> parseXlsx(std::string_view data);

// parseXlsx with other limits on the archive (tests use small ones).
struct ZipLimits;
Result<ParsedFile> parseXlsxWithLimits(std::string_view data, const ZipLimits& limits);

// "col_3": the name of a column that has no header of its own (1-based).
std::string fallbackColumnName(size_t columnNumber);

}  // namespace korvex
