/*
 * Reads delimited text into a ParsedFile: the first record gives the column names and each later
 * record gives one row. Header names are trimmed, and an empty one becomes a numbered fallback
 * name. Cells under a header are typed by coerceImportValue, while extra cells keep their raw text
 * under a fallback name for their position.
 */
#include <algorithm>

#include "base/text/trim.h"
#include "transfer/cell_values.h"
#include "transfer/csv_records.h"
#include "transfer/parsed_file.h"

namespace korvex {

Result<ParsedFile> parseDelimited(std::string_view data, char delimiter, std::string format) {
  ParsedFile out;
  out.format = std::move(format);
  CsvRecords records(data, delimiter);
  std::vector<std::string> fields;
  // Empty data gives a file with no headers and no rows.
  if (!records.next(fields)) return out;
  // A leading UTF-8 byte order mark is dropped from the first header name.
  if (!fields.empty() && fields[0].starts_with("\xEF\xBB\xBF")) fields[0].erase(0, 3);
  out.headers.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string_view name = trimWhiteSpace(fields[i]);
    out.headers.push_back(name.empty() ? fallbackColumnName(i + 1) : std::string(name));
  }
  // One record per line at most (quoted line breaks make fewer), so the rows never move.
  out.rows.reserve(static_cast<size_t>(std::count(data.begin(), data.end(), '\n')));
  while (records.next(fields)) {
    Row row;
    row.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < out.headers.size()) {
        row.set(out.headers[i], coerceImportValue(fields[i]));
      } else {
        row.set(fallbackColumnName(i + 1), Value(std::move(fields[i])));
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

}  // namespace korvex
