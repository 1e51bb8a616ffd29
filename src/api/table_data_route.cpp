// /api/table: one page of a table's rows for the explorer, by offset (with search and sort) or by
// keyset cursors (after, before, tail), which read from the cursor on instead of skipping rows.
#include <chrono>
#include <limits>

#include "api/data_api_support.h"
#include "api/heavy_scan_slots.h"
#include "api/table_handlers.h"
#include "base/text/numbers.h"
#include "engine/database.h"
#include "engine/row_codec.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

// Used when limit is missing, zero, negative or not a number.
constexpr int64_t kDefaultPageLimit = 50;

// An integer parameter; text that is not an integer counts as 0.
int64_t pageIntParam(const http::Request& r, std::string_view name) {
  std::string text = r.queryValue(name);
  std::string_view digits = text;
  // A single leading '+' is stripped unless a '-' follows it. So "+3" gives 3, while "+-3" stays
  // as it is, fails to parse and gives 0.
  if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-') digits.remove_prefix(1);
  return parseInt64Text(digits).value_or(0);
}

struct PageRequest {
  std::string table, search, sort, dir, after, before;
  bool tail = false;
  int64_t page = 1, limit = kDefaultPageLimit, offset = 0;
};

PageRequest readPageRequest(const http::Request& r) {
  // Tail is set only by exactly "1", so "true" leaves it false.
  PageRequest q;
  q.table = r.queryValue("name");
  q.search = r.queryValue("search");
  q.sort = r.queryValue("sort");
  q.dir = r.queryValue("dir");
  q.after = r.queryValue("after");
  q.before = r.queryValue("before");
  q.tail = r.queryValue("tail") == "1";
  // Page is never below 1: "0", "-2" and "x" all mean page 1.
  q.page = std::max<int64_t>(pageIntParam(r, "page"), 1);
  q.limit = pageIntParam(r, "limit");
  if (q.limit < 1) q.limit = kDefaultPageLimit;
  // A page so far out that its offset does not fit is past every row: an empty page.
  if (__builtin_mul_overflow(q.page - 1, q.limit, &q.offset)) q.offset = std::numeric_limits<int64_t>::max();
  return q;
}

struct TablePage {
  std::vector<Row> rows;
  // The table's total row count, used by the handler to compute the page count.
  int64_t total = 0;
  // Row keys of the first and last rows on the page, sent back for the next keyset request.
  std::string cursorFirst, cursorLast;
  bool keyset = false;  // served by the keyset read
};

Result<TablePage> readPage(Database& db, const PageRequest& q) {
  TablePage page;
  // The keyset path is tried only without search and sort, and only when a cursor or tail is
  // given. Search or sort always goes to the offset read.
  if (q.search.empty() && q.sort.empty() && (!q.after.empty() || !q.before.empty() || q.tail)) {
    KVX_ASSIGN(Database::CursorPage cursor, db.SelectAllPageCursor(nullptr, q.table, q.after, q.before, q.tail, q.limit));
    // When the cursor read is not Ok, control falls through to the offset read below with the same
    // limit and offset. An error result instead returns at once through KVX_ASSIGN.
    if (cursor.Ok) {
      page.rows = std::move(cursor.Rows);
      page.total = cursor.Total;
      page.cursorFirst = std::move(cursor.FirstKey);
      page.cursorLast = std::move(cursor.LastKey);
      page.keyset = true;
      return page;
    }
  }
  KVX_ASSIGN(Database::SelectResult result, db.SelectAllView(nullptr, q.table, q.search, q.sort, q.limit, q.dir, q.offset));
  page.rows = std::move(result.Rows);
  page.total = result.Total;
  return page;
}

}  // namespace

void handleTableData(Api& api, http::Request& r, http::Response& w) {
  std::shared_ptr<Database> db = currentDBOrAnswer(api, w, r);
  if (!db) return;
  const PageRequest q = readPageRequest(r);
  HeavyScanSlots::Slot slot;
  // Only searched or sorted pages must wait for a shared heavy-scan slot. The slot is held until
  // the handler returns.
  if (!q.search.empty() || !q.sort.empty()) {
    slot = HeavyScanSlots::shared().acquire(*r.done);
    if (!slot.held()) return;  // the client has gone: nobody to answer
  }

  Metrics& metrics = api.services.metrics;
  const auto start = std::chrono::steady_clock::now();
  Result<TablePage> page = readPage(*db, q);
  // Timed and counted whether the read succeeds or fails. Only failures also add to Errors.
  metrics.RecordQueryDuration(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  metrics.Selects.fetch_add(1);
  if (!page) {
    metrics.Errors.fetch_add(1);
    api.jsonErr(w, r, page.error().message());
    return;
  }

  const std::vector<ColumnInfo> columns = db->GetColumns(q.table);
  std::string pk;
  bool hasPK = false;
  for (const ColumnInfo& c : columns) {
    // If several columns have PK == 1, the last one wins.
    if (c.PK == 1) pk = c.Name, hasPK = true;
  }
  // With no primary key, the first column's name is still sent as pk, but has_pk stays false.
  if (!hasPK && !columns.empty()) pk = columns.front().Name;
  // For a plain offset page, cursors are built from the first and last rows' key values. This lets
  // the client move on to keyset paging from here.
  if (!page->keyset && q.search.empty() && q.sort.empty() && hasPK && !page->rows.empty()) {
    page->cursorFirst = keyText(page->rows.front().get(pk));
    page->cursorLast = keyText(page->rows.back().get(pk));
  }
  // The page count rounds up and is never below 1. For example, 101 rows at limit 50 give 3 pages,
  // and 0 rows give 1.
  const int64_t pages = std::max<int64_t>(page->total / q.limit + (page->total % q.limit != 0 ? 1 : 0), 1);

  jsonResp(
      w, true,
      [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("columns");
        jw.beginArray();
        for (const ColumnInfo& c : columns) jw.string(c.Name);
        jw.endArray();
        // Cursor fields appear only when at least one of them is non-empty.
        if (!page->cursorFirst.empty() || !page->cursorLast.empty()) {
          jw.key("cursor_first");
          jw.string(page->cursorFirst);
          jw.key("cursor_last");
          jw.string(page->cursorLast);
        }
        jw.key("has_pk");
        jw.boolean(hasPK);
        jw.key("limit");
        jw.int64(q.limit);
        jw.key("page");
        jw.int64(q.page);
        jw.key("pages");
        jw.int64(pages);
        jw.key("pk");
        jw.string(pk);
        jw.key("rows");
        jw.beginArray();
        for (const Row& row : page->rows) {
          jw.beginArray();
          for (size_t i = 0; i < columns.size(); ++i) {
            // Cells are written in column order. A value the row does not have is written as a
            // default Value, so every row array has the same length as columns.
            const Value* v = row.get(columns[i].Name, i);
            writeValueJson(jw, v ? *v : Value());
          }
          jw.endArray();
        }
        jw.endArray();
        jw.key("total");
        jw.int64(page->total);
        jw.endObject();
      },
      "", "");
}

}  // namespace korvex
