// The PostgreSQL INSERT: reading the statement's clauses, and the plain, batch and UNNEST writes.
#include "pg/pg_insert.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/query/select_pipeline.h"
#include "sql/stmt/insert.h"
#include "sql/stmt/returning_result.h"
#include "sql/text/ddl_text.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// `at` must be a found, non-negative position; the text before it comes back trimmed.
std::string_view cutAt(std::string_view text, ptrdiff_t at) {
  return trimWhiteSpace(text.substr(0, static_cast<size_t>(at)));
}

// The first name of a RETURNING list: lower-cased, without quotes or qualifier; empty for *.
std::string firstReturningName(std::string_view list) {
  // Only a list that is exactly "*" gives an empty name; empty pieces are skipped, and a qualified
  // name keeps its last part: "Users.ID" gives "id".
  if (list == "*") return {};
  for (std::string_view piece : splitTopLevelLiteral(list, ',')) {
    std::string_view name = stripQuotes(trimWhiteSpace(piece));
    if (name.empty()) continue;
    if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = stripQuotes(name.substr(dot + 1));
    return toLowerUnicode(name);
  }
  return {};
}

// ON CONFLICT [(columns)] DO NOTHING | DO UPDATE SET … [WHERE …].
Status readOnConflict(std::string_view clause, PgInsertStatement& st) {
  size_t open = clause.find('(');
  size_t close = clause.find(')');
  std::string upper = toAsciiUpper(clause);
  // toAsciiUpper keeps the length, so positions found in `upper` index `clause` too.
  size_t doAt = upper.find(" DO ");
  // The conflict target is read only when "(" comes before ")" and both stand before " DO ", so
  // the parentheses of an expression in the SET list are never taken for a target.
  if (open != std::string_view::npos && close != std::string_view::npos && open < close &&
      (doAt == std::string::npos || close < doAt)) {
    for (std::string_view col : splitTrimLiteral(clause.substr(open + 1, close - open - 1), ",")) {
      st.conflictTarget.emplace_back(stripQuotes(col));
    }
  }
  if (doAt == std::string::npos) return fail(Error("ON CONFLICT: expected DO NOTHING or DO UPDATE SET"));
  std::string_view action = trimWhiteSpace(clause.substr(doAt + 4));
  // The 7 is the length of "NOTHING"; anything after it, such as "DO NOTHING x", falls through to
  // the error.
  if (startsWithFoldAscii(action, "NOTHING") && trimWhiteSpace(action.substr(7)).empty()) {
    st.mode = PgConflictMode::Nothing;
    return {};
  }
  if (!startsWithFoldAscii(action, "UPDATE SET ")) {
    return fail(Error("ON CONFLICT: expected DO NOTHING or DO UPDATE SET"));
  }
  // The 11 is the length of "UPDATE SET "; a WHERE after the assignments is cut off into
  // whereText, and the 5 skips the word.
  std::string_view set = trimWhiteSpace(action.substr(11));
  if (ptrdiff_t where = findKeywordLiteral(set, "WHERE"); where >= 0) {
    st.whereText = std::string(trimWhiteSpace(set.substr(static_cast<size_t>(where) + 5)));
    set = cutAt(set, where);
  }
  if (set.empty()) return fail(Error("ON CONFLICT: expected DO NOTHING or DO UPDATE SET"));
  st.setText = std::string(set);
  st.mode = PgConflictMode::Update;
  return {};
}

// Cuts RETURNING, ON CONFLICT and ON DUPLICATE KEY UPDATE off the statement into `st`.
Result<std::string_view> readClauses(std::string_view stmt, PgInsertStatement& st) {
  // RETURNING is cut first because it stands last, so the ON CONFLICT search sees only the text
  // before it; the 9 is the word's length.
  if (ptrdiff_t at = findKeywordLiteral(stmt, "RETURNING"); at >= 0) {
    std::string_view list = trimWhiteSpace(stmt.substr(static_cast<size_t>(at) + 9));
    if (list.empty()) return fail(Error("RETURNING: column list expected"));
    st.returning = std::string(list);
    st.firstReturningName = firstReturningName(list);
    stmt = cutAt(stmt, at);
  }
  if (ptrdiff_t at = findKeywordLiteral(stmt, "ON CONFLICT"); at >= 0) {
    KVX_TRY(readOnConflict(trimWhiteSpace(stmt.substr(static_cast<size_t>(at))), st));
    // An ON CONFLICT clause ends the reading, so an ON DUPLICATE KEY UPDATE is looked for only
    // when no ON CONFLICT is present.
    return cutAt(stmt, at);
  }
  if (ptrdiff_t at = findKeywordLiteral(stmt, "ON DUPLICATE KEY UPDATE"); at >= 0) {
    // The 23 is the length of "ON DUPLICATE KEY UPDATE".
    std::string_view list = trimWhiteSpace(stmt.substr(static_cast<size_t>(at) + 23));
    if (list.empty()) return fail(Error("ON DUPLICATE KEY UPDATE: assignment list expected"));
    st.setText = std::string(list);
    st.mode = PgConflictMode::DuplicateKey;
    stmt = cutAt(stmt, at);
  }
  return stmt;
}

