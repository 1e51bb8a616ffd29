// PostgreSQL CREATE TABLE onto the common dialect's CREATE TABLE, plus sequences and unique indexes.
#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "pg/pg_create_table.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode_case.h"
#include "engine/database.h"
#include "engine/value.h"
#include "sql/stmt/ddl.h"
#include "sql/text/ddl_column_text.h"
#include "sql/text/ddl_text.h"
#include "pg/pg_entry.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

// The type word of a column definition, upper-cased and cut at its first '('.
std::string pgctTypeWord(std::string_view type) {
  std::string word = toAsciiUpper(type);
  if (size_t paren = word.find('('); paren != std::string::npos) word.resize(paren);
  return word;
}

std::string_view pgctEngineType(std::string_view typeWord) {
  static constexpr std::array<std::string_view, 10> kInts = {"INT",    "INT2",   "INT4",     "INT8",    "INT64",
                                                             "INTEGER", "BIGINT", "SMALLINT", "TINYINT", "MEDIUMINT"};
  static constexpr std::array<std::string_view, 8> kFloats = {"FLOAT",  "FLOAT4",  "FLOAT8",  "REAL",
                                                              "DOUBLE", "NUMERIC", "DECIMAL", "MONEY"};
  if (std::find(kInts.begin(), kInts.end(), typeWord) != kInts.end()) return "INT";
  if (std::find(kFloats.begin(), kFloats.end(), typeWord) != kFloats.end()) return "FLOAT";
  if (typeWord == "BOOL" || typeWord == "BOOLEAN") return "BOOL";
  return "TEXT";
}

bool pgctIsSerialType(std::string_view typeWord) {
  return typeWord == "SERIAL" || typeWord == "BIGSERIAL" || typeWord == "SMALLSERIAL";
}

bool pgctIsReservedName(std::string_view name) {
  return name == "if" || name == "not" || name == "exists" || name == "table" || name == "create";
}

