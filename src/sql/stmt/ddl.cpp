// CREATE / DROP of tables and indexes.
#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "sql/stmt/ddl.h"

#include <algorithm>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "base/unicode_case.h"
#include "engine/database.h"
#include "engine/schema.h"
#include "sql/stmt/constraint_check.h"
#include "sql/stmt/constraint_defs.h"
#include "sql/text/ddl_column_text.h"
#include "sql/text/ddl_text.h"
#include "sql/stmt/insert.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

constexpr std::string_view kDdlCreateTablePrefix = "CREATE TABLE";

// A table or index name as the engine knows it: quotes removed, and a schema prefix cut off with
// the quotes of the last part removed too ("public"."Users" names Users).
std::string_view ddlBareName(std::string_view word) {
  std::string_view name = stripQuotes(word);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = stripQuotes(name.substr(dot + 1));
  return name;
}

}  // namespace

// Table options after the column list (INHERITS, PARTITION BY, WITH, ENGINE=) would each make
// another table than the one built without them.
Status ddlCheckNoTail(std::string_view tail) {
  tail = trimWhiteSpace(tail);
  if (!tail.empty()) return fail(errorf("CREATE TABLE: {} is not supported", tail));
  return {};
}

namespace {

// What CREATE TABLE collects from its items before it changes anything.
struct DdlTablePlan {
  std::vector<Column> columns;
  std::set<std::string> primaryKey;                // lower-case names of table-level keys
  std::set<std::string> indexed;                   // lower-case names of table-level indexes
  std::vector<std::vector<std::string>> unique;    // column groups to keep unique
  TableConstraints constraints;                    // CHECK and FOREIGN KEY, in the order written
};

Status ddlReadColumn(std::string_view def, DdlTablePlan& plan) {
  KVX_ASSIGN(ColumnDefText text, readColumnDefText(def));
  Column column;
  column.Name = toLowerUnicode(text.name);
  column.Type = toUpperUnicode(text.type);
  if (text.name != column.Name) column.DisplayName = text.name;
  // Clauses are read after the type word only, so a column named like a keyword sets nothing.
  // CONSTRAINT <name> names the CHECK or REFERENCES clause right after it.
  std::string_view constraintName;
  for (const ColumnClause& clause : splitColumnClauses(text.rest)) {
    std::string_view name = std::exchange(constraintName, std::string_view());
    switch (clause.kind) {
      case ColumnClauseKind::Constraint:
        constraintName = clause.body;
        if (constraintName.empty() || !std::all_of(constraintName.begin(), constraintName.end(), isSqlWordByte)) {
          return fail(errorf("CONSTRAINT: name expected in {}", formatQ(clause.text)));
        }
        break;
      case ColumnClauseKind::References: {
        Result<FKDef> fk = parseReferencesClause(clause.text);
        if (!fk) return fail(errorf("column {}: {}", text.name, fk.error().message()));
        fk->Name = std::string(name);
        fk->Column = column.Name;
        plan.constraints.foreignKeys.push_back(std::move(*fk));
        break;
      }
      case ColumnClauseKind::Check:
        KVX_TRY(parseColumnCheck(clause.body, def, name, plan.constraints));
        break;
      case ColumnClauseKind::Generated:
        if (ddlIndexKeyword(clause.body, "IDENTITY") < 0) {
          return fail(errorf("column {}: generated columns are not supported yet", text.name));
        }
        break;
      case ColumnClauseKind::PrimaryKey:
        column.PrimaryKey = true;
        break;
      case ColumnClauseKind::NotNull:
        column.NotNull = true;
        break;
      case ColumnClauseKind::AutoIncrement:
        column.AutoInc = true;
        column.PrimaryKey = true;
        break;
      case ColumnClauseKind::Indexed:
        column.Indexed = true;
        break;
      case ColumnClauseKind::Unique:
        plan.unique.push_back({column.Name});
        break;
      case ColumnClauseKind::Default: {
        Result<std::optional<std::string>> value = columnDefaultValue(clause.body);
        if (!value) return fail(errorf("column {}: {}", text.name, value.error().message()));
        column.Default = std::move(*value);
        break;
      }
      default:
        break;
    }
  }
  bool repeated = std::any_of(plan.columns.begin(), plan.columns.end(),
                              [&](const Column& c) { return c.Name == column.Name; });
  if (repeated) return fail(errorf("column {} specified more than once", formatQ(column.Name)));
  plan.columns.push_back(std::move(column));
  return {};
}

Status ddlReadItem(std::string_view item, DdlTablePlan& plan) {
  // LIKE copies another table's columns and EXCLUDE is a constraint the engine has no means to
  // keep; read as columns they would build a column named like or exclude.
  for (std::string_view word : {"LIKE", "EXCLUDE"}) {
    if (ddlHasKeywordPrefix(item, word)) return fail(errorf("CREATE TABLE: {} items are not supported", word));
  }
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
      KVX_ASSIGN(bool taken, parseTableConstraint(item, plan.constraints));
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
  KVX_ASSIGN(bool taken, parseTableConstraint(item, plan.constraints));
  if (taken) return {};
  return ddlReadColumn(item, plan);
}

// Every column a table-level key names must be one of the table's: a key over a column that is
// not there would quietly key nothing.
Status ddlCheckKeyColumns(std::string_view clause, const std::set<std::string>& names, std::string_view table,
                          const DdlTablePlan& plan) {
  for (const std::string& name : names) {
    bool known = std::any_of(plan.columns.begin(), plan.columns.end(),
                             [&](const Column& c) { return c.Name == name; });
    if (!known) return fail(errorf("{}: column {} does not exist on {}", clause, formatQ(name), table));
  }
  return {};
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

// Compiles every CHECK against the table's columns, so that a condition the checks could not
// evaluate, or one naming a column the table does not have, is refused now and not on every write.
Status ddlCompileChecks(const DdlTablePlan& plan) {
  std::vector<std::string> names;
  for (const Column& column : plan.columns) names.push_back(column.Name);
  for (const CheckDef& check : plan.constraints.checks) KVX_TRY(compiledCheckPred(check.Expr, names));
  return {};
}

// The child columns of each foreign key need an index, so that deleting or changing a parent row
// finds its children without a scan. A column that is the table's row key, and a column set a
// unique index will cover, need none. A single other column is marked indexed, and the engine
// builds its index with the table itself; the groups returned need an index built afterwards.
std::vector<std::vector<std::string>> ddlPlanFKIndexes(DdlTablePlan& plan,
                                                       const std::vector<std::vector<std::string>>& fkGroups,
                                                       const std::vector<std::vector<std::string>>& uniqueGroups) {
  std::vector<std::string> keyColumns;
  for (const Column& column : plan.columns) {
    if (column.PrimaryKey || column.AutoInc) keyColumns.push_back(column.Name);
  }
  std::vector<std::vector<std::string>> covered = uniqueGroups;
  if (keyColumns.size() > 1) covered.push_back(keyColumns);  // kept unique by an index of the engine
  std::vector<std::vector<std::string>> later;
  for (const std::vector<std::string>& group : fkGroups) {
    if (group.size() == 1 && keyColumns.size() == 1 && group[0] == keyColumns[0]) continue;
    bool served = std::any_of(covered.begin(), covered.end(),
                              [&](const std::vector<std::string>& c) { return sameColumnSet(c, group); });
    if (served) continue;
    if (group.size() == 1) {
      auto column = std::find_if(plan.columns.begin(), plan.columns.end(),
                                 [&](const Column& c) { return c.Name == group[0]; });
      // The engine builds no index over a column of the primary key with the table.
      if (column != plan.columns.end() && !column->PrimaryKey) {
        column->Indexed = true;
        continue;
      }
    }
    bool planned = std::any_of(later.begin(), later.end(), [&](const auto& g) { return sameColumnSet(g, group); });
    if (!planned) later.push_back(group);
  }
  return later;
}

}  // namespace

Result<StatementResult> execCreateTable(Database& db, std::string_view written) {
  std::string text = stripSQLComments(written).text;
  std::string_view stmt = trimWhiteSpace(text);
  size_t open = stmt.find('(');
  ptrdiff_t closeAt = open == std::string_view::npos ? -1 : findMatchingParenLiteral(stmt, static_cast<ptrdiff_t>(open));
  if (closeAt < 0) return fail(Error("bad syntax"));
  auto close = static_cast<size_t>(closeAt);
  KVX_TRY(ddlCheckNoTail(stmt.substr(close + 1)));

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
  KVX_TRY(ddlCheckKeyColumns("PRIMARY KEY", plan.primaryKey, name, plan));
  KVX_TRY(ddlCheckKeyColumns("KEY", plan.indexed, name, plan));
  for (Column& column : plan.columns) {
    if (plan.primaryKey.contains(column.Name)) column.PrimaryKey = true;
    if (plan.indexed.contains(column.Name)) column.Indexed = true;
  }
  KVX_ASSIGN(std::vector<std::vector<std::string>> uniqueGroups, ddlSettleUnique(name, plan));
  KVX_TRY(ddlCompileChecks(plan));
  KVX_ASSIGN(std::vector<std::vector<std::string>> fkGroups,
             validateAndPrepareFKs(db, name, plan.columns, plan.constraints.foreignKeys));
  std::vector<std::vector<std::string>> fkIndexes = ddlPlanFKIndexes(plan, fkGroups, uniqueGroups);

  StatementResult result = StatementResult::exec(0);
  result.set("created", Value(name));
  if (Status created = db.CreateTable(name, std::move(plan.columns), std::move(plan.constraints.checks),
                                      std::move(plan.constraints.foreignKeys));
      !created) {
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
  for (const std::vector<std::string>& group : fkIndexes) {
    Status built = db.CreateIndexCols(name, group, false);
    if (built || built.error().message().find("exists") != std::string::npos) continue;
    // Without its index every parent-side check of the key would fail: take the table back.
    (void)db.DropTable(name);
    if (group.size() == 1) return fail(errorf("auto-indexing FK column {}: {}", group[0], built.error().message()));
    return fail(errorf("auto-indexing FK columns ({}): {}", fmt::join(group, ", "), built.error().message()));
  }
  result.set("existed", Value(false));
  return result;
}

Result<StatementResult> execCreateIndex(Database& db, std::string_view stmt) {
  size_t open = stmt.find('(');
  std::vector<std::string_view> words = splitBlankWords(stmt.substr(0, open));
  auto on = std::find_if(words.begin(), words.end(), [](std::string_view w) { return equalFoldAscii(w, "ON"); });
  if (on == words.end() || on + 1 == words.end()) return fail(Error("bad CREATE INDEX syntax"));
  auto tableAt = on + 1;
  if (equalFoldAscii(*tableAt, "ONLY") && tableAt + 1 != words.end()) ++tableAt;
  std::string_view table = ddlBareName(*tableAt);
  // The words between INDEX and ON: CONCURRENTLY, IF NOT EXISTS and the index name, all optional.
  bool ifNotExists = false;
  std::string indexName;
  for (auto w = words.begin(); w != on; ++w) {
    if (equalFoldAscii(*w, "EXISTS") && w - words.begin() >= 2 && equalFoldAscii(*(w - 1), "NOT")) ifNotExists = true;
  }
  if (on - words.begin() >= 1) {
    std::string_view last = *(on - 1);
    static constexpr std::string_view kNotNames[] = {"INDEX", "CONCURRENTLY", "EXISTS"};
    bool keyword = std::any_of(std::begin(kNotNames), std::end(kNotNames),
                               [&](std::string_view k) { return equalFoldAscii(last, k); });
    if (!keyword) indexName = toLowerUnicode(ddlBareName(last));
  }

  if (open == std::string_view::npos) return fail(Error("CREATE INDEX: missing column list"));
  ptrdiff_t close = findMatchingParenLiteral(stmt, static_cast<ptrdiff_t>(open));
  if (close < 0) return fail(Error("CREATE INDEX: unmatched ("));
  // WHERE (a partial index), INCLUDE and storage options would each change what is indexed or
  // kept unique; an index built without them would be another index.
  if (std::string_view tail = trimWhiteSpace(stmt.substr(static_cast<size_t>(close) + 1)); !tail.empty()) {
    return fail(errorf("CREATE INDEX: {} is not supported", tail));
  }
  std::vector<std::string_view> items =
      splitTrimLiteral(stmt.substr(open + 1, static_cast<size_t>(close) - open - 1), ",");
  if (items.empty()) return fail(Error("CREATE INDEX: empty column list"));
  bool unique = words.size() > 1 && equalFoldAscii(words[1], "UNIQUE");
  std::vector<std::string> columns;
  for (std::string_view item : items) {
    KVX_ASSIGN(std::string column, indexItemColumn(item, unique));
    columns.push_back(toLowerUnicode(column));
  }
  std::string key = fmt::format("{}", fmt::join(columns, "__"));

  StatementResult result = StatementResult::exec(0);
  // The existing index of the same columns on this table, when there is one.
  auto sameIndex = [&]() -> std::optional<IndexMeta> {
    for (const IndexMeta& meta : db.ListIndexes(table)) {
      if (indexRegistryKey(meta) == key) return meta;
    }
    return std::nullopt;
  };
  // Index names are looked up across all tables by DROP INDEX, so no two may share one; an
  // unnamed index takes the engine's name, which an index named by hand may hold already.
  std::string wantedName = indexName.empty() ? fmt::format("idx_{}_{}", toLowerUnicode(table), key) : indexName;
  {
    for (const TableSchema& schema : db.ListTables()) {
      for (const IndexMeta& meta : db.ListIndexes(schema.Name)) {
        if (toLowerUnicode(meta.Name) != wantedName) continue;
        bool same = meta.Table == toLowerUnicode(table) && indexRegistryKey(meta) == key && (meta.Unique || !unique);
        if (!same && !ifNotExists) return fail(errorf("index {} already exists", formatQ(wantedName)));
        result.set("existed", Value(true));
        return result;
      }
    }
  }

  Status built = db.CreateIndexCols(table, columns, unique, indexName);
  if (built) {
    result.set("existed", Value(false));
    return result;
  }
  const Error& err = built.error();
  if (!err.is(Code::IndexExists)) return fail(err);
  // An existing plain index does not make the columns unique: asking for a unique one over the
  // same columns must not be answered as done.
  if (std::optional<IndexMeta> meta = sameIndex(); unique && meta && !meta->Unique) return fail(err);
  result.set("existed", Value(true));
  return result;
}

Result<std::string> indexItemColumn(std::string_view item, bool unique) {
  item = trimWhiteSpace(item);
  auto cannot = [&](std::string_view why) { return fail(errorf("CREATE INDEX: cannot index {}: {}", item, why)); };
  if (item.empty()) return cannot("no column");
  std::string name;
  size_t end = 0;
  if (isSqlQuoteByte(item.front())) {
    end = skipQuotedRun(item, 0);
    name = std::string(stripQuotes(item.substr(0, end)));
  } else {
    while (end < item.size() && (isSqlWordByte(item[end]) || static_cast<unsigned char>(item[end]) >= 0x80)) ++end;
    name = std::string(item.substr(0, end));
  }
  if (name.empty()) return cannot("expression indexes are not supported yet");
  std::string_view rest = trimWhiteSpace(item.substr(end));
  if (rest.starts_with('(')) {
    ptrdiff_t close = findMatchingParenLiteral(rest, 0);
    std::string_view inside = close < 0 ? std::string_view() : trimWhiteSpace(rest.substr(1, static_cast<size_t>(close) - 1));
    if (close < 0 || !parseInt64Text(inside).has_value()) return cannot("expression indexes are not supported yet");
    // name(10): an index over a prefix. A plain index over the whole column serves the same
    // look-ups; a unique one would keep only the whole values apart, not the prefixes.
    if (unique) return cannot("a unique index over a prefix is not supported");
    rest = trimWhiteSpace(rest.substr(static_cast<size_t>(close) + 1));
  }
  // Then only the order of the entries, which every index here can serve either way.
  std::vector<std::string_view> words = splitBlankWords(rest);
  size_t w = 0;
  if (w < words.size() && (equalFoldAscii(words[w], "ASC") || equalFoldAscii(words[w], "DESC"))) ++w;
  if (w + 1 < words.size() && equalFoldAscii(words[w], "NULLS") &&
      (equalFoldAscii(words[w + 1], "FIRST") || equalFoldAscii(words[w + 1], "LAST"))) {
    w += 2;
  }
  if (w != words.size()) return cannot("expression indexes are not supported yet");
  return name;
}

namespace {

// The order in which the listed tables (lower-case names, every one existing) can go: a table
// that another listed table references goes after it. Fails, before anything is dropped, when a
// table is referenced from outside the list (or the listed tables reference each other in a
// cycle), with the words the engine uses for one table.
Result<std::vector<std::string>> ddlDropOrder(Database& db, std::vector<std::string> pending) {
  std::vector<TableSchema> schemas = db.ListTables();
  // The referencing columns ("child.col") of every table that references `lower` and is still
  // standing, itself excepted.
  auto referencedFrom = [&](const std::string& lower, const std::vector<std::string>& gone) {
    std::vector<std::string> from;
    for (const TableSchema& schema : schemas) {
      std::string child = toLowerUnicode(schema.Name);
      if (child == lower || std::find(gone.begin(), gone.end(), child) != gone.end()) continue;
      for (const FKDef& fk : schema.ForeignKeys) {
        if (toLowerUnicode(fk.RefTable) != lower) continue;
        from.push_back(fmt::format("{}.{}", schema.Name, fmt::join(fk.ChildColumns(), ",")));
      }
    }
    return from;
  };
  std::vector<std::string> order;
  while (!pending.empty()) {
    auto free = std::find_if(pending.begin(), pending.end(),
                             [&](const std::string& lower) { return referencedFrom(lower, order).empty(); });
    if (free == pending.end()) {
      return fail(errorf("cannot drop table {}: referenced by FOREIGN KEY from {} — drop or repoint those constraints first",
                         pending.front(), fmt::join(referencedFrom(pending.front(), order), ", ")));
    }
    order.push_back(*free);
    pending.erase(free);
  }
  return order;
}

}  // namespace

// DROP TABLE [IF EXISTS] name [, name ...] [CASCADE | RESTRICT]. Every name is checked before any
// table goes, so the statement drops all the tables it names or none of them; with IF EXISTS the
// names of tables that are not there are passed over. CASCADE is taken as RESTRICT: nothing that
// depends on a table is dropped with it, and a table that another one references stays.
Result<StatementResult> execDropTable(Database& db, std::string_view stmt) {
  std::vector<std::string_view> words = splitBlankWords(stmt);
  if (words.size() < 3) return fail(Error("missing table name"));
  bool ifExists = words.size() > 4 && equalFoldAscii(words[2], "IF") && equalFoldAscii(words[3], "EXISTS");
  std::string_view list = trimWhiteSpace(stmt.substr(static_cast<size_t>(words[ifExists ? 4 : 2].data() - stmt.data())));
  if (std::string_view last = words.back();
      words.size() > (ifExists ? 5u : 3u) && (equalFoldAscii(last, "CASCADE") || equalFoldAscii(last, "RESTRICT"))) {
    list = trimWhiteSpace(list.substr(0, static_cast<size_t>(last.data() - list.data())));
  }
  std::vector<std::string_view> written;   // the names of the tables that are there, as written
  std::vector<std::string> lowerNames;     // the same, as the engine keys them
  bool missing = false;
  for (std::string_view piece : splitTopLevelLiteral(list, ',')) {
    piece = trimWhiteSpace(piece);
    if (piece.empty()) return fail(Error("missing table name"));
    if (splitBlankWords(piece).size() != 1) return fail(errorf("DROP TABLE: {} is not supported", list));
    std::string lower = toLowerUnicode(ddlBareName(piece));
    if (!db.getTable(lower)) {
      if (!ifExists) return fail(engineError(Code::TableNotFound));
      missing = true;
      continue;
    }
    if (std::find(lowerNames.begin(), lowerNames.end(), lower) != lowerNames.end()) continue;
    written.push_back(piece);
    lowerNames.push_back(std::move(lower));
  }
  KVX_ASSIGN(std::vector<std::string> order, ddlDropOrder(db, lowerNames));
  for (const std::string& lower : order) KVX_TRY(db.DropTable(lower));

  StatementResult result = StatementResult::exec(0);
  if (missing) result.set("notice", Value("table did not exist"));
  if (!written.empty()) result.set("dropped", Value(fmt::format("{}", fmt::join(written, ", "))));
  return result;
}

Result<StatementResult> execDropIndex(Database& db, std::string_view stmt) {
  std::vector<std::string_view> words = splitBlankWords(stmt);
  size_t at = 2;
  if (at < words.size() && equalFoldAscii(words[at], "CONCURRENTLY")) ++at;
  bool ifExists = words.size() >= at + 2 && equalFoldAscii(words[at], "IF") && equalFoldAscii(words[at + 1], "EXISTS");
  if (ifExists) at += 2;
  if (at >= words.size()) return fail(Error("bad DROP INDEX syntax"));
  std::string_view written = words[at];
  // One index by name; what follows may only say how dependants are treated, and no index here
  // has any.
  bool rest = at + 1 < words.size();
  bool behaviour = at + 2 == words.size() && (equalFoldAscii(words[at + 1], "CASCADE") ||
                                              equalFoldAscii(words[at + 1], "RESTRICT"));
  if (written.find(',') != std::string_view::npos || (rest && !behaviour)) {
    return fail(errorf("DROP INDEX: {} is not supported; drop one index at a time",
                       trimWhiteSpace(stmt.substr(static_cast<size_t>(written.data() - stmt.data())))));
  }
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