// The row of one tuple: each value by the INSERT literal rule; DEFAULT leaves the column out, so
// that the engine fills it from the column's default.
Result<Row> buildRow(const std::vector<std::string>& cols, const std::vector<std::string_view>& values) {
  Row row;
  row.reserve(cols.size());
  // The loop stops at the shorter of the two lists; every caller has already checked that they
  // have the same length. DEFAULT is recognised in any letter case.
  for (size_t i = 0; i < cols.size() && i < values.size(); ++i) {
    if (equalFoldAscii(values[i], "DEFAULT")) continue;
    KVX_ASSIGN(Value value, parseInsertLiteral(values[i]));
    row.set(cols[i], std::move(value));
  }
  return row;
}

Error countMismatch(size_t cols, size_t values) {
  return errorf("column/value count mismatch: {} cols, {} values", cols, values);
}

Result<StatementResult> answerRows(Database& db, const PgInsertStatement& st, std::vector<Row> rows) {
  // The RETURNING list is applied to the stored rows against the table described through a fresh
  // view with OwnTx set; st.returning must be set before this is called.
  ReadView ownView;
  ownView.OwnTx = true;
  KVX_ASSIGN(selectpipe::TableInfo table, selectpipe::describeTable(db, st.table, &ownView));
  return buildReturningResult(table, std::move(rows), *st.returning);
}

Result<StatementResult> insertOne(Database& db, const PgInsertStatement& st, const std::vector<std::string_view>& tuple) {
  if (tuple.size() != st.cols.size()) return fail(countMismatch(st.cols.size(), tuple.size()));
  KVX_ASSIGN(Row proposed, buildRow(st.cols, tuple));
  std::optional<Row> result;
  Result<Row> stored = db.Insert(st.table, proposed);
  if (stored) {
    result = std::move(*stored);
  } else {
    // Only a key conflict, and only when an ON CONFLICT or ON DUPLICATE KEY clause was given, goes
    // to the resolver; any other failure is returned as it stands.
    if (st.mode == PgConflictMode::None || !isKeyConflictError(stored.error())) return fail(stored.error());
    KVX_ASSIGN(PgConflictOutcome outcome, resolvePgInsertConflict(db, st, proposed, stored.error()));
    // A ready answer from the resolver is returned unchanged; otherwise its row, which may be
    // absent, becomes the result.
    if (outcome.answer) return std::move(*outcome.answer);
    result = std::move(outcome.row);
  }
  if (st.returning && result) return answerRows(db, st, {std::move(*result)});
  StatementResult answer = StatementResult::exec(1);
  if (result) {
    // The hidden row id is taken off before the stored row is shown in "row".
    result->erase(kHiddenRowIdColumn);
    answer.set("row", std::move(*result));
  }
  return answer;
}

