// The SET list of an UPDATE: which columns get which values.
//
// Each assignment "column = value" names a column of the table (in any letter case; the first '='
// outside quoted runs separates the two sides; a piece without '=' is ignored) and a value:
//   - a literal (a number, NULL, TRUE, FALSE, or one quoted text in single or double quotes) is
//     typed as INSERT types its values;
//   - anything else is an expression. One that reads no column is computed once for every row
//     (now() gives every row the same time); one that reads a column is computed for each row
//     from the row as it was before the statement, so SET a = b copies column b, and SET a = b,
//     b = a swaps the two. A name that is no column of the table fails the statement.
// Parenthesised subqueries in a value are replaced by their result first (they run once, against
// the reader's view). A later assignment to the same column replaces an earlier one.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/expr/expr.h"
#include "sql/query/select_pipeline.h"

namespace korvex {

class Database;
struct ReadView;

struct Assignment {
  std::string column;                    // the table's own name of the column
  Value constant;                        // the value, when expr is null
  std::shared_ptr<const ExprNode> expr;  // an expression over the row
};

class Assignments {
 public:
  bool empty() const { return items_.empty(); }
  // Some value is computed from the row.
  bool rowDependent() const;
  bool assigns(std::string_view column) const;
  // The new values of a row, under the columns' names.
  Row valuesFor(const Row& row) const;
  // The values when none is row-dependent.
  Row constants() const;

  void add(Assignment a);

 private:
  std::vector<Assignment> items_;
};

// One "column = value" piece of a SET list: the column as written (quotes removed) and the value
// text, both trimmed.
struct AssignmentText {
  std::string_view column;
  std::string_view value;
};

// Texts INSERT reads as literals of their own (NULL, TRUE, FALSE, a number, one quoted text):
// values written so keep INSERT's typing rather than an expression's.
bool isInsertLiteralText(std::string_view text);

// The pieces of a SET list; fails with "UPDATE: empty or invalid SET clause" when none holds '='.
Result<std::vector<AssignmentText>> splitSetList(std::string_view setList);

// Reads the pieces against the table. Fails with the engine's unknown-column message for a column
// the table lacks, with `column "x" does not exist` for an expression reading a missing column,
// and with the error of a value that is neither a literal nor an expression.
Result<Assignments> parseAssignments(Database& db, const std::vector<AssignmentText>& pieces,
                                     const selectpipe::TableInfo& table, const ReadView* view);

}  // namespace korvex
