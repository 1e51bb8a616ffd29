/*
 * Refuses a RENAME or DROP COLUMN while a constraint still names the column, by walking every
 * table's schema in the catalog. The table's own CHECK conditions are scanned word by word, its
 * own foreign keys are matched on their child columns, and foreign keys that reference the table
 * are matched on their parent columns. Names are compared lower-cased, and the first match ends
 * the walk with an error naming the constraint, or its kind when it has no name.
 */
#include "sql/stmt/alter_column_guard.h"

#include <string>
#include <vector>

#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// The caller lowers the column once, so only the written name is lowered here: "Price" in a
// condition matches price.
bool guardSameName(std::string_view a, std::string_view lowerColumn) { return toLowerUnicode(a) == lowerColumn; }

bool guardNamesAny(const std::vector<std::string>& names, std::string_view lowerColumn) {
  for (const std::string& n : names) {
    if (guardSameName(n, lowerColumn)) return true;
  }
  return false;
}

// Whether a CHECK condition names the column: any word outside single-quoted texts, qualifier
// and identifier quotes taken off, equal to it.
bool guardConditionNames(std::string_view expr, std::string_view lowerColumn) {
  size_t i = 0;
  while (i < expr.size()) {
    const char c = expr[i];
    // A single-quoted text is skipped whole, so CHECK (kind <> 'price') does not count as naming a
    // column called price.
    if (c == '\'') {
      i = skipQuotedRun(expr, i);
      continue;
    }
    if (!isSqlWordByte(c)) {
      ++i;
      continue;
    }
    // The word runs on across dots, so t.price is read as one word and becomes price once
    // stripColQualifier takes off the qualifier.
    size_t end = i;
    while (end < expr.size() && (isSqlWordByte(expr[end]) || expr[end] == '.')) ++end;
    if (guardSameName(stripColQualifier(expr.substr(i, end - i)), lowerColumn)) return true;
    i = end;
  }
  return false;
}

std::string guardConstraintName(const std::string& name, std::string_view kind) {
  return name.empty() ? std::string(kind) : "constraint \"" + name + "\"";
}

}  // namespace

Status refuseColumnNamedByConstraints(Database& db, std::string_view table, std::string_view column,
                                      ColumnChange change) {
  const std::string lowerTable = toLowerUnicode(table);
  const std::string lowerColumn = toLowerUnicode(column);
  auto refuse = [&](const std::string& what) {
    const char* verb = change == ColumnChange::Drop ? "drop" : "rename";
    return fail(errorf("cannot {} column \"{}\" of table \"{}\": {} depends on it (drop and recreate the "
                       "table to change it)",
                       verb, column, table, what));
  };
  for (const TableSchema& schema : db.ListTables()) {
    if (schema.Name == lowerTable) {
      for (const CheckDef& check : schema.Checks) {
        if (guardConditionNames(check.Expr, lowerColumn)) return refuse(guardConstraintName(check.Name, "a CHECK constraint"));
      }
      for (const FKDef& fk : schema.ForeignKeys) {
        if (guardNamesAny(fk.ChildColumns(), lowerColumn)) return refuse(guardConstraintName(fk.Name, "a FOREIGN KEY"));
      }
    }
    // This runs for every table, this one included, so a self-referencing key whose parent column
    // is the one being changed is refused as well.
    for (const FKDef& fk : schema.ForeignKeys) {
      if (toLowerUnicode(fk.RefTable) == lowerTable && guardNamesAny(fk.ParentColumns(), lowerColumn)) {
        return refuse(guardConstraintName(fk.Name, "a FOREIGN KEY of table \"" + schema.Name + "\""));
      }
    }
  }
  return {};
}

}  // namespace korvex
