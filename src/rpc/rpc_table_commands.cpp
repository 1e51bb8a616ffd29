// Rows and tables of the current database through the engine's own operations: equality filters
// ("where") and new values ("set", "data") come as JSON objects. Writes hold the database's write
// gate, so that none lands inside another client's open SQL transaction.
#include <algorithm>
#include <memory>

#include "engine/database.h"
#include "rpc/rpc_handlers.h"
#include "service/services.h"
#include "service/statements.h"

namespace korvex {
namespace {

// Turns any error into a failure reply that carries only its message.
RpcReply rpcFailed(const Error& e) { return RpcReply::failure(e.message()); }

// This is the reply data for update and delete; for example, three changed rows give
// {"affected":3}.
RpcReply rpcAffected(int64_t n) {
  return RpcReply::ok([n](JsonWriter& w) {
    w.beginObject();
    w.key("affected");
    w.int64(n);
    w.endObject();
  });
}

// Runs one engine write holding the write gate, waiting for it as long as statements do.
template <class Write>
auto rpcGatedWrite(Database& db, Write write) -> decltype(write()) {
  // KVX_ASSIGN returns early when the gate is not obtained within kQueryWriteGateWait, so `write`
  // never runs, and the write's result type must accept that error.
  KVX_ASSIGN(WriteGate gate, db.txWrite().GateWrite(kQueryWriteGateWait));
  auto out = write();
  // The gate is released as soon as the write returns, before the caller builds its reply.
  gate.release();
  return out;
}

}  // namespace

RpcReply rpcSelect(RpcCall& call, const RpcParams& params) {
  // The read role is required here; rpcCurrentDB also applies the database gate.
  Result<DatabaseHandle> current = rpcCurrentDB(call, "select", RpcRole::Read);
  if (!current) return rpcFailed(current.error());
  // A "where" that is absent or not an object becomes an empty filter row; a member holding an
  // array or an object fails the request.
  Result<Row> where = rpcRowParam(params, "where");
  if (!where) return rpcFailed(where.error());
  Result<Database::SelectResult> selected =
      current->db->SelectView(nullptr, rpcTextParam(params, "table"), *where, rpcIntParam(params, "limit"),
                              rpcIntParam(params, "offset"));
  if (!selected) return rpcFailed(selected.error());
  // The counter is raised only after a successful select.
  call.services.metrics.Selects.fetch_add(1);
  // The result is moved into a shared_ptr, so copies of the encoder lambda share the rows instead
  // of copying them, and the rows live until the reply is written.
  auto result = std::make_shared<Database::SelectResult>(std::move(*selected));
  return RpcReply::ok([result](JsonWriter& w) {
    w.beginObject();
    w.key("rows");
    // When Absent is set, "rows" is written as null instead of an array, and "total" is still
    // written.
    if (result->Absent) {
      w.null();
    } else {
      w.beginArray();
      for (const Row& row : result->Rows) writeRowObject(w, row);
      w.endArray();
    }
    w.key("total");
    w.int64(result->Total);
    w.endObject();
  });
}

RpcReply rpcInsert(RpcCall& call, const RpcParams& params) {
  Result<DatabaseHandle> current = rpcCurrentDB(call, "insert", RpcRole::Write);
  if (!current) return rpcFailed(current.error());
  Result<Row> data = rpcRowParam(params, "data");
  if (!data) return rpcFailed(data.error());
  Database& db = *current->db;
  const std::string table = rpcTextParam(params, "table");
  // The lambda captures by reference, which holds because rpcGatedWrite calls it before returning;
  // the data row is moved into Insert and not read again.
  Result<Row> stored = rpcGatedWrite(db, [&]() { return db.Insert(table, std::move(*data)); });
  if (!stored) return rpcFailed(stored.error());
  call.services.metrics.Inserts.fetch_add(1);
  auto row = std::make_shared<Row>(std::move(*stored));
  // The reply carries the row as Insert returned it, which can differ from the data the client
  // sent.
  return RpcReply::ok([row](JsonWriter& w) { writeRowObject(w, *row); });
}

RpcReply rpcUpdate(RpcCall& call, const RpcParams& params) {
  Result<DatabaseHandle> current = rpcCurrentDB(call, "update", RpcRole::Write);
  if (!current) return rpcFailed(current.error());
  Result<Row> where = rpcRowParam(params, "where");
  if (!where) return rpcFailed(where.error());
  Result<Row> set = rpcRowParam(params, "set");
  if (!set) return rpcFailed(set.error());
  Database& db = *current->db;
  const std::string table = rpcTextParam(params, "table");
  // Update receives the filter and the new values as they were parsed; either row is empty when
  // the client left that parameter out.
  Result<int64_t> changed = rpcGatedWrite(db, [&]() { return db.Update(table, *where, *set); });
  if (!changed) return rpcFailed(changed.error());
  call.services.metrics.Updates.fetch_add(1);
  // The count that Update returns becomes the "affected" number of the reply.
  return rpcAffected(*changed);
}

RpcReply rpcDelete(RpcCall& call, const RpcParams& params) {
  Result<DatabaseHandle> current = rpcCurrentDB(call, "delete", RpcRole::Write);
  if (!current) return rpcFailed(current.error());
  Result<Row> where = rpcRowParam(params, "where");
  if (!where) return rpcFailed(where.error());
  Database& db = *current->db;
  const std::string table = rpcTextParam(params, "table");
  Result<int64_t> removed = rpcGatedWrite(db, [&]() { return db.Delete(table, *where); });
  if (!removed) return rpcFailed(removed.error());
  call.services.metrics.Deletes.fetch_add(1);
  return rpcAffected(*removed);
}

RpcReply rpcTables(RpcCall& call, const RpcParams&) {
  Result<DatabaseHandle> current = rpcCurrentDB(call, "tables", RpcRole::Read);
  if (!current) return rpcFailed(current.error());
  // Tables are sorted by name so the listing comes out in the same order whatever order ListTables
  // returns.
  auto schemas = std::make_shared<std::vector<TableSchema>>(current->db->ListTables());
  std::sort(schemas->begin(), schemas->end(),
            [](const TableSchema& a, const TableSchema& b) { return a.Name < b.Name; });
  return RpcReply::ok([schemas](JsonWriter& w) {
    w.beginArray();
    for (const TableSchema& s : *schemas) writeJson(w, s);
    w.endArray();
  });
}

RpcReply rpcColumns(RpcCall& call, const RpcParams& params) {
  Result<DatabaseHandle> current = rpcCurrentDB(call, "columns", RpcRole::Read);
  if (!current) return rpcFailed(current.error());
  auto columns = std::make_shared<std::vector<ColumnInfo>>(current->db->GetColumns(rpcTextParam(params, "table")));
  // An unknown table has no column list at all.
  return RpcReply::ok([columns](JsonWriter& w) {
    if (columns->empty()) {
      w.null();
      return;
    }
    w.beginArray();
    for (const ColumnInfo& c : *columns) writeJson(w, c);
    w.endArray();
  });
}

RpcReply rpcDropTable(RpcCall& call, const RpcParams& params) {
  // Dropping a table needs the Ddl role, while insert, update and delete need only Write.
  Result<DatabaseHandle> current = rpcCurrentDB(call, "drop_table", RpcRole::Ddl);
  if (!current) return rpcFailed(current.error());
  Database& db = *current->db;
  const std::string table = rpcTextParam(params, "table");
  // A drop holds the same write gate as row writes, so it cannot land inside another client's open
  // transaction.
  Status dropped = rpcGatedWrite(db, [&]() { return db.DropTable(table); });
  if (!dropped) return rpcFailed(dropped.error());
  // On success the "data" value is the JSON string "dropped".
  return RpcReply::text("dropped");
}

}  // namespace korvex
