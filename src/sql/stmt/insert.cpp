// INSERT: head reading, column-less expansion, the complete parser and the cached executor.
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "sql/stmt/insert.h"

#include <set>

#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/stmt/insert_cache.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

// Where the head's parts lie in the statement; shared by the quick head reading and the complete
// parser so that both read a head identically.
struct InsertHeadText {
  std::string_view rest;  // the trimmed text after INTO
  size_t open = 0;        // the first '(' in rest
  size_t close = 0;       // its matching ')'
};

enum class InsertHeadFault { None, NoInto, NoOpen, NoClose };

InsertHeadFault insertLocateHead(std::string_view stmt, InsertHeadText& head) {
  ptrdiff_t into = findKeywordLiteral(stmt, "INTO");
  if (into < 0) return InsertHeadFault::NoInto;
  head.rest = trimWhiteSpace(stmt.substr(static_cast<size_t>(into) + 4));
  // A plain byte search: a quote in the table name does not hide the list.
  head.open = head.rest.find('(');
  if (head.open == std::string_view::npos) return InsertHeadFault::NoOpen;
  ptrdiff_t close = findMatchingParenLiteral(head.rest, static_cast<ptrdiff_t>(head.open));
  if (close < 0) return InsertHeadFault::NoClose;
  head.close = static_cast<size_t>(close);
  return InsertHeadFault::None;
}

InsertPrefix insertHeadPrefix(const InsertHeadText& head) {
  InsertPrefix prefix;
  std::string_view table = stripQuotes(trimWhiteSpace(head.rest.substr(0, head.open)));
  if (size_t dot = table.rfind('.'); dot != std::string_view::npos) table = table.substr(dot + 1);
  prefix.table = std::string(table);
  for (std::string_view col : splitTrimLiteral(head.rest.substr(head.open + 1, head.close - head.open - 1), ",")) {
    prefix.cols.emplace_back(stripQuotes(col));
  }
  return prefix;
}

Result<Row> insertBuildRow(const std::vector<std::string>& cols, const InsertTuple& tuple) {
  Row row;
  row.reserve(cols.size());
  for (size_t i = 0; i < cols.size(); ++i) {
    KVX_ASSIGN(Value value, parseInsertLiteral(tuple[i]));
    row.set(cols[i], std::move(value));
  }
  return row;
}

