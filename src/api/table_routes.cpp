// The table and schema endpoints of the explorer: tables with their columns and counts, table
// creation, column and index listings, index creation, column and name changes, dropping a table;
// and the registration of the row and page endpoints (table_row_routes.cpp, table_data_route.cpp).
// Every write holds the database's write gate.
#include <boost/json.hpp>

#include "api/data_api_support.h"
#include "api/routes.h"
#include "api/table_handlers.h"
#include "base/unicode_case.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "net/http/forms.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

void answerTableText(http::Response& w, std::string_view text) {
  // Replies with the text as a single JSON string.
  jsonResp(w, true, [text](JsonWriter& jw) { jw.string(text); }, "", "");
}

void writeTableMeta(JsonWriter& jw, const TableSchema& t, int64_t count) {
  jw.beginObject();
  jw.key("name");
  jw.string(t.Name);
  jw.key("count");
  // The same count is written under both "count" and "row_count".
  jw.int64(count);
  jw.key("row_count");
  jw.int64(count);
  jw.key("columns");
  jw.beginArray();
  for (const Column& c : t.Columns) {
    jw.beginObject();
    jw.key("name");
    jw.string(c.Name);
    jw.key("type");
    jw.string(c.Type);
    // Column flags are written only when true. A false flag is left out, not sent as false.
    if (c.PrimaryKey) {
      jw.key("primary_key");
      jw.boolean(true);
    }
    if (c.NotNull) {
      jw.key("not_null");
      jw.boolean(true);
    }
    if (c.AutoInc) {
      jw.key("auto_inc");
      jw.boolean(true);
    }
    jw.endObject();
  }
  jw.endArray();
  jw.endObject();
}

Result<TableSchema> readTableSchema(http::Request& r) {
  // A failure to read the body, parse the JSON or convert it returns the error. The POST handler
  // replaces any of these with "invalid JSON".
  KVX_ASSIGN(std::string body, r.readAll());
  KVX_ASSIGN(boost::json::value doc, parseJsonFoldedKeys(body));
  TableSchema schema;
  KVX_TRY(readJson(doc, schema));
  return schema;
}

void handleTables(Api& api, http::Request& r, http::Response& w) {
  RequestDatabase chosen = getDBForRequest(api, w, r);
  if (!chosen.db) {
    if (!chosen.answered) api.jsonErr(w, r, "база не открыта");
    return;
  }
  Database& db = *chosen.db;
  if (r.method == "POST") {
    // Creating a table needs the "ddl" role. Listing tables has no role check here.
    if (!api.access.passesRoleGate(w, r, "ddl")) return;
    Result<TableSchema> schema = readTableSchema(r);
    if (!schema) {
      api.jsonErr(w, r, "invalid JSON");
      return;
    }
    Status created = gatedWrite(db, [&] {
      return db.CreateTable(schema->Name, schema->Columns, schema->Checks, schema->ForeignKeys);
    });
    if (!created) {
      api.jsonErr(w, r, created.error().message());
      return;
    }
    // Runs only after a successful create, so the pool's count for this database is refreshed.
    api.services.pool.recount(chosen.name);
    jsonResp(
        w, true,
        [&](JsonWriter& jw) {
          jw.beginObject();
          jw.key("created");
          jw.string(schema->Name);
          jw.endObject();
        },
        "", "");
    return;
  }
  const std::vector<TableSchema> tables = db.ListTables();
  jsonResp(
      w, true,
      [&](JsonWriter& jw) {
        jw.beginArray();
        // Calls TableRowCount once for each table while the reply is being written.
        for (const TableSchema& t : tables) writeTableMeta(jw, t, db.TableRowCount(t.Name));
        jw.endArray();
      },
      "", "");
}

void handleTableCount(Api& api, http::Request& r, http::Response& w) {
  std::shared_ptr<Database> db = currentDBOrAnswer(api, w, r);
  if (!db) return;
  // The table comes from the "name" query parameter. The reply is the bare count.
  const int64_t count = db->TableRowCount(r.queryValue("name"));
  jsonResp(w, true, [count](JsonWriter& jw) { jw.int64(count); }, "", "");
}

