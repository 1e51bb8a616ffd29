#include "sql/stmt/update_atomic.h"

#include <cmath>

#include "engine/database.h"
#include "engine/row_codec.h"

namespace korvex {
namespace {

Row atomicKeyFilter(const RowWriteTarget& target, const Value& key) {
  Row where;
  where.append(target.keyColumn, key);
  return where;
}

// One engine operation for one row; its count must be 1, the row having just been read.
Result<int64_t> atomicWriteOne(Database& db, const RowWriteTarget& target, PlannedRowWrite& write) {
  const Row where = atomicKeyFilter(target, write.key);
  Result<int64_t> changed = target.kind == RowWriteKind::Update ? db.Update(target.table, where, write.set)
                                                                : db.Delete(target.table, where);
  if (!changed) return changed;
  if (*changed == 0) {
    return fail(errorf("{}: no row is stored under key {}", target.verb, keyText(&write.key)));
  }
  return changed;
}

Status atomicPutBack(Database& db, const RowWriteTarget& target, const PlannedRowWrite& write) {
  if (target.kind == RowWriteKind::Delete) {
    KVX_TRY(db.Insert(target.table, write.restore));
    return {};
  }
  Row restore = write.restore;
  KVX_TRY(db.Update(target.table, atomicKeyFilter(target, write.key), restore));
  return {};
}

Error atomicAlsoFailed(const Error& cause, std::string_view what, const Error& second) {
  return cause.wrappedAs(fmt::format("{} (and {} failed: {})", cause.message(), what, second.message()));
}

}  // namespace

Value rowAddressKey(const Value& readBack, std::string_view keyType) {
  if (readBack.kind() != ValueKind::Float64 || keyType == "FLOAT") return readBack;
  const double d = readBack.float64();
  // 2^63 itself is beyond int64; every whole float below it in magnitude converts exactly.
  if (d != std::trunc(d) || std::fabs(d) >= 9223372036854775808.0) return readBack;
  return Value(static_cast<int64_t>(d));
}

Result<int64_t> applyRowWrites(Database& db, const RowWriteTarget& target, std::vector<PlannedRowWrite>& writes) {
  if (writes.empty()) return 0;
  if (writes.size() == 1) return atomicWriteOne(db, target, writes.front());

  const bool ownTx = !db.InTx();
  if (ownTx) KVX_TRY(db.BeginTx());
  int64_t changed = 0;
  size_t written = 0;
  std::optional<Error> failure;
  for (; written < writes.size(); ++written) {
    Result<int64_t> n = atomicWriteOne(db, target, writes[written]);
    if (!n) {
      failure = n.error();
      break;
    }
    changed += *n;
  }
  if (!failure) {
    if (ownTx) {
      // A commit that fails leaves everything as it was before the statement.
      if (Status committed = db.CommitTx(); !committed) return fail(wrap("commit", committed.error()));
    }
    return changed;
  }
  if (ownTx) {
    if (Status rolledBack = db.RollbackTx(); !rolledBack) {
      return fail(atomicAlsoFailed(*failure, "rolling the statement back", rolledBack.error()));
    }
    return fail(*failure);
  }
  // The row that failed was left unchanged by its engine operation; the ones before it go back.
  for (size_t i = written; i-- > 0;) {
    if (Status back = atomicPutBack(db, target, writes[i]); !back) {
      return fail(atomicAlsoFailed(*failure, "putting back the rows written before it", back.error()));
    }
  }
  return fail(*failure);
}

}  // namespace korvex
