// CREATE / DROP of tables and indexes.
#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "sql/stmt/ddl.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "base/unicode_case.h"
#include "engine/database.h"
#include "engine/schema.h"
#include "sql/text/ddl_text.h"
#include "sql/stmt/insert.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

constexpr std::string_view kDdlCreateTablePrefix = "CREATE TABLE";
// How many nested calls indexBaseColumn follows down to a column.
constexpr int kDdlMaxIndexExprNesting = 128;


// A table or index name as the engine knows it: quotes removed, and a schema prefix cut off with
// the quotes of the last part removed too ("public"."Users" names Users).
std::string_view ddlBareName(std::string_view word) {
  std::string_view name = stripQuotes(word);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = stripQuotes(name.substr(dot + 1));
  return name;
}

// CHECK and FOREIGN KEY constraints are not kept by the engine's row writes yet; a table declared
// with one is refused rather than created without it.
Error ddlCheckUnsupported() { return Error("CHECK constraints are not supported yet"); }
Error ddlForeignKeyUnsupported() { return Error("FOREIGN KEY constraints are not supported yet"); }

// Whether a table item is a CHECK or FOREIGN KEY constraint (optionally named by CONSTRAINT),
// which is refused; false for any other item.
Result<bool> ddlTableConstraint(std::string_view item) {
  item = trimWhiteSpace(item);
  std::string_view body = item;
  if (std::optional<std::string_view> tail = ddlKeywordTail(item, "CONSTRAINT")) {
    std::string_view rest = trimWhiteSpace(*tail);
    size_t n = 0;
    while (n < rest.size() && isSqlWordByte(rest[n])) ++n;
    if (n == 0) return fail(errorf("CONSTRAINT: name expected in {}", formatQ(item)));
    body = trimWhiteSpace(rest.substr(n));
  }
  if (ddlHasKeywordPrefix(body, "CHECK")) return fail(ddlCheckUnsupported());
  if (ddlHasKeywordPrefix(body, "FOREIGN KEY")) return fail(ddlForeignKeyUnsupported());
  return false;
}

// What CREATE TABLE collects from its items before it changes anything.
struct DdlTablePlan {
  std::vector<Column> columns;
  std::set<std::string> primaryKey;                // lower-case names of table-level keys
  std::set<std::string> indexed;                   // lower-case names of table-level indexes
  std::vector<std::vector<std::string>> unique;    // column groups to keep unique
};

Status ddlReadColumn(std::string_view def, DdlTablePlan& plan) {
  std::vector<std::string_view> words = splitBlankWords(def);
  if (ddlIndexKeyword(def, "REFERENCES") > 0) {
    std::string_view first = words.empty() ? def : words[0];
    return fail(errorf("column {}: {}", first, ddlForeignKeyUnsupported().message()));
  }
  if (ddlIndexKeyword(def, "CHECK") > 0) return fail(ddlCheckUnsupported());
  if (words.size() < 2) return fail(errorf("bad column: {}", def));

  Column column;
  std::string_view written = stripQuotes(words[0]);
  column.Name = toLowerUnicode(written);
  column.Type = toUpperUnicode(words[1]);
  if (written != column.Name) column.DisplayName = std::string(written);
  // Flags are read after the type word only, so a column named like a keyword sets nothing.
  size_t typeEnd = static_cast<size_t>(words[1].data() - def.data()) + words[1].size();
  std::string_view rest = trimWhiteSpace(def.substr(typeEnd));
  if (ddlIndexKeyword(rest, "PRIMARY KEY") >= 0) column.PrimaryKey = true;
  if (ddlIndexKeyword(rest, "NOT NULL") >= 0) column.NotNull = true;
  if (ddlIndexKeyword(rest, "AUTO_INCREMENT") >= 0 || ddlIndexKeyword(rest, "AUTOINCREMENT") >= 0) {
    column.AutoInc = true;
    column.PrimaryKey = true;
  }
  if (ddlIndexKeyword(rest, "INDEXED") >= 0 || ddlIndexKeyword(rest, "INDEX") >= 0) column.Indexed = true;
  if (ddlIndexKeyword(rest, "UNIQUE") >= 0) plan.unique.push_back({column.Name});
  column.Default = parseColumnDefault(def);
  plan.columns.push_back(std::move(column));
  return {};
}

