// The administrator's health tools of the current database: the read-only integrity check of
// its trees, and the repair that drops one table and recreates it empty with its schema and
// indexes. The repair runs as one engine transaction under the write gate: when any step fails
// (the drop refused, the recreate or an index rebuild failing) every page goes back and the table
// is exactly as it was, rows included.
#include "api/data_ops_routes.h"
#include "api/json_body.h"
#include "api/routes.h"
#include "auth/audit_events.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/integrity.h"
#include "net/http/replies.h"
#include "service/statements.h"

namespace korvex {

namespace {

constexpr std::string_view kNoDatabaseOpen = "база не открыта";

// The repair's plan: what the table is, remembered before it is dropped.
struct RepairPlan {
  std::string requested;  // the name as the request gave it, trimmed
  TableSchema schema;
  std::vector<IndexMeta> indexes;
};

// The stored schema of the table named `name` ignoring case, the first match winning.
std::optional<TableSchema> findTableFold(Database& db, std::string_view name) {
  const std::string wanted = toLowerUnicode(name);
  for (TableSchema& t : db.ListTables()) {
    if (toLowerUnicode(t.Name) == wanted) return std::move(t);
  }
  return std::nullopt;
}

// Drops and recreates the table, then rebuilds the indexes the recreate did not bring back
// itself (those on columns marked indexed and the one over a composite key). Returns the text
// of the first failure; the caller's transaction then takes everything back.
Status rebuildTable(Database& db, const RepairPlan& plan) {
  if (Status dropped = db.DropTable(plan.requested); !dropped) {
    return fail(Error("drop failed: " + dropped.error().message()));
  }
  // The hidden row id comes back by itself where the table needs one.
  std::vector<Column> columns;
  for (const Column& c : plan.schema.Columns) {
    if (c.Name != kHiddenRowIdColumn) columns.push_back(c);
  }
  if (Status created = db.CreateTable(plan.schema.Name, std::move(columns), plan.schema.Checks, plan.schema.ForeignKeys);
      !created) {
    return fail(Error("recreate failed: " + created.error().message()));
  }
  std::vector<IndexMeta> present = db.ListIndexes(plan.requested);
  for (const IndexMeta& index : plan.indexes) {
    std::vector<std::string> cols = index.Columns;
    if (cols.empty() && !index.Column.empty()) cols.push_back(index.Column);
    if (cols.empty()) continue;
    const std::string key = indexRegistryKey(index);
    const bool exists = std::any_of(present.begin(), present.end(),
                                    [&key](const IndexMeta& p) { return indexRegistryKey(p) == key; });
    if (exists) continue;
    if (Status made = db.CreateIndexCols(plan.requested, cols, index.Unique, index.Name); !made) {
      return fail(Error("index rebuild failed: " + index.Name + ": " + made.error().message()));
    }
  }
  return {};
}

}  // namespace

void registerIntegrityRoutes(Router& mux, Api& api) {
  mux.handle("/api/admin/integrity", api.auth(api.bind(handleIntegrityCheck)));
  mux.handle("/api/admin/repair-table", api.auth(api.bind(handleRepairTable)));
  mux.handle("/api/db/download", api.auth(api.remoteAwareParam("name", api.bind(handleDBDownload))));
}

void handleIntegrityCheck(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  RequestDatabase chosen = currentDBForRequest(api, w, r);
  if (!chosen.db) {
    if (!chosen.answered) api.jsonErr(w, r, kNoDatabaseOpen);
    return;
  }
  const std::vector<IntegrityIssue> issues = chosen.db->CheckIntegrity();
  jsonResp(
      w, true,
      [&issues](JsonWriter& jw) {
        jw.beginObject();
        jw.key("issues");
        jw.beginArray();
        for (const IntegrityIssue& issue : issues) issue.writeJson(jw);
        jw.endArray();
        jw.key("ok");
        jw.boolean(issues.empty());
        jw.endObject();
      },
      "", "");
}

void handleRepairTable(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  RequestDatabase chosen = currentDBForRequest(api, w, r);
  if (!chosen.db) {
    if (!chosen.answered) api.jsonErr(w, r, kNoDatabaseOpen);
    return;
  }
  Database& db = *chosen.db;

  Result<boost::json::object> body = readJsonObjectBody(r);
  Result<std::string> table = body ? textMember(*body, "table") : Result<std::string>(fail(body.error()));
  Result<std::string> confirm = body ? textMember(*body, "confirm") : Result<std::string>(fail(body.error()));
  for (const Result<std::string>* field : {&table, &confirm}) {
    if (!*field) {
      api.jsonErr(w, r, "bad json: " + field->error().message());
      return;
    }
  }

  RepairPlan plan;
  plan.requested = std::string(trimWhiteSpace(*table));
  if (plan.requested.empty()) {
    api.jsonErr(w, r, "table required");
    return;
  }
  // The typed confirmation must repeat the name exactly, case included.
  if (*confirm != plan.requested) {
    api.jsonErr(w, r, "confirmation text does not match table name");
    return;
  }
  std::optional<TableSchema> schema = findTableFold(db, plan.requested);
  if (!schema) {
    api.jsonErr(w, r, "no such table: " + plan.requested);
    return;
  }
  plan.schema = std::move(*schema);
  plan.indexes = db.ListIndexes(plan.requested);

  auto gate = db.txWrite().GateWrite(kQueryWriteGateWait);
  if (!gate) {
    api.jsonErr(w, r, gate.error().message());
    return;
  }
  Status repaired = db.RunAtomically([&] { return rebuildTable(db, plan); });
  gate->release();

  if (!repaired) {
    std::string text = repaired.error().message() + " (table left as it was)";
    auditRepair(api.access, r, plan.requested, false, text);
    api.jsonErr(w, r, text);
    return;
  }
  auditRepair(api.access, r, plan.requested, true, "");
  jsonResp(
      w, true,
      [&plan](JsonWriter& jw) {
        jw.beginObject();
        jw.key("index_warnings");
        jw.null();  // every index is rebuilt or the repair fails as a whole
        jw.key("table");
        jw.string(plan.requested);
        jw.endObject();
      },
      "", "");
}

}  // namespace korvex