void handleColumns(Api& api, http::Request& r, http::Response& w) {
  std::shared_ptr<Database> db = currentDBOrAnswer(api, w, r);
  if (!db) return;
  const std::vector<ColumnInfo> columns = db->GetColumns(r.queryValue("name"));
  jsonResp(
      w, true,
      [&](JsonWriter& jw) {
        // An empty column list, as for a missing table, is answered as null.
        if (columns.empty()) return jw.null();  // no such table
        jw.beginArray();
        for (const ColumnInfo& c : columns) writeJson(jw, c);
        jw.endArray();
      },
      "", "");
}

void handleIndexes(Api& api, http::Request& r, http::Response& w) {
  std::shared_ptr<Database> db = currentDBOrAnswer(api, w, r);
  if (!db) return;
  const std::vector<IndexMeta> indexes = db->ListIndexes(r.queryValue("table"));
  jsonResp(
      w, true,
      [&](JsonWriter& jw) {
        // Null covers both a table with no indexes and a table that does not exist.
        if (indexes.empty()) return jw.null();
        jw.beginArray();
        for (const IndexMeta& m : indexes) writeJson(jw, m);
        jw.endArray();
      },
      "", "");
}

void handleCreateIndex(Api& api, http::Request& r, http::Response& w) {
  // Refusing a GET is checked before the admin role. Either refusal answers the request.
  if (refuseChangeByGet(w, r) || !api.access.passesRoleGate(w, r, "admin")) return;
  std::shared_ptr<Database> db = currentDBOrAnswer(api, w, r);
  if (!db) return;
  FormValues form = parseFormValues(r);
  const std::string table = form.get("table");
  // Exactly one column is taken from the form, so this endpoint builds only single-column indexes.
  const std::vector<std::string> columns{form.get("column")};
  // Only the exact text "true" makes the index unique.
  const bool unique = form.get("unique") == "true";
  if (Status made = gatedWrite(*db, [&] { return db->CreateIndexCols(table, columns, unique); }); !made) {
    api.jsonErr(w, r, made.error().message());
    return;
  }
  answerTableText(w, "index created");
}

struct AlterRequest {
  std::string table, action, colName, colType, newName;
};