Status ddlReadItem(std::string_view item, DdlTablePlan& plan) {
  if (ddlHasKeywordPrefix(item, "PRIMARY KEY")) {
    for (std::string& name : constraintColumnNames(item)) plan.primaryKey.insert(std::move(name));
    return {};
  }
  if (std::optional<TableIndexClause> clause = tableIndexClause(item)) {
    if (clause->unique) {
      plan.unique.push_back(std::move(clause->columns));
    } else {
      for (std::string& name : clause->columns) plan.indexed.insert(std::move(name));
    }
    return {};
  }
  if (ddlHasKeywordPrefix(item, "CONSTRAINT")) {
    if (ddlIndexKeyword(item, "CHECK") >= 0 || ddlIndexKeyword(item, "FOREIGN KEY") >= 0) {
      KVX_ASSIGN(bool taken, ddlTableConstraint(item));
      if (taken) return {};
    }
    if (ddlIndexKeyword(item, "PRIMARY KEY") >= 0) {
      for (std::string& name : constraintColumnNames(item)) plan.primaryKey.insert(std::move(name));
    } else if (ddlIndexKeyword(item, "UNIQUE") >= 0) {
      std::vector<std::string> names = constraintColumnNames(item);
      if (!names.empty()) plan.unique.push_back(std::move(names));
    }
    return {};
  }
  KVX_ASSIGN(bool taken, ddlTableConstraint(item));
  if (taken) return {};
  return ddlReadColumn(item, plan);
}

// Settles the unique groups against the columns: every named column must exist; a group that is
// the primary key itself is already kept unique by the engine; repeated groups are built once. A
// single column kept unique loses its plain index mark, since its unique index serves as its index
// (and the engine would otherwise build a second one under the same key first).
Result<std::vector<std::vector<std::string>>> ddlSettleUnique(std::string_view table, DdlTablePlan& plan) {
  std::set<std::string> keyColumns;
  for (const Column& column : plan.columns) {
    if (column.PrimaryKey) keyColumns.insert(column.Name);
  }
  std::vector<std::vector<std::string>> groups;
  std::set<std::string> seen;
  for (std::vector<std::string>& group : plan.unique) {
    for (const std::string& name : group) {
      bool known = std::any_of(plan.columns.begin(), plan.columns.end(),
                               [&](const Column& c) { return c.Name == name; });
      if (!known) return fail(errorf("UNIQUE: column {} does not exist on {}", formatQ(name), table));
    }
    if (std::set<std::string>(group.begin(), group.end()) == keyColumns) continue;
    std::string key;
    for (const std::string& name : group) key += name + "__";
    if (!seen.insert(key).second) continue;
    groups.push_back(group);
  }
  for (const std::vector<std::string>& group : groups) {
    if (group.size() != 1) continue;
    for (Column& column : plan.columns) {
      if (column.Name == group[0]) column.Indexed = false;
    }
  }
  return groups;
}

}  // namespace

