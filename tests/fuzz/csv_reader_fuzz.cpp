// Fuzz target for the delimited-text reader (libFuzzer entry point).
//
// The first input byte picks the delimiter (comma or tab), the rest is the file. Beyond not
// crashing: a text without quotes reads as its non-empty lines split at the delimiter, and the
// table built from the records has one row per record after the header.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/csv_records.h"
#include "transfer/parsed_file.h"

namespace {

std::vector<std::vector<std::string>> naiveRecords(std::string_view data, char delimiter) {
  std::vector<std::vector<std::string>> out;
  while (!data.empty()) {
    const size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    if (!line.empty() && line.back() == '\r' && (nl != std::string_view::npos || data.empty())) line.remove_suffix(1);
    if (line.empty()) continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t d = line.find(delimiter, start);
      fields.emplace_back(line.substr(start, d == std::string_view::npos ? std::string_view::npos : d - start));
      if (d == std::string_view::npos) break;
      start = d + 1;
    }
    out.push_back(std::move(fields));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const char delimiter = (bytes[0] & 1) != 0 ? '\t' : ',';
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  korvex::CsvRecords records(data, delimiter);
  std::vector<std::vector<std::string>> got;
  std::vector<std::string> fields;
  while (records.next(fields)) {
    if (fields.empty()) std::abort();  // a record always has a field
    got.push_back(fields);
  }
  if (data.find('"') == std::string_view::npos && got != naiveRecords(data, delimiter)) std::abort();

  auto file = korvex::parseDelimited(data, delimiter, "csv");
  if (!file) std::abort();  // text in memory always reads
  const size_t expectedRows = got.empty() ? 0 : got.size() - 1;
  if (file->rows.size() != expectedRows) std::abort();
  if (!got.empty() && file->headers.size() != got[0].size()) std::abort();
  return 0;
}