Result<StatementResult> insertTuples(Database& db, const PgInsertStatement& st, std::string_view valuesText) {
  KVX_ASSIGN(std::vector<InsertTuple> tuples, parseInsertValues(valuesText));
  if (tuples.empty()) return fail(Error("VALUES list empty"));
  // A single tuple takes the insertOne path, the only path here that applies ON CONFLICT and
  // RETURNING; with two or more tuples, either clause is refused.
  if (tuples.size() == 1) return insertOne(db, st, tuples[0]);
  if (st.mode != PgConflictMode::None) {
    return fail(Error("multi-row INSERT with ON CONFLICT is not supported; please use single-row inserts"));
  }
  if (st.returning) {
    return fail(Error("multi-row INSERT with RETURNING is not supported; please use single-row inserts"));
  }
  std::vector<Row> rows;
  rows.reserve(tuples.size());
  for (size_t i = 0; i < tuples.size(); ++i) {
    // Every tuple is checked and built before anything is written, so a bad tuple leaves no row
    // behind. Errors name the tuple counting from 1: a third tuple with 2 values for 3 columns
    // gives "row 3: column/value count mismatch: 3 cols, 2 values".
    if (tuples[i].size() != st.cols.size()) {
      return fail(errorf("row {}: {}", i + 1, countMismatch(st.cols.size(), tuples[i].size()).message()));
    }
    Result<Row> row = buildRow(st.cols, tuples[i]);
    if (!row) return fail(errorf("row {}: {}", i + 1, row.error().message()));
    rows.push_back(std::move(*row));
  }
  // The affected count is the number InsertRows reports.
  KVX_ASSIGN(size_t stored, db.InsertRows(st.table, rows));
  return StatementResult::exec(static_cast<int64_t>(stored));
}

// INSERT … SELECT UNNEST(ARRAY[…], …): row i takes element i of every array that has one. The rows
// are written as one batch, so a failing row leaves none of them behind.
Result<StatementResult> insertUnnest(Database& db, const PgInsertStatement& st, std::string_view source) {
  if (st.mode != PgConflictMode::None) {
    return fail(Error("INSERT … SELECT UNNEST with ON CONFLICT is not supported; please use single-row inserts"));
  }
  KVX_ASSIGN(auto arrays, parseUnnestArrays(source));
  if (arrays.size() != st.cols.size()) {
    return fail(errorf("UNNEST: {} arrays for {} columns", arrays.size(), st.cols.size()));
  }
  // The row count comes from the first array. Extra elements in later arrays are ignored, and a
  // shorter array leaves its column unset: ARRAY[1,2,3] with ARRAY['a'] gives 3 rows, the last two
  // without the second column.
  const size_t count = arrays.empty() ? 0 : arrays[0].size();
  std::vector<Row> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Row row;
    for (size_t j = 0; j < arrays.size(); ++j) {
      if (i >= arrays[j].size()) continue;
      Result<Value> value = parseInsertLiteral(arrays[j][i]);
      if (!value) return fail(errorf("row {}: {}", i + 1, value.error().message()));
      row.set(st.cols[j], std::move(*value));
    }
    rows.push_back(std::move(row));
  }
  std::vector<Row> stored;
  // With no rows there is no write, and the answer is 0 affected or an empty RETURNING result.
  if (!rows.empty()) {
    KVX_ASSIGN(stored, db.InsertBatch(st.table, rows));
  }
  if (st.returning) return answerRows(db, st, std::move(stored));
  return StatementResult::exec(static_cast<int64_t>(stored.size()));
}

// Splits at the commas outside quoted runs, parentheses and brackets (ARRAY[1, 2] is one piece);
// the pieces trimmed.
std::vector<std::string_view> splitOutsideBrackets(std::string_view text) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  size_t start = 0;
  // A quoted run is skipped whole, so its commas never split. The depth never goes below 0, so a
  // stray closer is ignored.
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (isSqlQuoteByte(c)) {
      i = skipQuotedRun(text, i);
      continue;
    }
    if (c == '(' || c == '[') ++depth;
    if ((c == ')' || c == ']') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      pieces.push_back(trimWhiteSpace(text.substr(start, i - start)));
      start = i + 1;
    }
    ++i;
  }
  // The last piece is always pushed, so an empty text gives one empty piece; this is why
  // parseUnnestArrays checks for an empty ARRAY[] before splitting.
  pieces.push_back(trimWhiteSpace(text.substr(start)));
  return pieces;
}

}  // namespace

ptrdiff_t findMatchingBracketLiteral(std::string_view text, ptrdiff_t pos) {
  // The result is -1 unless pos points at a "[" inside the text.
  if (pos < 0 || static_cast<size_t>(pos) >= text.size() || text[static_cast<size_t>(pos)] != '[') return -1;
  int depth = 0;
  // The scan begins on the opening bracket itself, which raises the depth to 1; brackets inside
  // quoted runs are never counted. An unbalanced text gives -1.
  for (size_t i = static_cast<size_t>(pos); i < text.size();) {
    char c = text[i];
    if (isSqlQuoteByte(c)) {
      i = skipQuotedRun(text, i);
      continue;
    }
    if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return static_cast<ptrdiff_t>(i);
    }
    ++i;
  }
  return -1;
}

