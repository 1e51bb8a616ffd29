/*
 * Parses one ALTER TABLE statement and routes its single action to a helper that makes one catalog
 * or index change on the engine. execAlterTable strips ALTER TABLE, IF EXISTS and ONLY, splits off
 * the table name, answers ignored directives with a notice and refuses comma-separated action
 * lists. It then tests action phrases in a fixed order, where the longer or more specific phrases
 * come before the bare ADD, DROP, ALTER and RENAME they begin with. Each helper returns an exec
 * result with affected 0 and one key saying what happened. RENAME COLUMN and DROP COLUMN first ask
 * the constraint guard whether a CHECK or FOREIGN KEY names the column.
 */
#include "sql/stmt/alter_table.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "engine/schema.h"
#include "sql/stmt/alter_add_column.h"
#include "sql/stmt/alter_column_guard.h"
#include "sql/stmt/insert.h"
#include "sql/text/ddl_text.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

// The leading word of a text (a quoted run counts as part of its word, so "my table" stays one
// name) and the trimmed rest after it.
struct WordSplit {
  std::string_view word;
  std::string_view rest;
};

WordSplit alterLeadingWord(std::string_view text) {
  text = trimWhiteSpace(text);
  size_t i = 0;
  // The word stops at the first space or tab outside quotes, because a quote byte jumps over its
  // whole quoted run. So "my table" rest gives the word "my table", with its quotes still on.
  while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
    i = isSqlQuoteByte(text[i]) ? skipQuotedRun(text, i) : i + 1;
  }
  // The index is clamped so that substr never receives a position past the end of the text,
  // whatever the skip returned.
  i = std::min(i, text.size());
  return {text.substr(0, i), trimWhiteSpace(text.substr(i))};
}

// The text after the first of the phrases the action begins with, as whole words.
std::optional<std::string_view> alterTailAfter(std::string_view action, std::initializer_list<std::string_view> phrases) {
  // Phrases are tried in the order given, so callers list the longer one first. With {"RENAME
  // COLUMN", "RENAME"}, RENAME COLUMN a TO b yields a TO b rather than COLUMN a TO b.
  for (std::string_view phrase : phrases) {
    if (std::optional<std::string_view> tail = ddlKeywordTail(action, phrase)) return trimWhiteSpace(*tail);
  }
  return std::nullopt;
}

Error alterUnsupported(std::string_view action) {
  return errorf("ALTER TABLE: unsupported clause {}", formatQ(action));
}

StatementResult alterNotice(std::string_view notice) {
  StatementResult result = StatementResult::exec(0);
  result.set("notice", Value(notice));
  return result;
}

StatementResult alterAltered(std::string_view table) {
  StatementResult result = StatementResult::exec(0);
  result.set("altered", Value(table));
  return result;
}

Result<StatementResult> alterRenameTable(Database& db, std::string_view table, std::string_view rest) {
  std::string_view newName = stripQuotes(alterLeadingWord(rest).word);
  if (newName.empty()) return fail(Error("ALTER TABLE RENAME TO: new name required"));
  KVX_TRY(db.catalog().RenameTable(table, newName));
  StatementResult result = StatementResult::exec(0);
  result.set("renamed_to", Value(newName));
  return result;
}

Result<StatementResult> alterRenameColumn(Database& db, std::string_view table, std::string_view rest) {
  // TO is found as a keyword, and the text on each side is trimmed and unquoted. RENAME COLUMN
  // "Old" TO new gives from Old and into new; the + 2 below steps over the two letters of TO.
  ptrdiff_t to = findKeywordLiteral(rest, "TO");
  if (to < 0) return fail(Error("ALTER TABLE RENAME COLUMN: missing TO"));
  std::string_view from = stripQuotes(trimWhiteSpace(rest.substr(0, static_cast<size_t>(to))));
  std::string_view into = stripQuotes(trimWhiteSpace(rest.substr(static_cast<size_t>(to) + 2)));
  // The guard runs before the catalog change, so a column that a constraint names keeps its old
  // name and the statement fails.
  KVX_TRY(refuseColumnNamedByConstraints(db, table, from, ColumnChange::Rename));
  KVX_TRY(db.catalog().RenameColumn(table, from, into));
  StatementResult result = StatementResult::exec(0);
  result.set("renamed_column", Value(into));
  return result;
}

