/*
 * Runs MySQL's INSERT forms, namely plain, IGNORE, REPLACE and ON DUPLICATE KEY UPDATE, on the
 * database. execInsertMySQL first lets expandColumnlessInsert supply a column list, then
 * readInsert cuts the statement into a MySQLInsert whose valuesText views that statement text. A
 * plain multi-tuple INSERT goes whole to the batch writer; otherwise the tuples are parsed and one
 * tuple takes insertSingle, several take insertMany. A single row can also replace conflicting
 * rows through replaceRow or update the existing one through resolvePgInsertConflict, with NEW.
 * and the row alias rewritten to EXCLUDED. insertAnswer builds each result and records the insert
 * id in the session state or the database.
 */
#include "mysql/mysql_insert.h"

#include <optional>
#include <string>
#include <vector>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "mysql/mysql_last_insert.h"
#include "pg/pg_insert.h"
#include "sql/stmt/insert.h"
#include "sql/text/ddl_text.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

enum class MySQLInsertMode { Plain, Ignore, Replace };

struct MySQLInsert {
  MySQLInsertMode mode = MySQLInsertMode::Plain;
  std::string table;
  std::vector<std::string> cols;
  // A view into the text readInsert was given, so a MySQLInsert must not outlive that text.
  std::string_view valuesText;  // the value lists, alias and update list cut off
  std::string alias;            // AS alias after the values, or empty
  // Set only when ON DUPLICATE KEY UPDATE is present: the text after those words.
  std::optional<std::string> updateList;
};

