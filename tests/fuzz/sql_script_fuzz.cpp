// Fuzz target for the SQL script reader (libFuzzer entry point).
//
// Beyond not crashing: every statement is non-empty and trimmed and never longer than the text;
// a text without quotes, comments or dollar signs splits exactly at its semicolons; reading a
// script never fails below the line limit, and COPY data lines point into the script itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/trim.h"
#include "transfer/sql_script.h"

namespace {

std::vector<std::string> naiveSplit(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    size_t semi = text.find(';');
    std::string_view piece = korvex::trimWhiteSpace(text.substr(0, semi));
    if (!piece.empty()) out.emplace_back(piece);
    if (semi == std::string_view::npos) return out;
    text.remove_prefix(semi + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);

  std::vector<std::string> stmts = korvex::splitSQLScript(data);
  size_t total = 0;
  for (const std::string& s : stmts) {
    if (s.empty() || korvex::trimWhiteSpace(s).size() != s.size()) std::abort();
    total += s.size();
  }
  if (total > data.size()) std::abort();
  if (data.find_first_of("'\"`$-/") == std::string_view::npos && stmts != naiveSplit(data)) std::abort();

  auto ops = korvex::parseImportScript(data);
  if (!ops) std::abort();
  for (const korvex::ImportOp& op : *ops) {
    if ((op.copy == nullptr) == op.sql.empty()) std::abort();  // exactly one of the two is set
    if (op.copy == nullptr) continue;
    if (op.copy->table.empty()) std::abort();
    for (std::string_view line : op.copy->lines) {
      if (line.data() < data.data() || line.data() + line.size() > data.data() + data.size()) std::abort();
    }
  }
  return 0;
}
