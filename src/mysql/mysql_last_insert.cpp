/*
 * Keeps a process-wide map from database path to the last recorded insert id, guarded by one
 * mutex, and picks the column of a written row that supplies that id. mysqlRecordLastInsertID
 * writes the connection's session state when one is given and then the map; mysqlLastInsertID
 * reads only the map and answers 0 for a path never recorded. mysqlInsertIDOf turns the chosen
 * column's value into a 64-bit integer only when it is whole and fits.
 */
#include "mysql/mysql_last_insert.h"

#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "engine/database.h"
#include "engine/schema.h"

namespace korvex {
namespace {

struct LastInsertStore {
  std::mutex mu;
  std::map<std::string, int64_t, std::less<>> byPath;
};

// A function-local static is built on first use, with initialisation made thread-safe by the
// language, and lives until the process exits.
LastInsertStore& lastInsertStore() {
  static LastInsertStore store;
  return store;
}

std::optional<int64_t> wholeNumber(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return v.int64();
    case ValueKind::Uint64:
      // A uint64 above INT64_MAX has no int64 form, so it gives no id.
      if (v.uint64() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.uint64());
      return std::nullopt;
    case ValueKind::Float64: {
      // Numbers read back from storage are floats.
      const double d = v.float64();
      // The bound is 2^63, so an integral double below it in magnitude converts exactly: 42.0
      // gives 42, while 42.5 gives none.
      if (d == std::trunc(d) && std::fabs(d) < 9223372036854775808.0) return static_cast<int64_t>(d);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

int64_t mysqlLastInsertID(const Database& db) {
  LastInsertStore& store = lastInsertStore();
  std::lock_guard lock(store.mu);
  auto it = store.byPath.find(db.Path());
  return it == store.byPath.end() ? 0 : it->second;
}

void mysqlRecordLastInsertID(const Database& db, MySQLSessionState* state, int64_t value) {
  if (state != nullptr) state->lastInsertID = value;
  LastInsertStore& store = lastInsertStore();
  std::lock_guard lock(store.mu);
  store.byPath[db.Path()] = value;
}

std::optional<int64_t> mysqlInsertIDOf(const std::vector<ColumnInfo>& columns, const Row& row) {
  const ColumnInfo* chosen = nullptr;
  for (const ColumnInfo& c : columns) {
    if (c.AutoInc) {
      chosen = &c;
      break;
    }
  }
  // Each fallback loop assigns only while chosen is still null, so an earlier choice stands; this
  // pass takes the first visible column with PK exactly 1.
  for (const ColumnInfo& c : columns) {
    if (chosen == nullptr && c.PK == 1 && !IsHiddenColumn(c.Name)) chosen = &c;
  }
  for (const ColumnInfo& c : columns) {
    if (chosen == nullptr && !IsHiddenColumn(c.Name)) chosen = &c;
  }
  if (chosen == nullptr) return std::nullopt;
  const Value* v = row.get(chosen->Name);
  // A row that lacks the chosen column gives no id.
  if (v == nullptr) return std::nullopt;
  return wholeNumber(*v);
}

}  // namespace korvex
