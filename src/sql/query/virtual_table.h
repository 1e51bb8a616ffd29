// An in-memory table: the rows of a subquery, a WITH query or a view, kept for the statement that
// built them and read by joins and outer queries in place of a stored table.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/row.h"
#include "engine/schema.h"

namespace korvex {

struct VirtualTable {
  // The columns in result order; only Name is set.
  std::vector<ColumnInfo> cols;
  // Each row holds its values under the bare names of `cols`.
  std::vector<Row> rows;
};

// Virtual tables by lower-cased name, for a join chain whose tables are partly in memory.
using VirtualTables = std::unordered_map<std::string, VirtualTable>;

}  // namespace korvex
