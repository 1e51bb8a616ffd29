// Helpers shared by the row-writing operations.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/row.h"
#include "engine/schema.h"
#include "engine/table.h"

namespace korvex {

// Moves every key that names a column apart from letter case to the column's exact name, so a
// value given as "NAME" lands in column "name" rather than being dropped.
void moveKeysToColumnNames(Row& row, const TableSchema& schema);

// The row's index key for an index, or none when the index has no columns or the row lacks one
// of them as a key (a present null takes part).
std::optional<std::string> rowIndexKey(const Table& table, const IndexHandle& index, const Row& row);

// An index's columns joined by ", ", as the unique-violation message names them.
std::string joinIndexColumns(const IndexMeta& meta);

// "unique constraint violation on (a, b)".
Error uniqueViolation(const IndexMeta& meta);

}  // namespace korvex
