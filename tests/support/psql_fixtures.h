// Statements psql 15 sends, captured from a real psql with -E, and the rows they answer in a
// comparable text form.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sql/expr/expr.h"
#include "sql/stmt/statement_result.h"

namespace korvex::psqltest {

// The statement exactly as psql sends it, closing semicolon and line break included.
inline std::string psqlFixture(std::string_view name) {
  std::ifstream in(std::string(KORVEX_PSQL15_FIXTURES) + "/" + std::string(name) + ".sql");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The header line, then one line per row, cells separated by '|' and NULL written as such.
inline std::vector<std::string> psqlResultLines(const StatementResult& r) {
  std::vector<std::string> out;
  if (r.columns() == nullptr || r.rows() == nullptr) return {"not a query result"};
  out.push_back(fmt::format("{}", fmt::join(*r.columns(), "|")));
  for (const ResultRow& row : r.rows()->rows) {
    std::vector<std::string> cells;
    for (const Value& v : row) cells.push_back(v.isNull() ? "NULL" : exprToString(v));
    out.push_back(fmt::format("{}", fmt::join(cells, "|")));
  }
  return out;
}

}  // namespace korvex::psqltest
