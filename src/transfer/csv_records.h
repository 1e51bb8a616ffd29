// Records of comma- or tab-separated text, read the lax way spreadsheets and hand-made exports
// need: a quote inside an unquoted field, or a lone quote inside a quoted one, is an ordinary
// character; a quoted field left open runs to the end of the data; records may have any number of
// fields; empty lines are skipped; leading spaces are kept; there are no comment lines.
//
// Line ends are "\n" or "\r\n" (read as "\n", also inside quoted fields); a "\r" just before the
// end of the data is dropped. Reading text in memory cannot fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class CsvRecords {
 public:
  CsvRecords(std::string_view data, char delimiter) : rest_(data), delimiter_(delimiter) {}

  // Fills `fields` with the next record's fields; false at the end of the data.
  bool next(std::vector<std::string>& fields);

 private:
  // The next physical line with its line end normalised to "\n" (absent on the last line).
  std::string_view readLine();

  std::string_view rest_;
  char delimiter_;
  std::string lineBuf_;  // holds a line whose "\r\n" had to be rewritten
};

}  // namespace korvex
