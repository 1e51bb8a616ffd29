// RENAME COLUMN and DROP COLUMN of a column that a CHECK or FOREIGN KEY names are refused: the
// constraints keep their columns by name, so a dropped column would make every later write fail
// its CHECK, and a renamed or dropped key column would leave a foreign key unchecked.
#pragma once

#include <string_view>

#include "base/error.h"

namespace korvex {

class Database;

enum class ColumnChange { Rename, Drop };

// Fails when a CHECK of the table, a FOREIGN KEY of the table, or a FOREIGN KEY of another table
// that references the table names the column (letter case ignored).
Status refuseColumnNamedByConstraints(Database& db, std::string_view table, std::string_view column,
                                      ColumnChange change);

}  // namespace korvex
