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

// The row's index key for an index (a column the row lacks encodes as null, as in an index
// build), or none when the index has no columns.
std::optional<std::string> rowIndexKey(const Table& table, const IndexHandle& index, const Row& row);

// An index's columns joined by ", ", as the unique-violation message names them.
std::string joinIndexColumns(const IndexMeta& meta);

// "unique constraint violation on (a, b)".
Error uniqueViolation(const IndexMeta& meta);

// Whether a row other than the one stored under `except` (if given) holds `row`'s values in a
// unique index. A row with a null in one of the index's columns never clashes, and entries whose
// row no longer holds their values do not count.
Result<bool> uniqueValueTaken(const Table& table, const IndexHandle& index, const Row& row,
                              std::optional<std::string_view> except = std::nullopt);

}  // namespace korvex
