// CHECK and FOREIGN KEY declarations of CREATE TABLE.
#include "sql/stmt/constraint_defs.h"

#include <algorithm>

#include <fmt/ranges.h>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/text/ddl_text.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

// The run of name bytes (ASCII letters, digits, '_') at the start of the text.
size_t cdNameRun(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && isSqlWordByte(text[n])) ++n;
  return n;
}

// A written name is trimmed, unquoted and lower-cased, so "Parent_ID" becomes parent_id.
std::string cdColumnName(std::string_view written) { return toLowerUnicode(stripQuotes(trimWhiteSpace(written))); }

// The list between the parentheses that open `text` (which starts with '('), and the text after
// the closing one; none when the parentheses do not balance.
struct CdParenList {
  std::vector<std::string_view> items;
  std::string_view after;
};
// close is the index of the ')' that matches the '(' at 0, and the items come from between them,
// split on commas and trimmed. (a, b) ON DELETE RESTRICT gives items a and b, and after is ON
// DELETE RESTRICT.
std::optional<CdParenList> cdParenList(std::string_view text) {
  ptrdiff_t close = findMatchingParenLiteral(text, 0);
  if (close < 0) return std::nullopt;
  CdParenList out;
  out.items = splitTrimLiteral(text.substr(1, static_cast<size_t>(close) - 1), ",");
  out.after = trimWhiteSpace(text.substr(static_cast<size_t>(close) + 1));
  return out;
}

Error cdActionUnsupported(std::string_view action) {
  return errorf(
      "ON DELETE/UPDATE {} is not supported — only RESTRICT / NO ACTION (fail while referenced); delete or repoint "
      "the child rows first",
      action);
}

// What the clauses after the parent's column list say: nothing the checks cannot keep, or the
// error. MATCH FULL is reported back, since whether it can be kept depends on the child columns.
struct CdTrailing {
  bool matchFull = false;
};
Result<CdTrailing> cdReadTrailingClauses(std::string_view text) {
  // Actions that change child rows are refused first, named in this order whatever their place.
  std::string upper = toAsciiUpper(text);
  // The search runs on an upper-cased copy, so on delete cascade is caught, but the event and the
  // action must be exactly one space apart. When both CASCADE and SET NULL appear, CASCADE is
  // named, because the actions are tried in that order.
  for (std::string_view action : {"CASCADE", "SET NULL", "SET DEFAULT"}) {
    for (std::string_view event : {"ON DELETE ", "ON UPDATE "}) {
      if (upper.find(std::string(event) + std::string(action)) != std::string::npos) {
        return fail(cdActionUnsupported(action));
      }
    }
  }
  std::vector<std::string_view> words = splitBlankWords(text);
  CdTrailing out;
  auto is = [&](size_t i, std::string_view word) { return i < words.size() && equalFoldAscii(words[i], word); };
  size_t i = 0;
  // Each pass must consume one recognised clause. ON DELETE followed by anything but RESTRICT or
  // NO ACTION consumes nothing and so reaches the error below.
  while (i < words.size()) {
    size_t start = i;
    if (is(i, "ON") && (is(i + 1, "DELETE") || is(i + 1, "UPDATE"))) {
      if (is(i + 2, "RESTRICT")) {
        i += 3;
      } else if (is(i + 2, "NO") && is(i + 3, "ACTION")) {
        i += 4;
      }
    } else if (is(i, "MATCH") && is(i + 1, "SIMPLE")) {
      i += 2;
    } else if (is(i, "MATCH") && is(i + 1, "FULL")) {
      out.matchFull = true;
      i += 2;
    } else if (is(i, "DEFERRABLE")) {
      i += 1;
    } else if (is(i, "NOT") && (is(i + 1, "DEFERRABLE") || is(i + 1, "VALID"))) {
      i += 2;
    } else if (is(i, "INITIALLY") && (is(i + 1, "DEFERRED") || is(i + 1, "IMMEDIATE"))) {
      i += 2;
    }
    if (i == start) {
      // Anything else (MATCH PARTIAL, an unknown action, a stray word) would be taken for a
      // constraint that is not kept.
      std::string_view rest = text.substr(static_cast<size_t>(words[i].data() - text.data()));
      return fail(errorf("REFERENCES: {} is not supported", formatQ(rest)));
    }
  }
  return out;
}

struct CdReferences {
  FKDef fk;
  bool matchFull = false;
};