Result<std::vector<std::vector<std::string_view>>> parseUnnestArrays(std::string_view text) {
  // The upper-cased copy has the same length, so `at` indexes `text`; open = at + 6 is the
  // position of the "(".
  size_t at = toAsciiUpper(text).find("UNNEST(");
  if (at == std::string::npos) return fail(Error("UNNEST not found"));
  const size_t open = at + 6;
  ptrdiff_t close = findMatchingParenLiteral(text, static_cast<ptrdiff_t>(open));
  if (close < 0) return fail(Error("unmatched ( in UNNEST"));
  // Anything after the closing parenthesis, such as FROM or WHERE, is refused.
  if (!trimWhiteSpace(text.substr(static_cast<size_t>(close) + 1)).empty()) {
    return fail(Error("INSERT … SELECT: only SELECT UNNEST(ARRAY[…], …) is supported"));
  }
  std::vector<std::vector<std::string_view>> arrays;
  for (std::string_view arg : splitOutsideBrackets(text.substr(open + 1, static_cast<size_t>(close) - open - 1))) {
    size_t arr = toAsciiUpper(arg).find("ARRAY[");
    if (arr == std::string::npos) return fail(errorf("UNNEST arg without ARRAY[: {:.40s}", arg));
    // lb is the "[" of "ARRAY["; the error message shows at most 40 bytes of the argument.
    const size_t lb = arr + 5;
    ptrdiff_t rb = findMatchingBracketLiteral(arg, static_cast<ptrdiff_t>(lb));
    if (rb < 0) return fail(Error("unmatched [ in ARRAY"));
    std::vector<std::string_view> elements;
    std::string_view inner = arg.substr(lb + 1, static_cast<size_t>(rb) - lb - 1);
    // ARRAY[] gives zero elements rather than one empty element.
    if (!trimWhiteSpace(inner).empty()) {
      elements = splitOutsideBrackets(inner);
    }
    arrays.push_back(std::move(elements));
  }
  return arrays;
}

Result<StatementResult> execInsertPG(Database& db, std::string_view q, const PgArgs& args) {
  // A column-less INSERT is first expanded with the table's columns, and parameters are
  // substituted before any clause is read.
  std::optional<std::string> expanded = expandColumnlessInsert(db, q);
  KVX_ASSIGN(std::string text, pgReplaceParams(expanded ? std::string_view(*expanded) : q, args));

  PgInsertStatement st;
  KVX_ASSIGN(std::string_view stmt, readClauses(text, st));
  ptrdiff_t into = findKeywordLiteral(stmt, "INTO");
  if (into < 0) return fail(Error("missing INTO"));
  std::string_view rest = trimWhiteSpace(stmt.substr(static_cast<size_t>(into) + 4));
  size_t open = rest.find('(');
  if (open == std::string_view::npos) return fail(Error("missing columns list"));
  ptrdiff_t close = findMatchingParenLiteral(rest, static_cast<ptrdiff_t>(open));
  if (close < 0) return fail(Error("unmatched ( in column list"));
  std::string_view table = stripQuotes(trimWhiteSpace(rest.substr(0, open)));
  // The name between INTO and "(" loses its quotes and any prefix up to its last dot
  // ("public.users" gives "users"); its letter case is kept.
  if (size_t dot = table.rfind('.'); dot != std::string_view::npos) table = table.substr(dot + 1);
  st.table = std::string(table);
  for (std::string_view col : splitTrimLiteral(rest.substr(open + 1, static_cast<size_t>(close) - open - 1), ",")) {
    st.cols.emplace_back(stripQuotes(col));
  }
  KVX_TRY(checkInsertColumns(st.cols));

  std::string_view source = trimWhiteSpace(rest.substr(static_cast<size_t>(close) + 1));
  // The UNNEST path is taken only for a SELECT source that contains "UNNEST(". Any other SELECT
  // reaches the VALUES search and fails with "missing VALUES".
  if (startsWithFoldAscii(source, "SELECT") && toAsciiUpper(source).find("UNNEST(") != std::string::npos) {
    return insertUnnest(db, st, source);
  }
  ptrdiff_t values = findKeywordLiteral(source, "VALUES");
  if (values < 0) return fail(Error("missing VALUES"));
  // The 6 is the length of "VALUES".
  return insertTuples(db, st, source.substr(static_cast<size_t>(values) + 6));
}

}  // namespace korvex
