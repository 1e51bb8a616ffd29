// Single-row access by key text, row counts and database statistics.
#include <sys/stat.h>

#include "base/unicode_case.h"
#include "engine/database.h"
#include "engine/row_codec.h"

namespace korvex {

std::shared_ptr<Table> Database::getTable(std::string_view name) {
  std::string lower = toLowerUnicode(name);
  std::shared_lock catalog(mu_);
  return findTableLocked(lower);
}

int64_t Database::TableRowCount(std::string_view tableName) {
  std::shared_ptr<Table> table = getTable(tableName);
  if (!table) return 0;
  std::shared_lock lock(table->mu);
  if (table->dropped) return 0;
  auto count = table->btree->Count();
  return count ? *count : 0;
}

Result<Row> Database::GetRow(std::string_view tableName, std::string_view keyText) {
  std::shared_ptr<Table> table = getTable(tableName);
  if (!table) return fail(engineError(Code::TableNotFound));
  std::shared_lock lock(table->mu);
  if (table->dropped) return fail(engineError(Code::TableNotFound));
  KVX_ASSIGN(std::string image, table->btree->GetLarge(keyText));
  auto row = decodeRow(image, table->Schema);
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
  std::shared_lock catalog(mu_);
  DBStats stats;
  stats.Path = path_;
  size_t slash = path_.find_last_of("/\\");
  stats.Filename = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  stats.Size = sizeText(path_);
  stats.TotalPages = pager_->TotalPages();
  stats.TableCount = static_cast<int64_t>(tables_.size());
  stats.Version = "Korvex 2.0";
  return stats;
}

}  // namespace korvex