Result<CdReferences> cdReadReferences(std::string_view text) {
  CdReferences out;
  // Every key starts as RESTRICT, and nothing read below changes it, since each action that would
  // is refused.
  out.fk.OnDelete = "RESTRICT";
  // The first ten bytes must spell REFERENCES in any letter case; shorter text fails here.
  if (text.size() < 10 || !equalFoldAscii(text.substr(0, 10), "REFERENCES")) {
    return fail(errorf("REFERENCES expected, got {}", formatQ(text)));
  }
  std::string_view rest = trimWhiteSpace(text.substr(10));
  size_t n = cdNameRun(rest);
  if (n == 0) return fail(Error("REFERENCES: table name expected"));
  std::string_view table = rest.substr(0, n);
  rest = rest.substr(n);
  // schema.table names the table, as everywhere else a table is named.
  while (rest.size() > 1 && rest[0] == '.' && cdNameRun(rest.substr(1)) > 0) {
    // Each .name moves the table on to the next segment, so both public.users and a.b.users
    // reference users. A dot with no name after it stays in rest and then fails as an unsupported
    // trailing clause.
    size_t m = cdNameRun(rest.substr(1));
    table = rest.substr(1, m);
    rest = rest.substr(1 + m);
  }
  out.fk.RefTable = toLowerUnicode(table);
  rest = trimWhiteSpace(rest);
  // The parent column list is optional. Without one, the key has no parent columns here, and
  // validateAndPrepareFKs later points it at the parent's single-column primary key.
  if (rest.starts_with('(')) {
    std::optional<CdParenList> list = cdParenList(rest);
    if (!list) return fail(Error("REFERENCES: unbalanced parentheses"));
    if (list->items.empty()) return fail(Error("REFERENCES: at least one column is required"));
    setFKParentColumns(out.fk, list->items);
    rest = list->after;
  }
  KVX_ASSIGN(CdTrailing trailing, cdReadTrailingClauses(rest));
  out.matchFull = trailing.matchFull;
  return out;
}

// The condition between the parentheses that open `text`; `item` names the whole for messages.
Result<std::string> cdCheckCondition(std::string_view text, std::string_view item) {
  text = trimWhiteSpace(text);
  if (!text.starts_with('(')) return fail(errorf("CHECK: expression expected in {}", formatQ(item)));
  ptrdiff_t close = findMatchingParenLiteral(text, 0);
  if (close < 0) return fail(errorf("CHECK: unbalanced parentheses in {}", formatQ(item)));
  // The condition is the text between the opening '(' and its matching ')', trimmed, so CHECK (a >
  // 0) NOT VALID gives a > 0.
  std::string_view condition = trimWhiteSpace(text.substr(1, static_cast<size_t>(close) - 1));
  // NOT VALID only spares existing rows, and a new table has none; anything else after the
  // condition would be a constraint that is not kept.
  std::string_view after = trimWhiteSpace(text.substr(static_cast<size_t>(close) + 1));
  std::vector<std::string_view> words = splitBlankWords(after);
  // Only the exact pair NOT VALID may follow. A lone NOT, or NOT VALID followed by DEFERRABLE, is
  // refused.
  bool notValid = words.size() == 2 && equalFoldAscii(words[0], "NOT") && equalFoldAscii(words[1], "VALID");
  if (!words.empty() && !notValid) return fail(errorf("CHECK: {} is not supported", formatQ(after)));
  return std::string(condition);
}

std::vector<std::string> cdLowerNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) out.push_back(toLowerUnicode(name));
  return out;
}

bool cdHasName(const std::vector<std::string>& names, std::string_view name) {
  std::string lower = toLowerUnicode(name);
  return std::find(names.begin(), names.end(), lower) != names.end();
}

}  // namespace

// One name goes into Column and several go into Columns, with the other field cleared first, so a
// reused FKDef keeps no earlier names. An empty list leaves both fields empty.
void setFKChildColumns(FKDef& fk, const std::vector<std::string_view>& names) {
  fk.Column.clear();
  fk.Columns.clear();
  if (names.size() == 1) {
    fk.Column = cdColumnName(names[0]);
    return;
  }
  for (std::string_view name : names) fk.Columns.push_back(cdColumnName(name));
}

// The referenced side uses the same layout: RefColumn for one name and RefColumns for several.
void setFKParentColumns(FKDef& fk, const std::vector<std::string_view>& names) {
  fk.RefColumn.clear();
  fk.RefColumns.clear();
  if (names.size() == 1) {
    fk.RefColumn = cdColumnName(names[0]);
    return;
  }
  for (std::string_view name : names) fk.RefColumns.push_back(cdColumnName(name));
}