// MySQL's ADD INDEX / KEY [name] (columns): an ordinary index over the columns (its name is not
// kept, as for an unnamed CREATE INDEX).
Result<StatementResult> alterAddIndex(Database& db, std::string_view table, std::string_view action) {
  // The action begins with ADD here, so the tail is present. tableIndexClause receives text such
  // as INDEX idx (a, b), and text it cannot read is reported as an unsupported clause.
  std::optional<TableIndexClause> index = tableIndexClause(*alterTailAfter(action, {"ADD"}));
  if (!index) return fail(alterUnsupported(action));
  // An index that already covers these columns counts as done, so repeating the statement gives
  // the same "altered" result.
  if (Status built = db.CreateIndexCols(table, index->columns, false); !built && !built.error().is(Code::IndexExists)) {
    return fail(built.error());
  }
  return alterAltered(table);
}

// UNIQUE becomes a unique index; every other constraint is accepted with a notice and not kept.
Result<StatementResult> alterAddConstraint(Database& db, std::string_view table,
                                           std::string_view rest) {
  std::string_view body = rest;
  if (std::optional<std::string_view> named = ddlKeywordTail(rest, "CONSTRAINT")) {
    body = alterLeadingWord(*named).rest;  // the constraint's name is not kept
  }
  if (ddlHasKeywordPrefix(body, "UNIQUE")) {
    std::vector<std::string> columns = constraintColumnNames(body);
    StatementResult result = StatementResult::exec(0);
    if (!columns.empty()) {
      Status built = db.CreateIndexCols(table, columns, true);
      bool plainIndexThere = false;
      if (!built && built.error().is(Code::IndexExists)) {
        // An ordinary index over the same columns does not keep them unique.
        std::string key;
        // Builds the key that is compared with indexRegistryKey below: the column names joined by
        // two underscores, so columns a and b give a__b.
        for (const std::string& c : columns) key += (key.empty() ? "" : "__") + c;
        for (const IndexMeta& meta : db.ListIndexes(table)) {
          if (indexRegistryKey(meta) == key && !meta.Unique) plainIndexThere = true;
        }
      }
      // Two cases become a notice rather than an error: a failure other than an existing index,
      // and an existing index that is not unique. An existing unique index over the columns falls
      // through to the "unique" result.
      if (!built && (plainIndexThere || built.error().message().find("already exists") == std::string::npos)) {
        return alterNotice("unique constraint skipped: " + built.error().message());
      }
    }
    result.set("constraint", Value("unique"));
    return result;
  }
  // PRIMARY KEY, FOREIGN KEY, CHECK and any other constraint body end here, with nothing stored.
  return alterNotice("constraint accepted (not enforced)");
}

Result<StatementResult> alterDropColumn(Database& db, std::string_view table,
                                        std::string_view rest) {
  // Constraints and indexes are not columns: read as one, DROP CONSTRAINT fk would drop a column
  // named constraint.
  for (std::string_view phrase : {"CONSTRAINT", "PRIMARY KEY", "FOREIGN KEY", "INDEX", "KEY", "CHECK"}) {
    if (ddlHasKeywordPrefix(rest, phrase)) return fail(alterUnsupported("DROP " + std::string(rest)));
  }
  bool ifExists = false;
  if (std::optional<std::string_view> tail = ddlKeywordTail(rest, "IF EXISTS")) {
    ifExists = true;
    rest = trimWhiteSpace(*tail);
  }
  WordSplit split = alterLeadingWord(rest);
  std::string_view column = stripQuotes(split.word);
  if (column.empty()) return fail(Error("ALTER TABLE DROP: column name required"));
  // After the name, only CASCADE or RESTRICT may follow, and neither changes what the drop does.
  // Anything else, such as a second column name, is refused as unsupported.
  if (!split.rest.empty() && !equalFoldAscii(split.rest, "CASCADE") && !equalFoldAscii(split.rest, "RESTRICT")) {
    return fail(alterUnsupported("DROP " + std::string(rest)));
  }
  if (ifExists) {
    std::vector<ColumnInfo> columns = db.GetColumns(table);
    // Names are compared through sameColumnName against the lower-cased column, so DROP IF EXISTS
    // "Qty" finds a column qty.
    bool there = std::any_of(columns.begin(), columns.end(),
                             [&](const ColumnInfo& c) { return sameColumnName(c.Name, toLowerUnicode(column)); });
    // The notice is given only when the table exists; for a missing table the drop goes on and the
    // catalog decides the outcome.
    if (!there && db.getTable(table)) return alterNotice("column did not exist");
  }
  KVX_TRY(refuseColumnNamedByConstraints(db, table, column, ColumnChange::Drop));
  KVX_TRY(db.catalog().DropColumn(table, column));
  return alterAltered(table);
}

