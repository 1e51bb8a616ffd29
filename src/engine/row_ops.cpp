#include "engine/row_ops.h"

#include "base/unicode_case.h"
#include "engine/index.h"

namespace korvex {

void moveKeysToColumnNames(Row& row, const TableSchema& schema) {
  if (row.empty()) return;
  for (const Column& column : schema.Columns) {
    if (row.has(column.Name)) continue;
    std::string lower = toLowerUnicode(column.Name);
    std::string from;
    for (const auto& entry : row) {
      if (toLowerUnicode(entry.name()) == lower) {
        from = entry.name();
        break;
      }
    }
    if (from.empty()) continue;
    Value moved = *row.get(from);
    row.erase(from);
    row.set(column.Name, std::move(moved));
  }
}

std::optional<std::string> rowIndexKey(const Table& table, const IndexHandle& index, const Row& row) {
  std::vector<std::string> columns = indexEffectiveColumns(index.Meta);
  if (columns.empty()) return std::nullopt;
  for (const std::string& c : columns) {
    if (!row.has(c)) return std::nullopt;
  }
  return indexKey(table, columns, row);
}

std::string joinIndexColumns(const IndexMeta& meta) {
  std::string out;
  for (const std::string& c : indexEffectiveColumns(meta)) out += (out.empty() ? "" : ", ") + c;
  return out;
}

Error uniqueViolation(const IndexMeta& meta) {
  Error unique = engineError(Code::UniqueViolation);
  return unique.wrappedAs(fmt::format("{} on ({})", unique.message(), joinIndexColumns(meta)));
}

}  // namespace korvex