// The column name as the common dialect reads it back: plain when it was written plain and is one
// word, else quoted (a quoted "check" stays a column, not a CHECK item).
std::string pgctCommonName(std::string_view name, bool quoted) {
  bool plain = !name.empty() && !quoted;
  for (char c : name) {
    if (!isSqlWordByte(c) && static_cast<unsigned char>(c) < 0x80) plain = false;
  }
  if (plain) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool pgctHasClause(const std::vector<ColumnClause>& clauses, ColumnClauseKind kind) {
  return std::any_of(clauses.begin(), clauses.end(), [kind](const ColumnClause& c) { return c.kind == kind; });
}

// One column in the common dialect; see pgNormalizeColumnDef.
std::string pgctCommonColumn(const ColumnDefText& def, const std::vector<ColumnClause>& clauses) {
  std::vector<std::string> modifiers;
  bool primary = pgctHasClause(clauses, ColumnClauseKind::PrimaryKey);
  if (primary) modifiers.emplace_back("PRIMARY KEY");
  if (pgctHasClause(clauses, ColumnClauseKind::AutoIncrement)) {
    modifiers.emplace_back("AUTO_INCREMENT");
    if (!primary) modifiers.emplace_back("PRIMARY KEY");
  }
  if (pgctHasClause(clauses, ColumnClauseKind::NotNull)) modifiers.emplace_back("NOT NULL");
  if (pgctHasClause(clauses, ColumnClauseKind::Unique)) modifiers.emplace_back("UNIQUE");
  for (const ColumnClause& clause : clauses) {
    if (clause.kind == ColumnClauseKind::Default && !clause.body.empty()) {
      modifiers.push_back("DEFAULT " + std::string(clause.body));
    }
  }
  std::string out = pgctCommonName(def.name, def.quoted) + " " + std::string(pgctEngineType(pgctTypeWord(def.type)));
  if (!modifiers.empty()) out += fmt::format(" {}", fmt::join(modifiers, " "));
  return out;
}

// What the column list of a statement is read into before anything is created.
struct PgctTablePlan {
  std::vector<std::string> items;   // columns and table items in the common dialect
  std::vector<std::string> serial;  // lower-case names of the columns that draw from a sequence
};

Status pgctReadColumn(std::string_view piece, PgctTablePlan& plan) {
  KVX_ASSIGN(ColumnDefText def, readColumnDefText(piece));
  std::vector<ColumnClause> clauses = splitColumnClauses(def.rest);
  std::string column = toLowerUnicode(def.name);
  std::vector<std::string> constraints;
  bool identity = false;
  for (const ColumnClause& clause : clauses) {
    switch (clause.kind) {
      case ColumnClauseKind::Generated:
        if (ddlIndexKeyword(clause.body, "IDENTITY") < 0) {
          return fail(errorf("column {}: generated columns are not supported yet", def.name));
        }
        identity = true;
        break;
      // REFERENCES (with ON DELETE and the like) and CHECK become table constraints of the column.
      case ColumnClauseKind::References:
        constraints.push_back("FOREIGN KEY (" + pgctCommonName(def.name, def.quoted) + ") " +
                              pgStripIdentifierQuotes(clause.text));
        break;
      case ColumnClauseKind::Check:
        constraints.push_back(pgStripIdentifierQuotes(clause.text));
        break;
      default:
        break;
    }
  }
  if (identity || pgctIsSerialType(pgctTypeWord(def.type))) {
    std::string serialDef = pgctCommonName(def.name, def.quoted) + " INT NOT NULL";
    if (pgctHasClause(clauses, ColumnClauseKind::PrimaryKey)) serialDef += " PRIMARY KEY";
    if (pgctHasClause(clauses, ColumnClauseKind::Unique)) serialDef += " UNIQUE";
    plan.serial.push_back(column);
    plan.items.push_back(std::move(serialDef));
  } else {
    plan.items.push_back(pgctCommonColumn(def, clauses));
  }
  plan.items.insert(plan.items.end(), constraints.begin(), constraints.end());
  return {};
}

Status pgctReadItem(std::string_view piece, PgctTablePlan& plan) {
  // Table items read alike in both dialects: they go on as written, names unquoted.
  static constexpr std::string_view kTableItems[] = {"PRIMARY KEY", "CONSTRAINT", "CHECK", "FOREIGN KEY",
                                                     "UNIQUE",      "LIKE",       "EXCLUDE"};
  for (std::string_view lead : kTableItems) {
    if (ddlHasKeywordPrefix(piece, lead)) {
      plan.items.push_back(pgStripIdentifierQuotes(piece));
      return {};
    }
  }
  if (std::optional<TableIndexClause> clause = tableIndexClause(piece); clause && !clause->unique) {
    return fail(errorf("CREATE TABLE: {}: PostgreSQL has no index items in CREATE TABLE; use CREATE INDEX", piece));
  }
  return pgctReadColumn(piece, plan);
}

// The table name of the statement (schema and quotes dropped, lower case), or the syntax error.
Result<std::string> pgctTableName(std::string_view sql, size_t open) {
  size_t table = findFoldAscii(sql, "TABLE ");
  if (table == std::string::npos) return fail(Error("bad CREATE TABLE syntax: no TABLE keyword"));
  size_t nameStart = table + std::string_view("TABLE ").size();
  if (open < nameStart) return fail(Error("bad CREATE TABLE syntax"));
  std::vector<std::string_view> words = splitBlankWords(sql.substr(nameStart, open - nameStart));
  if (words.empty()) return fail(Error("bad CREATE TABLE syntax"));
  std::string name = toLowerUnicode(stripQuotes(words.back()));
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name = std::string(stripQuotes(name.substr(dot + 1)));
  if (pgctIsReservedName(name)) {
    return fail(errorf("bad CREATE TABLE syntax: unexpected keyword {} as table name", formatQ(name)));
  }
  return name;
}

// Every IF NOT EXISTS (any letter case, with the white space between and around its words) as
// one blank.
std::string pgctReplaceIfNotExists(std::string_view sql) {
  std::string out;
  size_t i = 0;
  while (i < sql.size()) {
    size_t wordAt = skipAsciiSpace(sql, i);
    if (std::optional<size_t> end = ddlKeywordAt(sql, wordAt, "IF NOT EXISTS")) {
      size_t after = skipAsciiSpace(sql, *end);
      out += ' ';
      i = after;
      continue;
    }
    out += sql[i];
    ++i;
  }
  return out;
}

// Gives every serial column its sequence and nextval default. A sequence of the same name left by an
// earlier table of this name is drawn from again. Without its default a serial column would take
// no values, so any other failure takes the table back, with the sequences made for it.
Status pgctAttachSequences(Database& db, const std::string& table, const std::vector<std::string>& serial) {
  std::vector<std::string> made;
  for (const std::string& column : serial) {
    std::string sequence = table + "_" + column + "_seq";
    Status step = db.CreateSequence(sequence, 1, 1);
    if (step || !step.error().message().ends_with("already exists")) {
      // A failed create may still have left the sequence behind (its change reached the log).
      made.push_back(sequence);
    } else {
      step = Status{};
    }
    if (step) step = db.SetColumnDefault(table, column, "nextval('" + sequence + "')");
    if (!step) {
      (void)db.DropTable(table);
      for (const std::string& name : made) (void)db.sequences().DropSequence(name, true);
      return fail(errorf("column {}: sequence {}: {}", column, sequence, step.error().message()));
    }
  }
  return {};
}

}  // namespace