// From a JSON body when the Content-Type is exactly "application/json" (a body that does not
// decode leaves the fields empty), else from the form.
AlterRequest readAlterRequest(http::Request& r) {
  AlterRequest a;
  // The comparison is exact, so "application/json; charset=utf-8" takes the form path.
  if (r.header.get("Content-Type") != "application/json") {
    FormValues form = parseFormValues(r);
    return {form.get("table"), form.get("action"), form.get("col_name"), form.get("col_type"), form.get("new_name")};
  }
  Result<std::string> body = r.readAll();
  Result<boost::json::value> doc = body ? parseJsonFoldedKeys(*body) : fail(body.error());
  if (!doc || !doc->is_object()) return a;
  auto text = [&](std::string_view key) {
    const boost::json::value* v = doc->get_object().if_contains(key);
    // A member that is missing or not a string becomes an empty string.
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  return {text("table"), text("action"), text("col_name"), text("col_type"), text("new_name")};
}

// The change an alter request asks for and its confirmation, or the text refusing it.
struct AlterPlan {
  // Null when the request is refused. In that case refusal holds the text to send.
  std::function<Status(Database&)> change;
  std::string done;
  std::string refusal;
};

AlterPlan planAlter(const AlterRequest& a) {
  // Each action checks its own required fields before any change is built.
  if (a.table.empty()) return {nullptr, "", "table required"};
  if (a.action == "add_column") {
    if (a.colName.empty() || a.colType.empty()) return {nullptr, "", "col_name and col_type required"};
    Column column;
    // Only add_column changes case: "Price" with "decimal" becomes column "price" of type
    // "DECIMAL". The other actions pass names unchanged.
    column.Name = toLowerUnicode(a.colName);
    column.Type = toUpperUnicode(a.colType);
    // The lambdas capture the request by value, so the plan stands alone once reading is done.
    return {[a, column](Database& db) { return db.catalog().AddColumn(a.table, column); }, "column added", ""};
  }
  if (a.action == "drop_column") {
    if (a.colName.empty()) return {nullptr, "", "col_name required"};
    return {[a](Database& db) { return db.catalog().DropColumn(a.table, a.colName); }, "column dropped", ""};
  }
  if (a.action == "rename_table") {
    if (a.newName.empty()) return {nullptr, "", "new_name required"};
    return {[a](Database& db) { return db.catalog().RenameTable(a.table, a.newName); }, "table renamed", ""};
  }
  if (a.action == "rename_column") {
    if (a.colName.empty() || a.newName.empty()) return {nullptr, "", "col_name and new_name required"};
    return {[a](Database& db) { return db.catalog().RenameColumn(a.table, a.colName, a.newName); }, "column renamed", ""};
  }
  // Any other action, including an empty one, is refused with the list of valid actions.
  return {nullptr, "", "unknown action: add_column, drop_column, rename_table, rename_column"};
}

void handleAlterTable(Api& api, http::Request& r, http::Response& w) {
  if (refuseChangeByGet(w, r) || !api.access.passesRoleGate(w, r, "admin")) return;
  std::shared_ptr<Database> db = currentDBOrAnswer(api, w, r);
  if (!db) return;
  const AlterPlan plan = planAlter(readAlterRequest(r));
  if (!plan.change) {
    api.jsonErr(w, r, plan.refusal);
    return;
  }
  // The catalog change runs inside the database's write gate.
  if (Status changed = gatedWrite(*db, [&] { return plan.change(*db); }); !changed) {
    api.jsonErr(w, r, changed.error().message());
    return;
  }
  answerTableText(w, plan.done);
}

void handleDropTable(Api& api, http::Request& r, http::Response& w) {
  if (refuseChangeByGet(w, r) || !api.access.passesRoleGate(w, r, "admin")) return;
  std::shared_ptr<Database> db = currentDBOrAnswer(api, w, r);
  if (!db) return;
  FormValues form = parseFormValues(r);
  // The form's name is trimmed. A name taken from the JSON body below is not.
  std::string name(trimWhiteSpace(form.get("name")));
  if (name.empty()) {
    // When the form has no name, the body is tried as JSON with a "name" member.
    Result<std::string> body = r.readAll();
    Result<boost::json::value> doc = body ? parseJsonFoldedKeys(*body) : fail(body.error());
    if (doc && doc->is_object()) {
      if (const boost::json::value* v = doc->get_object().if_contains("name"); v && v->is_string()) {
        name = std::string(v->get_string());
      }
    }
  }
  if (name.empty()) {
    api.jsonErr(w, r, "name required");
    return;
  }
  if (Status dropped = gatedWrite(*db, [&] { return db->DropTable(name); }); !dropped) {
    api.jsonErr(w, r, dropped.error().message());
    return;
  }
  // The dropped name is echoed back in the reply text.
  answerTableText(w, "table dropped: " + name);
}

}  // namespace

void registerTableRoutes(Router& mux, Api& api) {
  // Every route here goes through the same chain: authentication, then remoteAware, then the bound
  // handler.
  auto route = [&](std::string path, Api::ApiHandler fn) {
    mux.handle(std::move(path), api.auth(api.remoteAware(api.bind(fn))));
  };
  // /api/tables is registered apart from the rest because it uses remoteAwareParam with the "db"
  // parameter.
  mux.handle("/api/tables", api.auth(api.remoteAwareParam("db", api.bind(handleTables))));
  route("/api/table/count", handleTableCount);
  route("/api/table", handleTableData);
  route("/api/columns", handleColumns);
  route("/api/row", handleRow);
  route("/api/save", handleSaveRow);
  route("/api/delete", handleDeleteRow);
  route("/api/indexes", handleIndexes);
  route("/api/createindex", handleCreateIndex);
  route("/api/alter", handleAlterTable);
  route("/api/droptable", handleDropTable);
}

}  // namespace korvex
