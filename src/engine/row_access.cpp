// Single-row access by key text, row counts and database statistics.
#include <sys/stat.h>

#include "base/gofmt.h"
#include "base/unicode_case.h"
#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/index.h"
#include "engine/row_codec.h"
#include "engine/row_ops.h"
#include "engine/row_write.h"

namespace korvex {

int64_t Database::TableRowCount(std::string_view tableName) {
  auto held = catalog_.lockTableForRead(tableName);
  if (!held) return 0;
  auto count = held->table->btree->Count();
  return count ? *count : 0;
}

std::optional<int64_t> Database::KnownRowCount(std::string_view tableName) {
  auto held = catalog_.lockTableForRead(tableName);
  if (!held) return std::nullopt;
  return held->table->btree->KnownCount();
}

Result<Row> Database::GetRow(std::string_view tableName, std::string_view keyText) {
  KVX_ASSIGN(ReadableTable held, catalog_.lockTableForRead(tableName));
  KVX_ASSIGN(std::string image, held.table->btree->GetLarge(keyText));
  auto row = decodeRow(image, held.table->Schema);
  return row ? std::move(*row) : Row();  // an image that does not decode reads as an empty row
}

namespace {

std::string sizeText(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  auto size = static_cast<int64_t>(st.st_size);
  if (size < 1024) return fmt::format("{} байт", size);
  if (size < 1048576) return fmt::format("{:.1f} КБ", double(size) / 1024);
  return fmt::format("{:.1f} МБ", double(size) / 1048576);
}

}  // namespace

DBStats Database::Stats() {
  DBStats stats;
  stats.Path = path_;
  size_t slash = path_.find_last_of("/\\");
  stats.Filename = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  stats.Size = sizeText(path_);
  stats.TotalPages = pager_->TotalPages();
  stats.TableCount = static_cast<int64_t>(catalog_.tableCount());
  stats.Version = "Korvex 2.0";
  return stats;
}

}  // namespace korvex

namespace korvex {

// The table editor's save of one row from text fields: an insert (row id empty or "0") or a
// rewrite of the row stored under the row id. A rewrite goes through the same checks as an
// update (coercion, NOT NULL, unique indexes, the constraint hook, undo). When the fields give
// the key column a new value the row moves to the new key as one change: the old row and its
// index entries go and the new one is stored, or nothing happens.
Status Database::SaveRow(std::string_view tableName, std::string_view rowId,
                         const std::map<std::string, std::string>& fields) {
  std::shared_ptr<Table> table = catalog_.getTable(tableName);
  if (!table) return fail(engineError(Code::TableNotFound));
  bool insertMode = rowId.empty() || rowId == "0";
  TableSchema schema;
  {
    std::shared_lock lock(table->mu);
    schema = table->Schema;
  }
  Row values;
  for (const Column& column : schema.Columns) {
    if (insertMode && column.PrimaryKey && column.AutoInc) continue;
    auto it = fields.find(column.Name);
    if (it != fields.end() && !it->second.empty()) {
      values.set(column.Name, parseTypedValue(it->second, column.Type));
    } else if (column.NotNull && !column.AutoInc) {
      return fail(errorf("column {} cannot be null", formatQ(column.Name)));
    }
  }
  if (insertMode) {
    KVX_TRY(Insert(tableName, std::move(values)));
    return {};
  }

  KVX_ASSIGN(Row current, GetRow(tableName, rowId));
  KVX_ASSIGN(TableWriteLock lock, catalog_.lockForWrite(*table));
  Row merged = current;
  for (const auto& entry : values) merged.set(entry.name(), entry.value);
  KVX_TRY(validateRowAgainstSchema(merged, true, table->Schema.Name, table->Schema));
  std::string keyColumn(findPK(table->Schema));
  std::string newKey = values.has(keyColumn) ? keyText(merged.get(keyColumn)) : std::string(rowId);
  if (newKey == rowId) {
    KVX_TRY(constraints_.runConstraintHook(ConstraintOp::Update, *table, &current, &merged));
    KVX_TRY(applyRowChanges(*table, {RowChange{std::string(rowId), std::move(current), std::move(merged)}}));
    return {};
  }
  return moveRow(*table, std::string(rowId), current, newKey, merged);
}

Status Database::moveRow(Table& table, const std::string& oldKey, const Row& oldRow, const std::string& newKey,
                         const Row& newRow) {
  KVX_TRY(checkInsert(table, newRow, newKey, oldKey));
  KVX_TRY(constraints_.runConstraintHook(ConstraintOp::Delete, table, &oldRow, nullptr));
  RowWriteTx tx(*this, table);
  transactions_.recordPre(table.Schema.Name, oldKey, true, &oldRow);
  Status status = table.btree->DeleteLarge(oldKey);
  std::vector<std::pair<BTree*, std::string>> appended;
  if (status) {
    for (auto& [name, index] : table.indexes) {
      if (std::optional<std::string> key = rowIndexKey(table, *index, oldRow)) {
        if (status = removeFromIndex(*index->Tree, *key, oldKey); !status) break;
      }
    }
    if (status) status = storeInsertedRow(table, newRow, newKey, appended);
  }
  if (status) status = tx.commit();
  if (!status) {
    if (tx.inEngineTx()) {
      removeInsertedRows(table, {InsertedRow{newKey, appended}});
      std::vector<std::pair<BTree*, std::string>> restored;
      (void)storeInsertedRow(table, oldRow, oldKey, restored);  // best effort: the move fails either way
    }
    tx.abort();
    return fail(status.error());
  }
  return {};
}

}  // namespace korvex