std::string extractDefaultClause(std::string_view def) {
  Result<ColumnDefText> text = readColumnDefText(def);
  if (!text) return {};
  for (const ColumnClause& clause : splitColumnClauses(text->rest)) {
    if (clause.kind != ColumnClauseKind::Default) continue;
    std::string_view value = clause.body;
    while (!value.empty() && value.back() == ',') value.remove_suffix(1);
    return value.empty() ? std::string() : "DEFAULT " + std::string(value);
  }
  return {};
}

std::string pgNormalizeColumnDef(std::string_view def) {
  Result<ColumnDefText> text = readColumnDefText(def);
  if (!text) return std::string(def);
  return pgctCommonColumn(*text, splitColumnClauses(text->rest));
}

std::string pgNormalizeCreateTable(std::string_view sql) {
  if (findFoldAscii(sql, "IF NOT EXISTS") == std::string::npos) return std::string(sql);
  std::string replaced = pgctReplaceIfNotExists(sql);
  size_t open = replaced.find('(');
  size_t close = replaced.rfind(')');
  size_t table = findFoldAscii(replaced, "TABLE ");
  if (open == std::string::npos || close == std::string::npos || close < open || table == std::string::npos) {
    return replaced;
  }
  size_t nameStart = table + std::string_view("TABLE ").size();
  if (open < nameStart) return replaced;
  std::string_view name = trimWhiteSpace(std::string_view(replaced).substr(nameStart, open - nameStart));
  if (name.empty()) return replaced;
  return std::string(kPgCreateIfNotExistsPrefix) + " " + std::string(name) + " " +
         replaced.substr(open, close + 1 - open);
}

Result<StatementResult> execCreateTablePG(Database& db, std::string_view written, bool ifNotExists) {
  std::string text = stripSQLComments(written).text;
  std::string_view sql = trimWhiteSpace(text);
  size_t open = sql.find('(');
  ptrdiff_t close = open == std::string_view::npos ? -1 : findMatchingParenLiteral(sql, static_cast<ptrdiff_t>(open));
  if (close < 0) return fail(Error("bad CREATE TABLE syntax"));
  KVX_TRY(ddlCheckNoTail(sql.substr(static_cast<size_t>(close) + 1)));
  std::string head = pgStripIdentifierQuotes(sql.substr(0, open));
  KVX_ASSIGN(std::string table, pgctTableName(head, head.size()));

  PgctTablePlan plan;
  for (std::string_view piece : splitTopLevelLiteral(sql.substr(open + 1, static_cast<size_t>(close) - open - 1), ',')) {
    piece = trimWhiteSpace(piece);
    if (!piece.empty()) KVX_TRY(pgctReadItem(piece, plan));
  }

  Result<StatementResult> created =
      execCreateTable(db, fmt::format("CREATE TABLE {} ({})", table, fmt::join(plan.items, ", ")));
  if (!created) {
    if (!ifNotExists || !isTableExistsError(created.error())) return created;
    StatementResult existed = StatementResult::exec(0);
    existed.set("notice", Value("table already exists"));
    existed.set("created", Value(table));
    existed.set("existed", Value(true));
    return existed;
  }

  KVX_TRY(pgctAttachSequences(db, table, plan.serial));
  return created;
}

}  // namespace korvex