Result<StatementResult> execCreateTable(Database& db, std::string_view stmt) {
  size_t open = stmt.find('(');
  size_t close = stmt.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return fail(Error("bad syntax"));
  }

  std::string_view nameArea;
  if (open > kDdlCreateTablePrefix.size()) {
    nameArea = stmt.substr(kDdlCreateTablePrefix.size(), open - kDdlCreateTablePrefix.size());
  }
  std::vector<std::string_view> nameWords = splitBlankWords(nameArea);
  bool ifNotExists = nameWords.size() >= 3 && equalFoldAscii(nameWords[0], "IF") &&
                     equalFoldAscii(nameWords[1], "NOT") && equalFoldAscii(nameWords[2], "EXISTS");
  size_t nameAt = ifNotExists ? 3 : 0;
  std::string_view name = nameWords.size() > nameAt ? ddlBareName(nameWords[nameAt]) : std::string_view();
  if (name.empty()) return fail(Error("CREATE TABLE: missing table name"));

  DdlTablePlan plan;
  for (std::string_view item : splitTrimLiteral(stmt.substr(open + 1, close - open - 1), ",")) {
    KVX_TRY(ddlReadItem(item, plan));
  }
  for (Column& column : plan.columns) {
    if (plan.primaryKey.contains(column.Name)) column.PrimaryKey = true;
    if (plan.indexed.contains(column.Name)) column.Indexed = true;
  }
  KVX_ASSIGN(std::vector<std::vector<std::string>> uniqueGroups, ddlSettleUnique(name, plan));

  StatementResult result = StatementResult::exec(0);
  result.set("created", Value(name));
  if (Status created = db.CreateTable(name, std::move(plan.columns)); !created) {
    if (!(ifNotExists && created.error().is(Code::TableExists))) return fail(created.error());
    result.set("existed", Value(true));
    return result;
  }
  for (const std::vector<std::string>& group : uniqueGroups) {
    if (Status built = db.CreateIndexCols(name, group, true); !built) {
      // Without its unique index the table would not keep what it declares: take it back.
      (void)db.DropTable(name);
      return fail(built.error());
    }
  }
  result.set("existed", Value(false));
  return result;
}

Result<StatementResult> execCreateIndex(Database& db, std::string_view stmt) {
  std::vector<std::string_view> words = splitBlankWords(stmt);
  auto on = std::find_if(words.begin(), words.end(),
                         [](std::string_view w) { return equalFoldAscii(w, "ON"); });
  if (on == words.end() || on + 1 == words.end()) return fail(Error("bad CREATE INDEX syntax"));
  std::string_view tableWord = *(on + 1);
  tableWord = tableWord.substr(0, tableWord.find('('));  // ON t(a) names t
  std::string_view table = ddlBareName(tableWord);

  size_t open = stmt.find('(');
  if (open == std::string_view::npos) return fail(Error("CREATE INDEX: missing column list"));
  ptrdiff_t close = findMatchingParenLiteral(stmt, static_cast<ptrdiff_t>(open));
  if (close < 0) return fail(Error("CREATE INDEX: unmatched ("));
  std::vector<std::string_view> items =
      splitTrimLiteral(stmt.substr(open + 1, static_cast<size_t>(close) - open - 1), ",");
  if (items.empty()) return fail(Error("CREATE INDEX: empty column list"));

  std::vector<std::string> columns;
  for (std::string_view item : items) {
    std::string_view column = indexBaseColumn(item);
    if (!column.empty()) columns.emplace_back(column);
  }
  StatementResult result = StatementResult::exec(0);
  if (columns.empty()) {
    result.set("notice", Value("index skipped"));
    return result;
  }
  bool unique = ddlIndexKeyword(stmt, "UNIQUE") >= 0;

  Status built = db.CreateIndexCols(table, columns, unique);
  if (built) {
    result.set("existed", Value(false));
    return result;
  }
  const Error& err = built.error();
  if (err.is(Code::IndexExists)) {
    // An existing plain index does not make the columns unique: asking for a unique one over the
    // same columns must not be answered as done.
    if (unique) {
      std::string key = fmt::format("{}", fmt::join(columns, "__"));
      for (const IndexMeta& meta : db.ListIndexes(table)) {
        if (indexRegistryKey(meta) == key && !meta.Unique) return fail(err);
      }
    }
    result.set("existed", Value(true));
    return result;
  }
  // An item that is no column of the table (an expression index the engine cannot build) is
  // skipped with a notice; every other refusal (missing table, duplicate values under UNIQUE,
  // storage errors) is the statement's error.
  if (!err.is(Code::ColumnNotFound)) return fail(err);
  result.set("notice", Value("index skipped: " + err.message()));
  return result;
}

