// A table's rows as text, for tests that compare a database before and after something.
#pragma once

#include <string>

#include "engine/database.h"
#include "engine/value.h"

namespace korvex {

// Appends the rows of `table` in key order, a line each with its fields sorted by name, or the
// read's error in angle brackets.
inline void appendTableRowsText(std::string& out, Database& db, const std::string& table) {
  auto rows = db.Select(table, Row(), 0, 0);
  if (!rows) {
    out += "  <" + rows.error().message() + ">\n";
    return;
  }
  for (const Row& row : rows->Rows) {
    out += " ";
    for (const Row::Entry* e : row.sortedByName()) out += " " + e->name() + "=" + defaultText(e->value);
    out += "\n";
  }
}

}  // namespace korvex
