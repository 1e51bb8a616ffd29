/*
 * Picks an import format and parses the data with it. detectFormat trusts the file name's
 * extension first and then looks at the data's first bytes. parseFile sends each format to its
 * reader and falls back to comma-separated text when nothing else matched.
 */
#include <string>

#include "base/text/ascii.h"
#include "transfer/parsed_file.h"

namespace korvex {
namespace {

// The extension from the last point on, when no slash or backslash follows it.
std::string extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // A point before a later slash belongs to a directory, so "dir.v2/data" has no extension.
  if (name.find_first_of("/\\", dot) != std::string_view::npos) return {};
  return toAsciiLower(name.substr(dot));
}

}  // namespace

std::string fallbackColumnName(size_t columnNumber) { return "col_" + std::to_string(columnNumber); }

std::string detectFormat(std::string_view name, std::string_view data) {
  const std::string ext = extensionOf(name);
  if (ext == ".csv") return "csv";
  if (ext == ".tab" || ext == ".tsv") return "tsv";
  if (ext == ".json") return "json";
  if (ext == ".xlsx") return "xlsx";
  if (ext == ".jsonl" || ext == ".ndjson") return "jsonl";
  // With no known extension, data that opens like a ZIP archive, as xlsx files do, is taken as
  // xlsx.
  if (data.starts_with(std::string_view("PK\x03\x04", 4))) return "xlsx";
  const size_t first = data.find_first_not_of(kBlankOrNewline);
  if (first != std::string_view::npos) {
    if (data[first] == '[') return "json";
    if (data[first] == '{') {
      // An object followed on the next line by another object marks JSON Lines; a lone object
      // stays JSON.
      const bool manyObjects =
          data.find("}\n{") != std::string_view::npos || data.find("}\r\n{") != std::string_view::npos;
      return manyObjects ? "jsonl" : "json";
    }
  }
  return "csv";
}

Result<ParsedFile> parseFile(std::string_view name, std::string_view data) {
  const std::string format = detectFormat(name, data);
  if (format == "tsv") return parseDelimited(data, '\t', format);
  if (format == "json") return parseJsonArray(data);
  if (format == "jsonl") return parseJsonLines(data);
  if (format == "xlsx") return parseXlsx(data);
  return parseDelimited(data, ',', format);
}

}  // namespace korvex
