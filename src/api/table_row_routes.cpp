// The row editor's endpoints: one row read, saved (inserted or rewritten) or deleted by its row
// id, on the current database.
#include <map>

#include "api/data_api_support.h"
#include "api/table_handlers.h"
#include "engine/database.h"
#include "net/http/forms.h"
#include "net/http/replies.h"

namespace korvex {

// Answers the table's columns, the row and the echoed rowid and table name. Columns are null when
// GetColumns gives none. The row is null when no id is given or the lookup fails, so a failed
// lookup still answers success.
void handleRow(Api& api, http::Request& r, http::Response& w) {
  std::shared_ptr<Database> db = currentDBOrAnswer(api, w, r);
  if (!db) return;
  const std::string table = r.queryValue("table");
  const std::string id = r.queryValue("id");
  const std::vector<ColumnInfo> columns = db->GetColumns(table);
  std::optional<Row> row;
  if (!id.empty()) {
    if (Result<Row> got = db->GetRow(table, id)) {
      row = std::move(*got);
      // The hidden row-id column is dropped so the editor never shows or sends it back as an
      // ordinary field.
      row->erase(kHiddenRowIdColumn);
    }
  }
  jsonResp(
      w, true,
      [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("columns");
        if (columns.empty()) {
          jw.null();
        } else {
          jw.beginArray();
          for (const ColumnInfo& c : columns) writeJson(jw, c);
          jw.endArray();
        }
        jw.key("row");
        if (row) {
          writeRowObject(jw, *row);
        } else {
          jw.null();
        }
        jw.key("rowid");
        jw.string(id);
        jw.key("table");
        jw.string(table);
        jw.endObject();
      },
      "", "");
}

void handleSaveRow(Api& api, http::Request& r, http::Response& w) {
  // A change sent by GET is turned away before the role gate is asked, and either refusal answers
  // the request itself.
  if (refuseChangeByGet(w, r) || !api.access.passesRoleGate(w, r, "write")) return;
  std::shared_ptr<Database> db = currentDBOrAnswer(api, w, r);
  if (!db) return;
  FormValues form = parseFormValues(r);
  const std::string table = form.get("table");
  const std::string rowId = form.get("rowid");
  // An empty field is left out: the editor sends every column, and a blank one means "unchanged".
  std::map<std::string, std::string> fields;
  for (const ColumnInfo& c : db->GetColumns(table)) {
    // Only the table's own columns are read, from fields named "col_" plus the column name; other
    // form fields are ignored.
    if (std::string value = form.get("col_" + c.Name); !value.empty()) fields.emplace(c.Name, std::move(value));
  }
  Metrics& metrics = api.services.metrics;
  // The save runs through gatedWrite; on failure the error counter rises and the store's message
  // is the answer.
  if (Status saved = gatedWrite(*db, [&] { return db->SaveRow(table, rowId, fields); }); !saved) {
    metrics.Errors.fetch_add(1);
    api.jsonErr(w, r, saved.error().message());
    return;
  }
  (rowId.empty() || rowId == "0" ? metrics.Inserts : metrics.Updates).fetch_add(1);
  jsonResp(w, true, nullptr, "", "");
}

void handleDeleteRow(Api& api, http::Request& r, http::Response& w) {
  if (refuseChangeByGet(w, r) || !api.access.passesRoleGate(w, r, "write")) return;
  std::shared_ptr<Database> db = currentDBOrAnswer(api, w, r);
  if (!db) return;
  FormValues form = parseFormValues(r);
  const std::string table = form.get("table");
  const std::string rowId = form.get("rowid");
  Metrics& metrics = api.services.metrics;
  // A failed delete counts as an error and answers the store's message; Deletes rises only on
  // success.
  if (Status deleted = gatedWrite(*db, [&] { return db->DeleteByRowID(table, rowId); }); !deleted) {
    metrics.Errors.fetch_add(1);
    api.jsonErr(w, r, deleted.error().message());
    return;
  }
  metrics.Deletes.fetch_add(1);
  jsonResp(w, true, nullptr, "", "");
}

}  // namespace korvex
