#include "sql/stmt/delete.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "sql/query/select_pipeline.h"
#include "sql/stmt/insert.h"
#include "sql/stmt/returning_result.h"
#include "sql/stmt/update_atomic.h"
#include "sql/stmt/update_clauses.h"
#include "sql/stmt/update_where.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

struct DeleteText {
  std::string table;
  WriteClauses clauses;
};

Result<DeleteText> deleteReadText(std::string_view stmt) {
  std::string_view text = trimWhiteSpace(stmt);
  const ptrdiff_t from = findTopLevelKeyword(text, "FROM");
  if (from < 0) return fail(Error("DELETE: missing FROM"));
  // Nothing may stand between DELETE and FROM: MySQL's DELETE t1 FROM t1 JOIN … is not this
  // statement, and reading it as one would delete from the wrong rows.
  std::string_view lead = trimWhiteSpace(text.substr(0, static_cast<size_t>(from)));
  if (!equalFoldAscii(lead, "DELETE")) {
    std::vector<std::string_view> words = splitBlankWords(lead);
    return fail(errorf("DELETE: syntax error at or near \"{}\"", words.size() > 1 ? words[1] : lead));
  }
  DeleteText out;
  KVX_ASSIGN(out.clauses, splitWriteClauses(text.substr(static_cast<size_t>(from) + 4), "DELETE"));
  std::string_view name = out.clauses.head;
  if (!out.clauses.where) {
    std::vector<std::string_view> words = splitBlankWords(name);
    if (words.empty()) return fail(Error("DELETE: missing table name"));
    // The table and an alias (t x, t AS x); more than that is a statement of another shape.
    const bool aliased = words.size() == 2 || (words.size() == 3 && equalFoldAscii(words[1], "AS"));
    if (words.size() > 1 && !aliased) return fail(errorf("DELETE: syntax error at or near \"{}\"", words[1]));
    name = words[0];
  }
  out.table = std::string(bareTableName(name));
  if (out.table.empty()) return fail(Error("DELETE: missing table name"));
  return out;
}

}  // namespace

Result<StatementResult> execDelete(Database& db, std::string_view stmt) {
  KVX_ASSIGN(DeleteText text, deleteReadText(stmt));
  const WriteClauses& clauses = text.clauses;
  ReadView ownView;
  ownView.OwnTx = true;

  KVX_ASSIGN(selectpipe::TableInfo table, selectpipe::describeTable(db, text.table, &ownView));
  KVX_ASSIGN(WriteFilter filter, prepareWriteFilter(db, table, clauses.where, &ownView,
                                                    clauses.returning ? "DELETE RETURNING" : "DELETE"));

  // Rows that lookups would not find are found by the engine's own scan, which removes them in
  // the same operation.
  if (!clauses.returning && clauses.orderBy.empty() && !clauses.limit && !writeFilterUsesLookup(db, table, filter)) {
    KVX_ASSIGN(int64_t removed, db.DeleteWhere(table.name, [&filter](const Row& row) { return filter.accepts(row); }));
    return StatementResult::exec(removed);
  }

  KVX_ASSIGN(std::vector<Row> rows, readRowsToWrite(db, table, filter, clauses.orderBy, clauses.limit, &ownView));
  const ColumnInfo* keyInfo = table.find(table.keyColumn);
  RowWriteTarget target{table.name, table.keyColumn, keyInfo != nullptr ? keyInfo->Type : std::string(),
                        RowWriteKind::Delete, "DELETE"};
  std::vector<PlannedRowWrite> writes;
  writes.reserve(rows.size());
  for (const Row& row : rows) {
    const Value* key = row.get(table.keyColumn);
    if (key == nullptr || key->isNull()) return fail(errorf("DELETE: row missing key column {}", table.keyColumn));
    writes.push_back(PlannedRowWrite{rowAddressKey(*key, target.keyType), Row(), row});
  }
  KVX_ASSIGN(int64_t removed, applyRowWrites(db, target, writes));
  if (!clauses.returning) return StatementResult::exec(removed);
  return buildReturningResult(table, std::move(rows), *clauses.returning);
}

}  // namespace korvex
