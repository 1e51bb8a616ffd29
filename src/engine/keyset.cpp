// Keyset pages: one page of a whole table next to a cursor key, found with one bounded tree walk
// instead of skipping offset rows.
#include <algorithm>

#include "engine/database.h"
#include "engine/row_codec.h"

namespace korvex {

Result<Database::CursorPage> Database::SelectAllPageCursor(const ReadView* view, std::string_view tableName,
                                                           std::string_view after, std::string_view before,
                                                           bool tail, int64_t limit) {
  CursorPage page;
  if (limit <= 0) return page;
  KVX_ASSIGN(ReadableTable held, catalog_.lockTableForRead(tableName));
  Table& table = *held.table;
  KVX_ASSIGN(std::shared_ptr<const Overlay> overlay, transactions_.overlayFor(table.Schema.Name, view));
  if (overlay) return page;  // pre-images apply: only the offset page can show them
  if (after.empty() && before.empty() && !tail) return page;

  KVX_ASSIGN(int64_t total, table.btree->Count());
  // The last page lines up with the pages counted from the start: 23 rows by 10 end with 3.
  int64_t quota = limit;
  if (after.empty() && before.empty()) quota = total % limit != 0 ? total % limit : (total == 0 ? 0 : limit);
  const bool descending = after.empty();

  std::vector<std::string> keys;
  if (quota > 0) {
    Row row;
    auto take = [&](std::string_view key, std::string_view image) {
      if (!decodeRowInto(image, table.Schema.Columns, row)) return true;  // skipped, not counted
      page.Rows.push_back(row);
      keys.emplace_back(key);
      return static_cast<int64_t>(page.Rows.size()) < quota;
    };
    if (!after.empty()) {
      KVX_TRY(table.btree->ScanLargeAfter(after, take));
    } else if (!before.empty()) {
      KVX_TRY(table.btree->ScanLargeDescBelow(before, take));
    } else {
      KVX_TRY(table.btree->ScanLargeDescBelow(std::nullopt, take));
    }
  }
  if (descending) {
    std::reverse(page.Rows.begin(), page.Rows.end());
    std::reverse(keys.begin(), keys.end());
  }
  if (!keys.empty()) {
    page.FirstKey = keys.front();
    page.LastKey = keys.back();
  }
  page.Total = total;
  page.Ok = true;
  return page;
}

}  // namespace korvex