Result<StatementResult> alterColumnDefault(Database& db, std::string_view table,
                                           std::string_view rest) {
  WordSplit split = alterLeadingWord(rest);
  std::string_view column = stripQuotes(split.word);
  if (column.empty()) return fail(Error("ALTER TABLE ALTER COLUMN: column name required"));
  std::string_view change = split.rest;
  // SET DEFAULT is searched for as a keyword after the column name, and the text after it is the
  // expression. c SET DEFAULT 5; gives 5 once the trailing semicolon and spaces are dropped.
  if (ptrdiff_t at = ddlIndexKeyword(change, "SET DEFAULT"); at >= 0) {
    std::string_view expr = *ddlKeywordTail(change.substr(static_cast<size_t>(at)), "SET DEFAULT");
    while (!expr.empty() && (expr.back() == ';' || expr.back() == ' ')) expr.remove_suffix(1);
    KVX_ASSIGN(std::optional<std::string> value, columnDefaultValue(expr));
    // A value that reads as no default is refused here rather than stored; DROP DEFAULT is the
    // form that clears a default.
    if (!value) return fail(Error("ALTER TABLE ALTER COLUMN: SET DEFAULT needs a value"));
    KVX_TRY(db.SetColumnDefault(table, column, std::move(value)));
    return alterAltered(table);
  }
  if (ddlIndexKeyword(change, "DROP DEFAULT") >= 0) {
    KVX_TRY(db.SetColumnDefault(table, column, std::nullopt));
    return alterAltered(table);
  }
  // Any other change, such as TYPE or SET NOT NULL, is acknowledged without touching the schema.
  return alterNotice("alter column ignored");
}

}  // namespace

// Only the exact words listed are mapped, with ASCII case folded. VARCHAR, DATE or a word like
// INTEGERS all fall through to TEXT.
std::string_view mapBaseTypeToKorvex(std::string_view word) {
  static constexpr std::string_view kInts[] = {"INT",      "INT2",      "INT4",   "INT8",   "INTEGER",  "TINYINT",
                                               "SMALLINT", "MEDIUMINT", "BIGINT", "SERIAL", "BIGSERIAL"};
  static constexpr std::string_view kFloats[] = {"DEC", "DECIMAL", "NUMERIC", "FIXED", "FLOAT", "DOUBLE", "REAL"};
  static constexpr std::string_view kBools[] = {"BIT", "BOOL", "BOOLEAN"};
  auto among = [&](std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return equalFoldAscii(word, w); });
  };
  if (among(kInts)) return "INT";
  if (among(kFloats)) return "FLOAT";
  if (among(kBools)) return "BOOL";
  return "TEXT";
}

