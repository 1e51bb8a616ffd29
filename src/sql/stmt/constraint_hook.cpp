// The constraint hook: CHECK and FOREIGN KEY enforcement for every row the engine writes.
#include "sql/stmt/constraint_hook.h"

#include <cmath>

#include <fmt/ranges.h>

#include "base/text/ascii.h"
#include "base/unicode_case.h"
#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/table.h"
#include "sql/stmt/constraint_check.h"

namespace korvex {

namespace {

// A key value as the row and index keys were made from it when it was written. Stored numbers
// read back as floats, so an integer written as 1000000 comes back as 1e+06, whose text (and so
// whose key) differs: a whole float is looked up as the integer it stands for.
Value chKeyValue(const Value& v) {
  if (v.kind() != ValueKind::Float64) return v;
  double d = v.float64();
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (!std::isfinite(d) || d != std::trunc(d) || d < -kTwoTo63 || d >= kTwoTo63) return v;
  return Value(static_cast<int64_t>(d));
}

// The values to look up in `columns` of `table`, converted as the engine converted them when it
// stored them under that table's key or index (a FLOAT key holds 1e+06 where an INT child holds
// 1000000).
Result<std::vector<Value>> chProbeValues(Database& db, const std::string& table, const std::vector<std::string>& columns,
                                         const std::vector<Value>& values, const std::string& callerTable) {
  std::vector<Column> defs;
  {
    KVX_ASSIGN(Constraints::ConstraintLock held, db.constraints().lockTableForConstraint(table, callerTable));
    for (const std::string& name : columns) {
      const Column* column = findColumnByName(held.table->Schema, name);
      defs.push_back(column != nullptr ? *column : Column{});
    }
  }
  std::vector<Value> out;
  for (size_t i = 0; i < values.size(); ++i) {
    Result<Value> converted = i < defs.size() && !defs[i].Name.empty() ? coerceValueToColumn(values[i], defs[i])
                                                                        : Result<Value>(values[i]);
    out.push_back(converted ? std::move(*converted) : values[i]);
  }
  return out;
}

// The values of the columns in the row; none when any of them is missing or NULL, which leaves
// the key unchecked.
std::optional<std::vector<Value>> chKeyValues(const Row& row, const std::vector<std::string>& columns) {
  std::vector<Value> values;
  values.reserve(columns.size());
  for (const std::string& column : columns) {
    const Value* v = row.get(column);
    if (v == nullptr || v->isNull()) return std::nullopt;
    values.push_back(chKeyValue(*v));
  }
  return values;
}

Status chChecks(const TableSchema& schema, const Row& row) {
  if (schema.Checks.empty()) return {};
  std::vector<std::string> columns;
  columns.reserve(schema.Columns.size());
  for (const Column& column : schema.Columns) columns.push_back(column.Name);
  for (const CheckDef& check : schema.Checks) {
    Result<std::shared_ptr<const CheckPredicate>> pred = compiledCheckPred(check.Expr, columns);
    if (!pred) return fail(errorf("CHECK {}: {}", check.Expr, pred.error().message()));
    if (!(*pred)->accepts(row)) {
      return fail(errorf("CHECK constraint failed on {}: {}", schema.Name, check.Name.empty() ? check.Expr : check.Name));
    }
  }
  return {};
}

// The table's own foreign keys: the new row must point at an existing parent row.
Status chChildSide(Database& db, ConstraintOp op, const TableSchema& schema, const Row* oldRow, const Row& newRow) {
  for (const FKDef& fk : schema.ForeignKeys) {
    std::vector<std::string> children = fk.ChildColumns();
    std::optional<std::vector<Value>> values = chKeyValues(newRow, children);
    if (!values) continue;
    if (op == ConstraintOp::Update && oldRow != nullptr && fkValuesUnchanged(*oldRow, newRow, children)) continue;
    KVX_ASSIGN(bool found, fkParentExists(db, *values, schema.Name, fk));
    if (!found) {
      return fail(errorf("FOREIGN KEY constraint failed on {}: {} has no matching {}({})", schema.Name,
                         fkKeyDesc(children, *values), fk.RefTable, fmt::join(fk.ParentColumns(), ", ")));
    }
  }
  return {};
}

// Whether `table` holds a row with these values in `columns`, through its key or an index.
Result<bool> chChildRowExists(Database& db, const std::string& table, const std::vector<std::string>& columns,
                              const std::vector<Value>& keyValues, const std::string& callerTable) {
  Constraints& constraints = db.constraints();
  KVX_ASSIGN(std::vector<Value> values, chProbeValues(db, table, columns, keyValues, callerTable));
  if (columns.size() == 1) {
    if (equalFoldAscii(columns[0], constraints.ConstraintPKColumn(table))) {
      return constraints.ConstraintExistsPK(table, values[0], callerTable);
    }
    return constraints.ConstraintExistsIndexed(table, columns[0], values[0], callerTable);
  }
  return constraints.ConstraintExistsIndexedMulti(table, columns, values, callerTable);
}

// The foreign keys of other tables (and of this one) that point here: the old row must not be
// pointed at when it goes or its referenced values change.
Status chParentSide(Database& db, ConstraintOp op, const std::string& table, const Row& oldRow, const Row* newRow) {
  if (!db.catalog().isReferencedParent(toLowerUnicode(table))) return {};
  for (const TableSchema& child : db.ListTables()) {
    for (const FKDef& fk : child.ForeignKeys) {
      if (toLowerUnicode(fk.RefTable) != toLowerUnicode(table)) continue;
      std::vector<std::string> parents = fk.ParentColumns();
      std::optional<std::vector<Value>> values = chKeyValues(oldRow, parents);
      if (!values) continue;
      if (op == ConstraintOp::Update && newRow != nullptr && fkValuesUnchanged(oldRow, *newRow, parents)) continue;
      std::vector<std::string> children = fk.ChildColumns();
      Result<bool> referenced = chChildRowExists(db, child.Name, children, *values, table);
      if (!referenced) {
        return fail(errorf("FK {}({}) -> {}({}): {}", child.Name, fmt::join(children, ", "), table,
                           fmt::join(parents, ", "), referenced.error().message()));
      }
      if (*referenced) {
        return fail(errorf("FOREIGN KEY constraint failed: rows in {} still reference {}({})={} (ON DELETE RESTRICT)",
                           child.Name, table, fmt::join(parents, ", "), fkKeyDesc(parents, *values)));
      }
    }
  }
  return {};
}

}  // namespace

Status constraintHook(Database& db, ConstraintOp op, const std::string& table, const Row* oldRow, const Row* newRow) {
  std::shared_ptr<Table> written = db.getTable(table);
  if (!written) return {};
  // The engine calls the hook holding this table's write lock, which every schema change takes
  // too: the schema stays as it is while the hook reads it.
  const TableSchema& schema = written->Schema;
  if (op != ConstraintOp::Delete && newRow != nullptr) {
    KVX_TRY(chChecks(schema, *newRow));
    KVX_TRY(chChildSide(db, op, schema, oldRow, *newRow));
  }
  if (op != ConstraintOp::Insert && oldRow != nullptr) {
    KVX_TRY(chParentSide(db, op, schema.Name, *oldRow, newRow));
  }
  return {};
}

Result<bool> fkParentExists(Database& db, const std::vector<Value>& keyValues, const std::string& childTable,
                            const FKDef& fk) {
  Constraints& constraints = db.constraints();
  std::vector<std::string> parents = fk.ParentColumns();
  KVX_ASSIGN(std::vector<Value> values, chProbeValues(db, fk.RefTable, parents, keyValues, childTable));
  if (parents.size() == 1) {
    if (equalFoldAscii(parents[0], constraints.ConstraintPKColumn(fk.RefTable))) {
      return constraints.ConstraintExistsPK(fk.RefTable, values[0], childTable);
    }
    return constraints.ConstraintExistsIndexed(fk.RefTable, parents[0], values[0], childTable);
  }
  return constraints.ConstraintExistsIndexedMulti(fk.RefTable, parents, values, childTable);
}

bool fkValuesUnchanged(const Row& oldRow, const Row& newRow, const std::vector<std::string>& columns) {
  for (const std::string& column : columns) {
    const Value* before = oldRow.get(column);
    const Value* after = newRow.get(column);
    bool beforeNull = before == nullptr || before->isNull();
    bool afterNull = after == nullptr || after->isNull();
    if (beforeNull != afterNull) return false;
    if (!beforeNull && defaultText(chKeyValue(*before)) != defaultText(chKeyValue(*after))) return false;
  }
  return true;
}

std::string fkKeyDesc(const std::vector<std::string>& columns, const std::vector<Value>& values) {
  std::string out;
  for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += columns[i] + "=" + defaultText(values[i]);
  }
  return out;
}

}  // namespace korvex