Result<FKDef> parseReferencesClause(std::string_view text) {
  KVX_ASSIGN(CdReferences refs, cdReadReferences(trimWhiteSpace(text)));
  return refs.fk;
}

// (a, b) REFERENCES p (x, y) gives two children and two parents and passes. (a, b) REFERENCES p
// fails as a composite with no list, and (a) REFERENCES p (x, y) fails as 1 against 2. A single
// child with no list passes, and its parent is filled in later.
Result<FKDef> parseFKTail(std::string_view text, std::string_view name) {
  text = trimWhiteSpace(text);
  if (!text.starts_with('(')) return fail(Error("FOREIGN KEY: (column) expected"));
  std::optional<CdParenList> list = cdParenList(text);
  if (!list) return fail(Error("FOREIGN KEY: unbalanced parentheses"));
  if (list->items.empty()) return fail(Error("FOREIGN KEY: at least one column is required"));
  KVX_ASSIGN(CdReferences refs, cdReadReferences(list->after));
  FKDef fk = std::move(refs.fk);
  // The name is empty when the item had no CONSTRAINT name; the guard messages then describe the
  // key by its kind.
  fk.Name = std::string(name);
  setFKChildColumns(fk, list->items);
  size_t children = list->items.size();
  size_t parents = fk.ParentColumns().size();
  if (children > 1 && parents == 0) {
    return fail(Error(
        "FOREIGN KEY: a composite key needs an explicit REFERENCES column list (defaulting to the parent's primary "
        "key only works for a single-column key)"));
  }
  if (parents != 0 && parents != children) {
    return fail(errorf("FOREIGN KEY: {} referencing column(s) but {} referenced column(s) — they must match 1:1",
                       children, parents));
  }
  // MATCH FULL refuses a key that is null in some columns only; the checks skip any key with a
  // null, which is the same for one column and not for several.
  if (refs.matchFull && children > 1) {
    return fail(Error("FOREIGN KEY: MATCH FULL over several columns is not supported (only MATCH SIMPLE)"));
  }
  return fk;
}

// The check keeps its name, empty for an unnamed one, together with the condition text exactly as
// written between the parentheses.
Status parseColumnCheck(std::string_view body, std::string_view def, std::string_view name, TableConstraints& out) {
  KVX_ASSIGN(std::string condition, cdCheckCondition(body, def));
  out.checks.push_back(CheckDef{std::string(name), std::move(condition)});
  return {};
}

// Returns true when the item was a CHECK or FOREIGN KEY and was added to out. Returns false, with
// out unchanged, for anything else, such as UNIQUE or a column definition. Fails when a recognised
// item is malformed.
Result<bool> parseTableConstraint(std::string_view item, TableConstraints& out) {
  item = trimWhiteSpace(item);
  std::string_view name;
  std::string_view body = item;
  if (std::optional<std::string_view> tail = ddlKeywordTail(item, "CONSTRAINT")) {
    std::string_view rest = trimWhiteSpace(*tail);
    // A constraint name must be a bare run of name bytes, so a quoted name gives n == 0 and fails.
    size_t n = cdNameRun(rest);
    if (n == 0) return fail(errorf("CONSTRAINT: name expected in {}", formatQ(item)));
    name = rest.substr(0, n);
    body = trimWhiteSpace(rest.substr(n));
  }
  if (std::optional<std::string_view> tail = ddlKeywordTail(body, "CHECK")) {
    KVX_TRY(parseColumnCheck(*tail, item, name, out));
    return true;
  }
  if (std::optional<std::string_view> tail = ddlKeywordTail(body, "FOREIGN KEY")) {
    KVX_ASSIGN(FKDef fk, parseFKTail(*tail, name));
    out.foreignKeys.push_back(std::move(fk));
    return true;
  }
  return false;
}

// Compares the lists as sets of lower-cased names, ignoring order and case, so {Id, Org} equals
// {org, id}. Duplicates count, because the sizes must agree and the sorted lists are compared
// whole.
bool sameColumnSet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  std::vector<std::string> left = cdLowerNames(a);
  std::vector<std::string> right = cdLowerNames(b);
  std::sort(left.begin(), left.end());
  std::sort(right.begin(), right.end());
  return left == right;
}

// Letter case is ignored on both sides, and the first table whose name matches is returned.
std::optional<TableSchema> findSchema(Database& db, std::string_view name) {
  std::string lower = toLowerUnicode(name);
  for (TableSchema& schema : db.ListTables()) {
    if (toLowerUnicode(schema.Name) == lower) return std::move(schema);
  }
  return std::nullopt;
}

