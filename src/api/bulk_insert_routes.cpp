// POST /api/insert/bulk: many rows into one table of the current database, straight to the
// engine's insert operations. All or nothing (one engine transaction) or row by row with a
// report of the failures. A requested log sync mode applies to this request's own commits only
// (ThreadSyncMode): a loader that turns syncing off never takes it away from other clients, and
// nothing is left to put back when it ends.
#include <array>

#include "api/data_ops_routes.h"
#include "api/json_body.h"
#include "api/routes.h"
#include "base/json_read.h"
#include "net/http/replies.h"
#include "service/statements.h"

namespace korvex {

namespace {

// Messages a row-by-row reply carries at most.
constexpr size_t kBulkMaxErrors = 20;

struct BulkInsertRequest {
  std::string table;
  std::vector<Row> rows;
  std::string syncMode;
  bool atomic = false;
};

struct BulkInsertReply {
  bool ok = false;
  int64_t inserted = 0;
  int64_t failed = 0;
  std::vector<std::string> errors;
  bool atomic = false;

  void writeJson(JsonWriter& w) const {
    w.beginObject();
    w.key("ok");
    w.boolean(ok);
    w.key("inserted");
    w.int64(inserted);
    w.key("failed");
    w.int64(failed);
    if (!errors.empty()) {
      w.key("errors");
      w.beginArray();
      for (const std::string& e : errors) w.string(e);
      w.endArray();
    }
    if (atomic) {
      w.key("atomic");
      w.boolean(true);
    }
    w.endObject();
  }
};

Result<Row> bulkRowFromJson(const boost::json::value& v) {
  Row row;
  if (v.is_null()) return row;
  if (!v.is_object()) return fail(errorf("json: cannot unmarshal {} into field rows of type object", jsonKindName(v)));
  for (const auto& member : v.get_object()) {
    row.set(std::string_view(member.key().data(), member.key().size()), jsonToValue(member.value()));
  }
  return row;
}

Result<BulkInsertRequest> readBulkInsertRequest(http::Request& r) {
  KVX_ASSIGN(boost::json::object body, readJsonObjectBody(r));
  BulkInsertRequest req;
  KVX_ASSIGN(req.table, textMember(body, "table"));
  KVX_ASSIGN(req.syncMode, textMember(body, "sync_mode"));
  KVX_ASSIGN(req.atomic, boolMember(body, "atomic"));
  if (const boost::json::value* rows = findMemberFold(body, "rows"); rows != nullptr && !rows->is_null()) {
    if (!rows->is_array()) {
      return fail(errorf("json: cannot unmarshal {} into field rows of type array", jsonKindName(*rows)));
    }
    req.rows.reserve(rows->get_array().size());
    for (const boost::json::value& element : rows->get_array()) {
      KVX_ASSIGN(Row row, bulkRowFromJson(element));
      req.rows.push_back(std::move(row));
    }
  }
  return req;
}

// One engine transaction for every row, inside the write gate.
BulkInsertReply insertAtomically(Database& db, const BulkInsertRequest& req) {
  BulkInsertReply reply;
  reply.atomic = true;
  auto gate = db.txWrite().GateWrite(kQueryWriteGateWait);
  Result<std::vector<Row>> stored = gate ? db.InsertBatch(req.table, req.rows) : fail(gate.error());
  if (!stored) {
    reply.failed = static_cast<int64_t>(req.rows.size());
    reply.errors.push_back(stored.error().message());
    return reply;
  }
  reply.ok = true;
  reply.inserted = static_cast<int64_t>(req.rows.size());
  return reply;
}

// Each row in its own engine transaction and its own hold of the write gate; the loop never stops
// early.
BulkInsertReply insertRowByRow(Database& db, const BulkInsertRequest& req) {
  BulkInsertReply reply;
  reply.ok = true;
  for (size_t i = 0; i < req.rows.size(); ++i) {
    auto gate = db.txWrite().GateWrite(kQueryWriteGateWait);
    Result<Row> stored = gate ? db.Insert(req.table, req.rows[i]) : fail(gate.error());
    if (gate) gate->release();
    if (stored) {
      ++reply.inserted;
      continue;
    }
    ++reply.failed;
    if (reply.errors.size() < kBulkMaxErrors) {
      reply.errors.push_back(fmt::format("row {}: {}", i + 1, stored.error().message()));
    }
  }
  return reply;
}

}  // namespace

std::optional<SyncMode> parseBulkSyncMode(std::string_view text) {
  struct Spelling {
    std::array<std::string_view, 3> forms;
    SyncMode mode;
  };
  static constexpr Spelling kSpellings[] = {
      {{"FULL", "Full", "full"}, kSyncFull},
      {{"NORMAL", "Normal", "normal"}, kSyncNormal},
      {{"OFF", "Off", "off"}, kSyncOff},
  };
  for (const Spelling& s : kSpellings) {
    for (std::string_view form : s.forms) {
      if (text == form) return s.mode;
    }
  }
  return std::nullopt;
}

void registerBulkInsertRoutes(Router& mux, Api& api) {
  mux.handle("/api/insert/bulk", api.auth(api.remoteAware(api.bind(handleBulkInsert))));
}

void handleBulkInsert(Api& api, http::Request& r, http::Response& w) {
  if (r.method != "POST") {
    writeErr(w, 405, "POST only");
    return;
  }
  if (!api.access.passesRoleGate(w, r, "write")) return;
  RequestDatabase chosen = currentDBForRequest(api, w, r);
  if (!chosen.db) {
    if (!chosen.answered) writeErr(w, 400, "no database is open");
    return;
  }
  Result<BulkInsertRequest> req = readBulkInsertRequest(r);
  if (!req) {
    writeErr(w, 400, "bad json or body too large: " + req.error().message());
    return;
  }
  if (req->table.empty()) {
    writeErr(w, 400, "table is required");
    return;
  }
  if (req->rows.empty()) {
    writeJSON(w, [](JsonWriter& jw) { BulkInsertReply{.ok = true}.writeJson(jw); });
    return;
  }

  std::optional<ThreadSyncMode> syncScope;
  if (!req->syncMode.empty()) {
    std::optional<SyncMode> mode = parseBulkSyncMode(req->syncMode);
    if (!mode) {
      writeErr(w, 400, "sync_mode must be full|normal|off");
      return;
    }
    syncScope.emplace(chosen.db->wal(), *mode);
  }

  BulkInsertReply reply = req->atomic ? insertAtomically(*chosen.db, *req) : insertRowByRow(*chosen.db, *req);
  writeJSON(w, [&reply](JsonWriter& jw) { reply.writeJson(jw); });
}

}  // namespace korvex
