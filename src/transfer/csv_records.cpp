#include "transfer/csv_records.h"

namespace korvex {
namespace {

bool endsWithNewline(std::string_view line) { return !line.empty() && line.back() == '\n'; }
std::string_view withoutNewline(std::string_view line) {
  return endsWithNewline(line) ? line.substr(0, line.size() - 1) : line;
}

}  // namespace

std::string_view CsvRecords::readLine() {
  const size_t nl = rest_.find('\n');
  std::string_view line = nl == std::string_view::npos ? rest_ : rest_.substr(0, nl + 1);
  rest_.remove_prefix(line.size());
  if (!endsWithNewline(line)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  if (line.size() >= 2 && line[line.size() - 2] == '\r') {
    lineBuf_.assign(line.substr(0, line.size() - 2));
    lineBuf_.push_back('\n');
    return lineBuf_;
  }
  return line;
}

bool CsvRecords::next(std::vector<std::string>& fields) {
  fields.clear();
  std::string_view line;
  for (;;) {
    if (rest_.empty()) return false;
    line = readLine();
    if (!withoutNewline(line).empty()) break;  // empty lines are skipped
  }
  // `line` may point into lineBuf_, which readLine overwrites: quoted fields that span lines copy
  // what they need before reading on.
  std::string field;
  for (;;) {
    field.clear();
    if (line.empty() || line.front() != '"') {
      const size_t d = line.find(delimiter_);
      if (d != std::string_view::npos) {
        fields.emplace_back(line.substr(0, d));
        line.remove_prefix(d + 1);
        continue;
      }
      fields.emplace_back(withoutNewline(line));
      return true;
    }
    line.remove_prefix(1);  // the opening quote
    for (;;) {
      const size_t q = line.find('"');
      if (q != std::string_view::npos) {
        field.append(line.substr(0, q));
        line.remove_prefix(q + 1);
        if (!line.empty() && line.front() == '"') {  // a doubled quote
          field.push_back('"');
          line.remove_prefix(1);
        } else if (!line.empty() && line.front() == delimiter_) {
          line.remove_prefix(1);
          fields.push_back(field);
          break;  // next field
        } else if (withoutNewline(line).empty()) {
          fields.push_back(field);
          return true;
        } else {
          field.push_back('"');  // a lone quote is an ordinary character
        }
      } else if (!line.empty()) {
        field.append(line);  // the field goes on past the line end
        if (rest_.empty()) {
          fields.push_back(field);
          return true;
        }
        line = readLine();
      } else {
        fields.push_back(field);  // a quoted field left open ends with the data
        return true;
      }
    }
  }
}

}  // namespace korvex
