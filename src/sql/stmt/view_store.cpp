/*
 * Keeps view definitions as rows of the internal __views__ table and converts between those rows
 * and ViewDef. ensureViewsTable must run before the first write. listViews reads every row, drops
 * incomplete ones and restores creation order from the id. Each row writer issues one engine call
 * keyed by the exact stored name, so callers first find that name with findView over listViews.
 */
#include "sql/stmt/view_store.h"

#include <algorithm>
#include <boost/json.hpp>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/text/ascii.h"
#include "engine/database.h"

namespace korvex {
namespace {

// Any doubt gives unknown columns: ["a","b"] decodes to a and b, while invalid JSON, a non-array
// or ["a",1] gives none.
std::optional<std::vector<std::string>> viewStoreDecodeColumns(const Value* stored) {
  if (stored == nullptr || !stored->isText() || stored->text().empty()) return std::nullopt;
  Result<boost::json::value> doc = parseJson(stored->text());
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<std::string> columns;
  for (const boost::json::value& item : doc->as_array()) {
    if (!item.is_string()) return std::nullopt;
    columns.emplace_back(item.get_string().data(), item.get_string().size());
  }
  return columns;
}

Row viewStoreRow(const ViewDef& view) {
  Row row;
  row.set("name", Value(view.name));
  row.set("body", Value(view.body));
  // No id is set, so the auto-increment key numbers each inserted view; unknown columns are
  // written as null.
  row.set("columns", view.columns ? Value(encodeViewColumns(*view.columns)) : Value());
  return row;
}

const std::string* viewStoreText(const Row& row, std::string_view column) {
  const Value* v = row.get(column);
  return v != nullptr && v->isText() && !v->text().empty() ? &v->text() : nullptr;
}

}  // namespace

bool hasViewsTable(Database& db) { return db.hasTable(kViewsTable); }

Status ensureViewsTable(Database& db) {
  if (hasViewsTable(db)) return {};
  Column id;
  id.Name = "id";
  id.Type = "INT";
  id.PrimaryKey = true;
  id.AutoInc = true;
  Column name;
  name.Name = "name";
  name.Type = "TEXT";
  name.NotNull = true;
  // Copying name gives body the same TEXT NOT NULL settings.
  Column body = name;
  body.Name = "body";
  Column columns;
  columns.Name = "columns";
  columns.Type = "TEXT";
  return db.CreateTable(kViewsTable, {id, name, body, columns});
}

Result<std::vector<ViewDef>> listViews(Database& db) {
  std::vector<ViewDef> views;
  if (!hasViewsTable(db)) return views;
  Result<Database::SelectResult> read = db.SelectView(nullptr, kViewsTable, Row(), 0, 0);
  if (!read) return fail(wrap(fmt::format("reading {}", kViewsTable), read.error()));
  // Rows come in key-text order, where 10 sorts before 9: put them back in creation order.
  std::vector<std::pair<int64_t, ViewDef>> numbered;
  for (const Row& row : read->Rows) {
    const std::string* name = viewStoreText(row, "name");
    const std::string* body = viewStoreText(row, "body");
    if (name == nullptr || body == nullptr) continue;
    const Value* id = row.get("id");
    // A row without an id sorts as 0, ahead of the numbered ones.
    numbered.emplace_back(id != nullptr ? toInt64(*id) : 0,
                          ViewDef{*name, *body, viewStoreDecodeColumns(row.get("columns"))});
  }
  // The sort is stable, so rows with equal ids keep read order; ids read as 10, 9 come back as 9,
  // 10.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  views.reserve(numbered.size());
  for (auto& [id, view] : numbered) views.push_back(std::move(view));
  return views;
}

// The first match wins when names differ only in letter case.
const ViewDef* findView(const std::vector<ViewDef>& views, std::string_view name) {
  for (const ViewDef& v : views) {
    if (equalFoldAscii(v.name, name)) return &v;
  }
  return nullptr;
}

std::string encodeViewColumns(const std::vector<std::string>& columns) {
  std::string out;
  JsonWriter w(out);
  w.beginArray();
  for (const std::string& c : columns) w.string(c);
  w.endArray();
  return out;
}

Status insertViewRow(Database& db, const ViewDef& view) {
  KVX_TRY(db.Insert(kViewsTable, viewStoreRow(view)));
  return {};
}

Status replaceViewRow(Database& db, std::string_view storedName, const ViewDef& view) {
  // One update of the row in place: the old definition stays whole until the new one is stored.
  Row where;
  where.set("name", Value(storedName));
  // Every column is rewritten, name included, so the stored letter case becomes that of the new
  // definition.
  Row set = viewStoreRow(view);
  KVX_TRY(db.Update(kViewsTable, where, set));
  return {};
}

Status deleteViewRows(Database& db, std::string_view storedName) {
  Row where;
  where.set("name", Value(storedName));
  // Removes every row whose name matches the stored text exactly.
  KVX_TRY(db.Delete(kViewsTable, where));
  return {};
}

}  // namespace korvex
