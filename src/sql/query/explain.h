// EXPLAIN: how a SELECT would be read, described without running it.
//
// The plan is a tree of nodes built from the statement's text (cut by the SELECT parser), the
// stored row counts and the index lists of the tables. From the leaves up: the scans (the main
// table's scan carries the WHERE), the joins of the chain, then GroupBy, Filter (HAVING), Sort,
// Distinct and Limit, each present only when the statement has that clause. Row estimates are
// rough by design (a GROUP BY keeps a tenth, HAVING and DISTINCT half); the plan is a guide for
// people and does not decide how the statement is executed. Expensive steps carry a warning, and
// equality conditions without an index give a note proposing one.
//
// Missing tables are not errors (their scans show 0 rows); the only errors are a text that is no
// SELECT ("EXPLAIN only supports SELECT statements", a WITH query included) and a SELECT the
// parser refuses ("parse: <why>"). Nothing is read but row counts and index lists, each under
// the engine's locks for the length of that call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"

namespace korvex {

class Database;

struct PlanNode {
  std::string op;      // "SeqScan", "IndexScan", "Join", "GroupBy", "Filter", "Sort", "Distinct", "Limit"
  std::string table;   // the table of a scan
  std::string index;   // the index of an IndexScan
  std::string detail;  // what the node does, in SQL words
  int64_t estRows = 0;
  std::string warning;
  std::vector<PlanNode> children;  // one input, or two for a join (left first)
};

struct PlanResult {
  std::string sql;  // the statement: trimmed, trailing semicolons removed
  PlanNode tree;
  std::vector<std::string> notes;  // index recommendations
};

Result<PlanResult> explainSelect(Database& db, std::string_view sql);

// The scan of one table: an IndexScan when an index's first column is one of the WHERE text's
// equality columns, else a SeqScan. Recommendations are appended to `notes`.
PlanNode analyzeScan(Database& db, std::string_view table, std::string_view where, std::vector<std::string>& notes);

// The column texts of the top-level equality conditions (col = value) of a WHERE text, in order;
// only AND splits conditions, so a = 1 OR b = 2 gives a.
std::vector<std::string> extractEqPredicates(std::string_view where);

// The trimmed pieces between the occurrences of the separator word (any letter case, standing
// between blanks) outside quoted runs and parentheses; the last piece is always there.
std::vector<std::string> splitTopLevelStr(std::string_view text, std::string_view separator);

// The plan as JSON: {"sql", "tree", "notes"} with the nodes' keys op, table, index, detail,
// est_rows, warning, children (empty ones left out, est_rows always written).
void writePlanJson(JsonWriter& w, const PlanResult& plan);

}  // namespace korvex