std::string_view indexBaseColumn(std::string_view item) {
  // Each level of an expression is read by a pass over what is left of the item, so the levels
  // followed are bounded: nesting deeper than any real index expression gives no column rather
  // than a pass per level over a long text.
  for (int level = 0; level <= kDdlMaxIndexExprNesting; ++level) {
    item = trimWhiteSpace(stripQuotes(item));
    size_t open = item.find('(');
    if (open == std::string_view::npos) {
      std::string_view tail4 = item.size() >= 4 ? item.substr(item.size() - 4) : std::string_view();
      std::string_view tail5 = item.size() >= 5 ? item.substr(item.size() - 5) : std::string_view();
      if (equalFoldAscii(tail4, " ASC")) {
        item.remove_suffix(4);
      } else if (equalFoldAscii(tail5, " DESC")) {
        item.remove_suffix(5);
      }
      return stripQuotes(trimWhiteSpace(item));
    }
    std::string_view before = trimWhiteSpace(item.substr(0, open));
    std::string_view after = trimWhiteSpace(item.substr(open + 1));
    while (!after.empty() && (after.back() == ')' || after.back() == ' ' || after.back() == '\t')) {
      after.remove_suffix(1);
    }
    if (!before.empty() && before.find_first_of(" \t") == std::string_view::npos &&
        parseInt64Text(after).has_value()) {
      return stripQuotes(before);  // name(10): a column with a prefix length
    }
    // An expression: its first argument, as far down as it goes.
    size_t depth = 0;
    size_t closeAt = std::string_view::npos;
    for (size_t i = open; i < item.size(); ++i) {
      if (item[i] == '(') {
        ++depth;
      } else if (item[i] == ')' && --depth == 0) {
        closeAt = i;
        break;
      }
    }
    if (closeAt == std::string_view::npos) return {};
    std::vector<std::string_view> pieces = splitTrimLiteral(item.substr(open + 1, closeAt - open - 1), ",");
    if (pieces.empty()) return {};
    item = pieces[0];
  }
  return {};
}

Result<StatementResult> execDropTable(Database& db, std::string_view stmt) {
  std::vector<std::string_view> words = splitBlankWords(stmt);
  if (words.size() < 3) return fail(Error("missing table name"));
  bool ifExists = words.size() > 4 && equalFoldAscii(words[2], "IF") && equalFoldAscii(words[3], "EXISTS");
  std::string_view written = ifExists ? words[4] : words[2];
  StatementResult result = StatementResult::exec(0);
  if (Status dropped = db.DropTable(ddlBareName(written)); !dropped) {
    if (!(ifExists && dropped.error().code() == Code::TableNotFound)) return fail(dropped.error());
    result.set("notice", Value("table did not exist"));
    return result;
  }
  result.set("dropped", Value(written));
  return result;
}

Result<StatementResult> execDropIndex(Database& db, std::string_view stmt) {
  std::vector<std::string_view> words = splitBlankWords(stmt);
  if (words.size() < 3) return fail(Error("bad DROP INDEX syntax"));
  bool ifExists = words.size() > 4 && equalFoldAscii(words[2], "IF") && equalFoldAscii(words[3], "EXISTS");
  std::string_view written = ifExists ? words[4] : words[2];
  StatementResult result = StatementResult::exec(0);
  if (Status dropped = db.DropIndex(ddlBareName(written)); !dropped) {
    if (!(ifExists && dropped.error().code() == Code::IndexNotFound)) return fail(dropped.error());
    result.set("notice", Value("index did not exist"));
    return result;
  }
  result.set("dropped", Value(written));
  return result;
}

}  // namespace korvex
