// Fuzz target of the WHERE engine: the clause parser, the column binding and the evaluation of the
// parsed conditions against a few rows. Besides "no crash, no stack overflow, no sanitizer report"
// it checks properties that hold for every clause, and traps when one does not.
//
// The input is the clause text. Unit tests include this file with KORVEX_WHERE_FUZZ_NO_ENTRY
// defined and call whereFuzzOne, so that the sanitizer build exercises the same checks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/trim.h"
#include "engine/row.h"
#include "sql/query/where.h"
#include "sql/query/where_eval.h"

namespace korvex {
namespace {

void whereFuzzCheck(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<Row> whereFuzzRows() {
  std::vector<Row> rows(3);
  rows[0].set("a", Value(int64_t{7}));
  rows[0].set("b", Value(2.5));
  rows[0].set("t", Value("Hello, Wörld"));
  rows[0].set("n", Value());
  rows[1].set("a", Value());
  rows[1].set("b", Value("007"));
  rows[1].set("t", Value("nan"));
  rows[1].set("n", Value(true));
  rows[2].set("a", Value(-1.0));
  return rows;
}

// The clause, and NOT of it: a row that NOT (clause) keeps is one the clause does not keep (NULL
// makes both false, never both true).
void whereFuzzClause(std::string_view text) {
  auto conds = parseWhereConditions(text);
  if (!conds) return;
  const std::vector<std::string> columns = {"a", "b", "t", "n"};
  std::vector<WhereCondition> bound = *conds;
  (void)bindWhereColumns(bound, columns);
  (void)rangeSpecFromConditions(*conds);
  (void)simpleEqualityWhere(text);

  auto negated = parseWhereConditions("NOT (" + std::string(text) + ")");
  const bool compareNegation = negated && stripEnclosingParens("(" + std::string(text) + ")") == trimWhiteSpace(text);
  for (const Row& row : whereFuzzRows()) {
    const WhereRowLookup lookup(row);
    const bool kept = matchConditionsAll(*conds, conditionsHaveOr(*conds), lookup);
    (void)matchConditionsAll(bound, conditionsHaveOr(bound), lookup);
    if (compareNegation && matchConditionsAll(*negated, conditionsHaveOr(*negated), lookup)) whereFuzzCheck(!kept);
  }
}

}  // namespace

int whereFuzzOne(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  whereFuzzClause(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

}  // namespace korvex

#ifndef KORVEX_WHERE_FUZZ_NO_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korvex::whereFuzzOne(data, size);
}
#endif