// The words naming the proposed row in an update list (NEW., the row alias) written as EXCLUDED.,
// which the conflict resolution reads as the proposed row; quoted runs stay as they are.
std::string proposedRowRefs(std::string_view text, std::string_view alias) {
  // E.g. with alias "n", "qty = qty + n.qty, note = 'n.x'" becomes "qty = qty + EXCLUDED.qty, note
  // = 'n.x'"; "new.qty" also becomes "EXCLUDED.qty" because the match folds case.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (isSqlQuoteByte(text[i])) {
      const size_t end = skipQuotedRun(text, i);
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    // Only at a word start, so "renew.x" stays as written.
    const bool wordStart = i == 0 || !isSqlWordByte(text[i - 1]);
    bool replaced = false;
    for (std::string_view name : {std::string_view("NEW"), alias}) {
      // An empty alias is skipped, so only NEW can match when no AS was written.
      if (!wordStart || name.empty() || !matchFoldAsciiAt(text, i, name)) continue;
      // The '.' must follow at once; "news.x" and a bare "NEW" are copied unchanged.
      if (i + name.size() < text.size() && text[i + name.size()] == '.') {
        out.append("EXCLUDED.");
        i += name.size() + 1;
        replaced = true;
        break;
      }
    }
    // Nothing replaced here: one byte is copied and the scan moves on.
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

Result<MySQLInsert> readInsert(std::string_view stmt) {
  MySQLInsert st;
  if (startsWithFoldAscii(stmt, "REPLACE")) {
    st.mode = MySQLInsertMode::Replace;
  } else if (ddlKeywordTail(stmt, "INSERT IGNORE")) {
    st.mode = MySQLInsertMode::Ignore;
  }
  // The update list is cut off first so that INTO, VALUES and AS are not searched for in it; 23 is
  // the length of "ON DUPLICATE KEY UPDATE".
  if (ptrdiff_t at = findKeywordLiteral(stmt, "ON DUPLICATE KEY UPDATE"); at >= 0) {
    st.updateList = std::string(trimWhiteSpace(stmt.substr(static_cast<size_t>(at) + 23)));
    stmt = trimWhiteSpace(stmt.substr(0, static_cast<size_t>(at)));
  }
  ptrdiff_t into = findKeywordLiteral(stmt, "INTO");
  if (into < 0) return fail(Error("missing INTO"));
  std::string_view rest = trimWhiteSpace(stmt.substr(static_cast<size_t>(into) + 4));
  // A column list is required.
  size_t open = rest.find('(');
  if (open == std::string_view::npos) return fail(Error("missing columns list"));
  ptrdiff_t close = findMatchingParenLiteral(rest, static_cast<ptrdiff_t>(open));
  if (close < 0) return fail(Error("unmatched ( in column list"));
  st.table = std::string(bareTableName(trimWhiteSpace(rest.substr(0, open))));
  for (std::string_view col : splitTrimLiteral(rest.substr(open + 1, static_cast<size_t>(close) - open - 1), ",")) {
    st.cols.emplace_back(stripQuotes(col));
  }
  KVX_TRY(checkInsertColumns(st.cols));
  std::string_view source = rest.substr(static_cast<size_t>(close) + 1);
  ptrdiff_t values = findKeywordLiteral(source, "VALUES");
  if (values < 0) return fail(Error("missing VALUES"));
  st.valuesText = source.substr(static_cast<size_t>(values) + 6);
  // With "AS n(a, b)" the alias is "n"; the values text ends before AS.
  if (ptrdiff_t as = findTopLevelKeyword(st.valuesText, "AS"); as >= 0) {
    std::vector<std::string_view> words = splitBlankWords(st.valuesText.substr(static_cast<size_t>(as) + 2));
    if (!words.empty()) st.alias = std::string(stripQuotes(words.front().substr(0, words.front().find('('))));
    st.valuesText = st.valuesText.substr(0, static_cast<size_t>(as));
  }
  return st;
}

// The caller ensures the tuple has exactly one value per column. A DEFAULT value leaves its column
// unset in the row, and one unreadable literal fails the whole row.
Result<Row> buildMySQLRow(const MySQLInsert& st, const InsertTuple& tuple) {
  Row row;
  row.reserve(st.cols.size());
  for (size_t i = 0; i < st.cols.size(); ++i) {
    if (equalFoldAscii(tuple[i], "DEFAULT")) continue;
    KVX_ASSIGN(Value value, parseInsertLiteral(tuple[i]));
    row.set(st.cols[i], std::move(value));
  }
  return row;
}

// The column sets of the table's keys: the primary key, then each unique index.
std::vector<std::vector<std::string>> tableKeys(Database& db, const std::vector<ColumnInfo>& columns,
                                                std::string_view table) {
  // Hidden columns are left out of the primary key; a unique index with no column list counts as
  // its single Column.
  std::vector<std::vector<std::string>> keys;
  std::vector<std::string> primary;
  for (const ColumnInfo& c : columns) {
    if (c.PK == 1 && !IsHiddenColumn(c.Name)) primary.push_back(c.Name);
  }
  if (!primary.empty()) keys.push_back(std::move(primary));
  for (const IndexMeta& index : db.ListIndexes(table)) {
    if (!index.Unique) continue;
    keys.push_back(!index.Columns.empty() ? index.Columns : std::vector<std::string>{index.Column});
  }
  return keys;
}

// REPLACE: the row written in place of every row that shares one of its keys. Outside a
// transaction the whole exchange is one engine transaction; inside the caller's, the deleted rows
// are put back when the new row cannot be written.
Result<Row> replaceRow(Database& db, const std::string& table, const std::vector<ColumnInfo>& columns,
                       const Row& proposed) {
  // The proposed row is inserted first; only a key conflict leads to any deletion.
  std::optional<Row> written;
  std::vector<Row> removed;
  const bool ownTx = !db.InTx();
  auto exchange = [&]() -> Status {
    Result<Row> first = db.Insert(table, proposed);
    if (first) {
      written = std::move(*first);
      return {};
    }
    if (!isKeyConflictError(first.error())) return fail(first.error());
    ReadView ownView;
    ownView.OwnTx = true;
    for (const std::vector<std::string>& key : tableKeys(db, columns, table)) {
      Row filter;
      for (const std::string& col : key) {
        const Value* v = proposed.get(col);
        // A missing or null key value cannot conflict, so the short filter is skipped below.
        if (v == nullptr || v->isNull()) break;
        filter.set(col, *v);
      }
      if (filter.size() != key.size()) continue;
      // Inside a caller's transaction the holders are read before the delete, so they can be put
      // back if the second insert fails.
      if (!ownTx) {
        KVX_ASSIGN(Database::SelectResult holders, db.SelectView(&ownView, table, filter, 0, 0));
        for (Row& r : holders.Rows) removed.push_back(std::move(r));
      }
      KVX_ASSIGN(int64_t n, db.Delete(table, filter));
      // With its own transaction the engine undoes the exchange on failure, so only the count is
      // kept, e.g. n = 2 adds two empty rows for the emptiness check below.
      if (ownTx) removed.resize(removed.size() + static_cast<size_t>(n));
    }
    // A conflict with nothing deleted, e.g. on a key whose proposed value was null, reports the
    // first insert's error.
    if (removed.empty()) return fail(first.error());
    Result<Row> second = db.Insert(table, proposed);
    if (!second) return fail(second.error());
    written = std::move(*second);
    return {};
  };
  if (ownTx) {
    KVX_TRY(db.RunAtomically(exchange));
    return std::move(*written);
  }
  if (Status done = exchange(); !done) {
    for (Row& r : removed) {
      // Each row loses its hidden row id before reinsertion; the first reinsertion that fails
      // stops the loop and its error is joined to the original one.
      r.erase(kHiddenRowIdColumn);
      if (Result<Row> back = db.Insert(table, r); !back) {
        return fail(errorf("{} (and putting the replaced rows back failed: {})", done.error().message(),
                           back.error().message()));
      }
    }
    return fail(done.error());
  }
  return std::move(*written);
}

// The affected count is always set. A row with an insert id records it through
// mysqlRecordLastInsertID and reports it as last_insert_id, and answerRow adds that row without
// its hidden id; multi-row callers pass false.
StatementResult insertAnswer(Database& db, MySQLSessionState* state, const std::vector<ColumnInfo>& columns,
                             int64_t affected, std::optional<Row> row, bool answerRow) {
  StatementResult answer = StatementResult::exec(affected);
  if (row) {
    if (std::optional<int64_t> id = mysqlInsertIDOf(columns, *row)) {
      mysqlRecordLastInsertID(db, state, *id);
      answer.set("last_insert_id", Value(*id));
    }
    if (answerRow) {
      row->erase(kHiddenRowIdColumn);
      answer.set("row", std::move(*row));
    }
  }
  return answer;
}

Result<StatementResult> insertSingle(Database& db, const MySQLInsert& st, const InsertTuple& tuple,
                                     MySQLSessionState* state) {
  // E.g. three columns and two values give "column/value count mismatch: 3 cols, 2 values".
  if (tuple.size() != st.cols.size()) {
    return fail(errorf("column/value count mismatch: {} cols, {} values", st.cols.size(), tuple.size()));
  }
  KVX_ASSIGN(Row proposed, buildMySQLRow(st, tuple));
  const std::vector<ColumnInfo> columns = db.GetColumns(st.table);
  if (st.mode == MySQLInsertMode::Replace) {
    KVX_ASSIGN(Row written, replaceRow(db, st.table, columns, proposed));
    return insertAnswer(db, state, columns, 1, std::move(written), true);
  }
  Result<Row> stored = db.Insert(st.table, proposed);
  if (stored) return insertAnswer(db, state, columns, 1, std::move(*stored), true);
  if (!isKeyConflictError(stored.error())) return fail(stored.error());
  // IGNORE answers zero affected rows and leaves the last insert id as it was.
  if (st.mode == MySQLInsertMode::Ignore) return StatementResult::exec(0);
  if (!st.updateList) return fail(stored.error());

  // The duplicate-key update reuses the PostgreSQL conflict resolution; its own answer, when it
  // returns one, takes precedence over the row.
  PgInsertStatement conflict;
  conflict.table = st.table;
  conflict.cols = st.cols;
  conflict.mode = PgConflictMode::DuplicateKey;
  conflict.setText = proposedRowRefs(*st.updateList, st.alias);
  KVX_ASSIGN(PgConflictOutcome outcome, resolvePgInsertConflict(db, conflict, proposed, stored.error()));
  if (outcome.answer) return std::move(*outcome.answer);
  return insertAnswer(db, state, columns, 1, std::move(outcome.row), true);
}

Result<StatementResult> insertMany(Database& db, const MySQLInsert& st, const std::vector<InsertTuple>& tuples,
                                   MySQLSessionState* state) {
  // REPLACE and duplicate-key updates are refused for more than one row.
  if (st.mode == MySQLInsertMode::Replace || st.updateList) {
    return fail(Error(
        "multi-row INSERT with REPLACE/ON DUPLICATE KEY UPDATE is not supported; please use single-row statements"));
  }
  const std::vector<ColumnInfo> columns = db.GetColumns(st.table);
  // Plain mode ignores tuples and hands valuesText to the batch writer, which reports its last
  // written row under "last_row".
  if (st.mode == MySQLInsertMode::Plain) {
    KVX_ASSIGN(StatementResult batch, execInsertWithParsed(db, st.table, st.cols, st.valuesText));
    std::optional<Row> last;
    if (const ResultField* f = batch.find("last_row"); f != nullptr && std::holds_alternative<Row>(*f)) {
      last = std::get<Row>(*f);
    }
    return insertAnswer(db, state, columns, batch.affected().value_or(0), std::move(last), false);
  }
  int64_t written = 0;
  std::optional<Row> last;
  // IGNORE writes row by row; a count mismatch still fails the statement, e.g. "row 2: ...", but
  // unreadable or unwritable rows are skipped.
  for (size_t i = 0; i < tuples.size(); ++i) {
    if (tuples[i].size() != st.cols.size()) {
      return fail(errorf("row {}: column/value count mismatch: {} cols, {} values", i + 1, st.cols.size(),
                         tuples[i].size()));
    }
    Result<Row> row = buildMySQLRow(st, tuples[i]);
    if (!row) continue;
    Result<Row> stored = db.Insert(st.table, *row);
    if (!stored) continue;  // IGNORE skips every row that cannot be written
    ++written;
    last = std::move(*stored);
  }
  return insertAnswer(db, state, columns, written, std::move(last), false);
}

// Whether something other than blanks and commas follows the first tuple of a VALUES text that
// opens with a well-formed one: the text then holds several tuples or cannot be read at all, and a
// plain INSERT hands it whole to the batch writer, which reads it (and reports what the full read
// would). A dump's INSERT holds thousands of tuples; reading them once is the point.
bool beyondFirstTuple(std::string_view valuesText) {
  // E.g. "(1,'a'),(2,'b')" gives true, "(1,'a')," false, and "(1" false, leaving an unmatched
  // tuple to parseInsertValues to report.
  const std::string_view text = trimWhiteSpace(valuesText);
  if (text.empty() || text.front() != '(') return false;
  const ptrdiff_t close = findMatchingParenLiteral(text, 0);
  if (close < 0) return false;
  for (size_t i = static_cast<size_t>(close) + 1; i < text.size(); ++i) {
    if (!isAsciiSpace(text[i]) && text[i] != ',') return true;
  }
  return false;
}

}  // namespace

Result<StatementResult> execInsertMySQL(Database& db, std::string_view sql, MySQLSessionState* state) {
  // When a text comes back it is read instead of sql; st views it, and it lives to the end of this
  // call.
  std::optional<std::string> expanded = expandColumnlessInsert(db, sql);
  KVX_ASSIGN(MySQLInsert st, readInsert(expanded ? std::string_view(*expanded) : sql));
  // Only a plain INSERT without an update list takes the batch path.
  if (st.mode == MySQLInsertMode::Plain && !st.updateList && beyondFirstTuple(st.valuesText)) {
    return insertMany(db, st, {}, state);
  }
  KVX_ASSIGN(std::vector<InsertTuple> tuples, parseInsertValues(st.valuesText));
  if (tuples.empty()) return fail(Error("bad VALUES list"));
  // A single tuple takes insertSingle in every mode, REPLACE and IGNORE included.
  if (tuples.size() == 1) return insertSingle(db, st, tuples.front(), state);
  return insertMany(db, st, tuples, state);
}

}  // namespace korvex