Result<StatementResult> execAlterTable(Database& db, std::string_view stmt) {
  std::string_view text = trimWhiteSpace(stmt);
  // Five bytes, the length of ALTER, are skipped; TABLE must then follow as a whole word with more
  // text after it.
  text = trimWhiteSpace(text.substr(std::min<size_t>(5, text.size())));
  if (!(text.size() > 4 && ddlHasKeywordPrefix(text, "TABLE"))) return fail(Error("ALTER: expected TABLE"));
  text = trimWhiteSpace(text.substr(5));
  bool ifExists = false;
  // IF EXISTS and ONLY may come in either order. The loop repeats until a pass removes neither, so
  // ONLY IF EXISTS t and IF EXISTS ONLY t both set ifExists.
  for (bool again = true; again;) {
    again = false;
    if (std::optional<std::string_view> tail = ddlKeywordTail(text, "IF EXISTS")) {
      ifExists = again = true;
      text = trimWhiteSpace(*tail);
    }
    if (std::optional<std::string_view> tail = ddlKeywordTail(text, "ONLY")) {
      again = true;
      text = trimWhiteSpace(*tail);
    }
  }
  WordSplit split = alterLeadingWord(text);
  if (split.word.empty() || split.rest.empty()) return fail(Error("ALTER TABLE: missing table or action"));
  std::string_view table = bareTableName(split.word);
  std::string_view action = split.rest;

  static constexpr std::string_view kIgnored[] = {"OWNER TO", "SET", "ENABLE", "DISABLE", "CLUSTER",
                                                  "VALIDATE CONSTRAINT"};
  // Directives are matched before the comma test, so a SET (x = 1, y = 2) that holds commas is
  // still only a notice.
  for (std::string_view phrase : kIgnored) {
    if (ddlHasKeywordPrefix(action, phrase)) return alterNotice("directive ignored");
  }
  // Each statement is one schema change of the engine; a second action after a comma would be
  // read as part of the first (ADD a INT, ADD b INT gives a column of type "INT,").
  if (splitTopLevelLiteral(action, ',').size() > 1) {
    return fail(Error("ALTER TABLE: several actions in one statement are not supported; send one action per statement"));
  }
  // A missing table under IF EXISTS gives a notice only once the action has passed the checks
  // above; without IF EXISTS, the helper's own catalog call reports it.
  if (ifExists && !db.getTable(table)) return alterNotice("table did not exist");

  // RENAME TO is tested before the bare RENAME below, which would otherwise read TO x as a column
  // rename.
  if (std::optional<std::string_view> rest = alterTailAfter(action, {"RENAME TO"})) {
    return alterRenameTable(db, table, *rest);
  }
  // This test comes before the bare RENAME, which would read RENAME CONSTRAINT a TO b as renaming
  // a column named constraint.
  if (ddlHasKeywordPrefix(action, "RENAME CONSTRAINT")) return fail(alterUnsupported(action));
  if (std::optional<std::string_view> rest = alterTailAfter(action, {"RENAME COLUMN", "RENAME"})) {
    return alterRenameColumn(db, table, *rest);
  }
  static constexpr std::string_view kConstraints[] = {"ADD CONSTRAINT", "ADD UNIQUE", "ADD PRIMARY KEY",
                                                      "ADD FOREIGN KEY", "ADD CHECK"};
  // Constraint phrases come before ADD COLUMN, so ADD CHECK (...) is not read as a column named
  // check. The helper receives the text after ADD.
  for (std::string_view phrase : kConstraints) {
    if (ddlHasKeywordPrefix(action, phrase)) {
      return alterAddConstraint(db, table, *alterTailAfter(action, {"ADD"}));
    }
  }
  // FULLTEXT and SPATIAL take the same path as INDEX and KEY, into an ordinary index.
  for (std::string_view phrase : {"ADD INDEX", "ADD KEY", "ADD FULLTEXT", "ADD SPATIAL"}) {
    if (ddlHasKeywordPrefix(action, phrase)) return alterAddIndex(db, table, action);
  }
  // ADD COLUMN is listed before bare ADD so that its tail starts at the column name; bare ADD
  // covers ADD c INT.
  if (std::optional<std::string_view> rest = alterTailAfter(action, {"ADD COLUMN", "ADD"})) {
    return alterAddColumn(db, table, *rest);
  }
  // DROP reaches here only after the ADD forms, and DROP COLUMN is tried before bare DROP for the
  // same reason as with ADD.
  if (std::optional<std::string_view> rest = alterTailAfter(action, {"DROP COLUMN", "DROP"})) {
    return alterDropColumn(db, table, *rest);
  }
  if (std::optional<std::string_view> rest = alterTailAfter(action, {"ALTER COLUMN", "ALTER"})) {
    return alterColumnDefault(db, table, *rest);
  }
  return fail(alterUnsupported(action));
}

}  // namespace korvex