Result<std::vector<std::vector<std::string>>> validateAndPrepareFKs(Database& db, std::string_view table,
                                                                    const std::vector<Column>& columns,
                                                                    std::vector<FKDef>& foreignKeys) {
  // Own column names are lowered once, to check each child column and, for a self-reference, the
  // parent columns too.
  std::vector<std::string> ownNames;
  for (const Column& column : columns) ownNames.push_back(toLowerUnicode(column.Name));
  std::string ownLower = toLowerUnicode(table);

  std::vector<std::vector<std::string>> groups;
  // Keys are checked in order, and a key that names no parent columns is changed in place. The
  // result holds one group of child column names per key, in the same order as foreignKeys.
  for (FKDef& fk : foreignKeys) {
    std::vector<std::string> children = fk.ChildColumns();
    if (children.empty()) return fail(Error("FOREIGN KEY: at least one column is required"));
    for (const std::string& child : children) {
      if (!cdHasName(ownNames, child)) {
        return fail(errorf("FOREIGN KEY: column {} does not exist on {}", formatQ(child), table));
      }
    }

    bool self = toLowerUnicode(fk.RefTable) == ownLower;
    // A self-reference is resolved against the columns being declared rather than looked up in the
    // catalog.
    std::vector<Column> parentColumns = columns;
    if (!self) {
      std::optional<TableSchema> parent = findSchema(db, fk.RefTable);
      if (!parent) {
        return fail(errorf(
            "FOREIGN KEY: referenced table {} does not exist (create it first — Korvex validates references at "
            "CREATE TABLE)",
            formatQ(fk.RefTable)));
      }
      parentColumns = std::move(parent->Columns);
    }
    std::vector<std::string> parentNames;
    std::vector<std::string> primaryKey;
    for (const Column& column : parentColumns) {
      // Hidden columns can neither be referenced nor count toward the primary key set.
      if (IsHiddenColumn(column.Name)) continue;
      parentNames.push_back(toLowerUnicode(column.Name));
      if (column.PrimaryKey) primaryKey.push_back(toLowerUnicode(column.Name));
    }

    // REFERENCES users, where users has primary key id, sets RefColumn to id. The call fails when
    // users has no primary key or a key over several columns such as (org, id).
    if (fk.ParentColumns().empty()) {
      if (primaryKey.empty()) return fail(errorf("FOREIGN KEY: {} has no primary key to reference", fk.RefTable));
      // A key over several columns has no single column to default to.
      if (primaryKey.size() > 1) {
        return fail(errorf("FOREIGN KEY: the primary key of {} has several columns ({}) — name the referenced columns",
                           fk.RefTable, fmt::join(primaryKey, ", ")));
      }
      fk.RefColumn = primaryKey[0];
    }
    std::vector<std::string> parents = fk.ParentColumns();
    for (const std::string& parent : parents) {
      if (!cdHasName(parentNames, parent)) {
        return fail(errorf("FOREIGN KEY: referenced column {} does not exist on {}", formatQ(parent), fk.RefTable));
      }
    }

    // The parent's primary key always has a way to find a row: the row key for one column, and
    // the unique index the engine keeps over a key of several.
    bool accepted = sameColumnSet(parents, primaryKey);
    // For another table, a unique index over the same column set also qualifies. index.Column
    // holds a single-column index's name and index.Columns a composite index's names.
    if (!accepted && !self) {
      for (const IndexMeta& index : db.ListIndexes(fk.RefTable)) {
        if (!index.Unique) continue;
        std::vector<std::string> indexColumns = index.Columns.empty() ? std::vector<std::string>{index.Column}
                                                                      : index.Columns;
        if (sameColumnSet(indexColumns, parents)) {
          accepted = true;
          break;
        }
      }
    }
    if (!accepted) {
      // A self-reference can match only its own primary key, since the declared table has no index
      // yet to search.
      if (self) {
        return fail(errorf(
            "FOREIGN KEY: a self-referencing key may only reference the table's own single-column PRIMARY KEY — a "
            "UNIQUE index over {}({}) cannot exist yet at CREATE TABLE time",
            fk.RefTable, fmt::join(parents, ", ")));
      }
      return fail(errorf(
          "FOREIGN KEY: {}({}) must be the PRIMARY KEY or a UNIQUE-indexed column set — otherwise every child write "
          "would be a table scan",
          fk.RefTable, fmt::join(parents, ", ")));
    }
    // The group holds the child names as written in the key, not lower-cased here.
    groups.push_back(std::move(children));
  }
  return groups;
}

}  // namespace korvex
