#include "engine/row_ops.h"

#include <algorithm>
#include <span>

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

namespace {

// The columns of indexEffectiveColumns without copying them: every row written asks for them.
std::span<const std::string> indexColumnsOf(const IndexMeta& meta) {
  if (!meta.Columns.empty()) return meta.Columns;
  if (!meta.Column.empty()) return std::span<const std::string>(&meta.Column, 1);
  return {};
}

}  // namespace

std::optional<std::string> rowIndexKey(const Table& table, const IndexHandle& index, const Row& row) {
  std::span<const std::string> columns = indexColumnsOf(index.Meta);
  if (columns.empty()) return std::nullopt;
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

Result<bool> uniqueValueTaken(const Table& table, const IndexHandle& index, const Row& row,
                              std::optional<std::string_view> except) {
  std::span<const std::string> columns = indexColumnsOf(index.Meta);
  if (columns.empty() || rowHasNullIn(columns, row)) return false;
  std::string key = indexKey(table, columns, row);
  // Almost always nobody holds the values: one probe answers that before any row is read.
  KVX_ASSIGN(bool listed, index.Tree->ProbePrefix(key));
  if (!listed) return false;
  // Two live holders are enough: at most one of them is the excepted row.
  KVX_ASSIGN(std::vector<std::string> holders, lookupLiveIndexPKs(table, index, key, except ? 2 : 1));
  return std::any_of(holders.begin(), holders.end(), [&](const std::string& k) { return !except || k != *except; });
}

}  // namespace korvex