// The rows of all tuples, or the first value that cannot be read ("row %d: ...").
Result<std::vector<Row>> insertBuildRows(const std::vector<std::string>& cols, const std::vector<InsertTuple>& tuples) {
  std::vector<Row> rows;
  rows.reserve(tuples.size());
  for (size_t i = 0; i < tuples.size(); ++i) {
    Result<Row> row = insertBuildRow(cols, tuples[i]);
    if (!row) return fail(errorf("row {}: {}", i + 1, row.error().message()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

Error insertCountMismatch(size_t cols, size_t values) {
  return errorf("column/value count mismatch: {} cols, {} values", cols, values);
}

Error insertRowError(size_t n, const Error& err) {
  return err.wrappedAs(fmt::format("row {}: {}", n, err.message()));
}

// A column name as the head reader will read it back: names made of word bytes (or non-ASCII
// letters) as they are, any other name in quotes that stripQuotes removes again, so that a name
// holding a comma, a parenthesis or a blank is not taken apart when the list is split.
std::string insertQuoteColumnName(std::string_view name) {
  bool plain = !name.empty();
  for (char c : name) {
    if (!isSqlWordByte(c) && static_cast<unsigned char>(c) < 0x80) plain = false;
  }
  if (plain) return std::string(name);
  for (char quote : {'"', '`', '\''}) {
    if (name.find(quote) == std::string_view::npos) {
      std::string quoted;
      quoted.reserve(name.size() + 2);
      quoted.push_back(quote);
      quoted.append(name);
      quoted.push_back(quote);
      return quoted;
    }
  }
  // A name holding all three quote characters cannot be written so that it reads back; the
  // engine then reports the column it does not know.
  return std::string(name);
}

}  // namespace

// A column named twice would have its first value overwritten by the second.
Status checkInsertColumns(const std::vector<std::string>& cols) {
  std::set<std::string> seen;
  for (const std::string& col : cols) {
    if (!seen.insert(toLowerUnicode(col)).second) {
      return fail(errorf("column {} specified more than once", formatQ(col)));
    }
  }
  return {};
}

std::optional<InsertPrefix> parseInsertHead(std::string_view stmt) {
  InsertHeadText head;
  if (insertLocateHead(stmt, head) != InsertHeadFault::None) return std::nullopt;
  return insertHeadPrefix(head);
}

Result<StatementResult> execInsert(Database& db, std::string_view stmt) {
  InsertHeadText head;
  switch (insertLocateHead(stmt, head)) {
    case InsertHeadFault::NoInto: return fail(Error("missing INTO"));
    case InsertHeadFault::NoOpen: return fail(Error("missing columns list"));
    case InsertHeadFault::NoClose: return fail(Error("unmatched ( in column list"));
    case InsertHeadFault::None: break;
  }
  InsertPrefix prefix = insertHeadPrefix(head);
  KVX_TRY(checkInsertColumns(prefix.cols));
  std::string_view afterCols = head.rest.substr(head.close + 1);
  ptrdiff_t values = findKeywordLiteral(afterCols, "VALUES");
  if (values < 0) return fail(Error("missing VALUES"));
  KVX_ASSIGN(std::vector<InsertTuple> tuples,
             parseInsertValues(afterCols.substr(static_cast<size_t>(values) + 6)));
  if (tuples.empty()) return fail(Error("VALUES list empty"));

  if (tuples.size() == 1) {
    if (tuples[0].size() != prefix.cols.size()) {
      return fail(insertCountMismatch(prefix.cols.size(), tuples[0].size()));
    }
    KVX_ASSIGN(std::vector<Row> built, insertBuildRows(prefix.cols, tuples));
    KVX_ASSIGN(Row stored, db.Insert(prefix.table, std::move(built[0])));
    StatementResult result = StatementResult::exec(1);
    result.set("row", std::move(stored));
    return result;
  }
  for (size_t i = 0; i < tuples.size(); ++i) {
    if (tuples[i].size() != prefix.cols.size()) {
      return fail(insertRowError(i + 1, insertCountMismatch(prefix.cols.size(), tuples[i].size())));
    }
  }
  KVX_ASSIGN(std::vector<Row> rows, insertBuildRows(prefix.cols, tuples));
  KVX_TRY(db.InsertRows(prefix.table, rows));
  return StatementResult::exec(static_cast<int64_t>(rows.size()));
}

std::string_view bareTableName(std::string_view name) {
  name = trimWhiteSpace(name);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  return stripQuotes(name);
}

std::optional<std::vector<std::string>> schemaColumns(Database& db, std::string_view table) {
  std::string wanted = toLowerUnicode(table);
  for (const TableSchema& schema : db.ListTables()) {
    if (toLowerUnicode(schema.Name) != wanted) continue;
    std::vector<std::string> names;
    names.reserve(schema.Columns.size());
    for (const Column& column : schema.Columns) {
      if (column.Name != kHiddenRowIdColumn) names.push_back(column.Name);
    }
    return names;
  }
  return std::nullopt;
}

std::optional<std::string> expandColumnlessInsert(Database& db, std::string_view stmt) {
  ptrdiff_t into = findKeywordLiteral(stmt, "INTO");
  if (into < 0) return std::nullopt;
  size_t afterInto = static_cast<size_t>(into) + 4;
  ptrdiff_t values = findKeywordLiteral(stmt.substr(afterInto), "VALUES");
  if (values < 0) return std::nullopt;
  size_t valuesAt = afterInto + static_cast<size_t>(values);
  std::string_view head = stmt.substr(afterInto, valuesAt - afterInto);
  if (head.find('(') != std::string_view::npos) return std::nullopt;
  std::string_view table = bareTableName(head);
  if (table.empty()) return std::nullopt;
  std::optional<std::vector<std::string>> cols = schemaColumns(db, table);
  if (!cols || cols->empty()) return std::nullopt;

  std::string out;
  out.reserve(stmt.size() + 16 * cols->size());
  out.append(stmt.substr(0, afterInto));
  out.push_back(' ');
  out.append(trimWhiteSpace(head));
  out.append(" (");
  for (size_t i = 0; i < cols->size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(insertQuoteColumnName((*cols)[i]));
  }
  out.append(") ");
  out.append(stmt.substr(valuesAt));
  return out;
}

Result<StatementResult> execInsertWithParsed(Database& db, std::string_view table,
                                             const std::vector<std::string>& cols,
                                             std::string_view valuesText) {
  KVX_ASSIGN(std::vector<InsertTuple> tuples, parseInsertValues(valuesText));
  if (tuples.empty()) return fail(Error("VALUES list empty"));
  // Every tuple is checked before anything is written, so that a statement is written whole or
  // not at all.
  for (size_t i = 0; i < tuples.size(); ++i) {
    if (tuples[i].size() != cols.size()) {
      return fail(insertRowError(i + 1, insertCountMismatch(cols.size(), tuples[i].size())));
    }
  }
  KVX_ASSIGN(std::vector<Row> rows, insertBuildRows(cols, tuples));
  Row last;
  if (rows.size() == 1) {
    auto stored = db.Insert(table, std::move(rows[0]));
    if (!stored) return fail(insertRowError(1, stored.error()));
    last = std::move(*stored);
  } else {
    // The batch names the failing row itself ("row %d: ...").
    KVX_TRY(db.InsertRows(table, rows));
    last = std::move(rows.back());
  }
  // The hidden key column is the engine's, never part of what a statement shows.
  last.erase(kHiddenRowIdColumn);
  StatementResult result = StatementResult::exec(static_cast<int64_t>(tuples.size()));
  result.set("last_row", std::move(last));
  return result;
}

Result<StatementResult> execInsertCached(Database& db, std::string_view stmt) {
  std::optional<std::string> expanded = expandColumnlessInsert(db, stmt);
  std::string_view text = expanded ? std::string_view(*expanded) : stmt;
  InsertKey key = extractInsertPrefix(text);
  if (key.key.empty()) return execInsert(db, text);
  std::string_view valuesText = text.substr(key.end);
  if (std::optional<InsertPrefix> cached = insertCache().get(key.key)) {
    return execInsertWithParsed(db, cached->table, cached->cols, valuesText);
  }
  std::optional<InsertPrefix> head = parseInsertHead(text);
  if (!head) return execInsert(db, text);
  KVX_TRY(checkInsertColumns(head->cols));
  KVX_ASSIGN(StatementResult result, execInsertWithParsed(db, head->table, head->cols, valuesText));
  insertCache().put(key.key, std::move(*head));
  return result;
}

}  // namespace korvex
