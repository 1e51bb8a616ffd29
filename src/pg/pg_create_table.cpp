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
#include "sql/text/ddl_text.h"
#include "pg/pg_entry.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

// The type word of a column definition: its second word, upper-cased, cut at its first '('.
std::string pgctTypeWord(std::string_view def) {
  std::vector<std::string_view> words = splitBlankWords(def);
  if (words.size() < 2) return {};
  std::string type = toAsciiUpper(words[1]);
  if (size_t paren = type.find('('); paren != std::string::npos) type.resize(paren);
  return type;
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

// The first keyword match that is not at the very start of the text (a column may be named like
// the keyword), or -1.
ptrdiff_t pgctKeywordAfterStart(std::string_view text, std::string_view phrase) {
  ptrdiff_t at = ddlIndexKeyword(text, phrase);
  if (at != 0) return at;
  ptrdiff_t later = ddlIndexKeyword(text.substr(1), phrase);
  return later < 0 ? -1 : later + 1;
}

// What the column list of a statement is read into before anything is created.
struct PgctTablePlan {
  std::vector<std::string> columns;      // definitions in the common dialect
  std::vector<std::string> constraints;  // FOREIGN KEY and CHECK items, as met
  std::vector<std::string> primaryKey;
  std::vector<std::string> serial;
  std::vector<std::string> unique;
  std::vector<std::vector<std::string>> compositeUnique;
};

void pgctAddUnique(PgctTablePlan& plan, std::vector<std::string> names) {
  if (names.size() == 1) {
    plan.unique.push_back(std::move(names[0]));
  } else if (names.size() > 1) {
    plan.compositeUnique.push_back(std::move(names));
  }
}

void pgctReadColumn(std::string_view piece, PgctTablePlan& plan) {
  std::vector<std::string_view> words = splitBlankWords(piece);
  std::string column = words.empty() ? std::string() : toLowerUnicode(words[0]);
  std::string def(piece);

  // An inline REFERENCES becomes a table constraint on this column, taking everything after it
  // (ON DELETE and the like) along.
  if (size_t ref = findFoldAscii(def, " REFERENCES "); ref != std::string::npos) {
    plan.constraints.push_back("FOREIGN KEY (" + column + ") " + std::string(trimWhiteSpace(std::string_view(def).substr(ref + 1))));
    def = std::string(trimWhiteSpace(std::string_view(def).substr(0, ref)));
  }

  if (ptrdiff_t check = pgctKeywordAfterStart(def, "CHECK"); check > 0) {
    size_t open = def.find('(', static_cast<size_t>(check));
    ptrdiff_t close = open == std::string::npos ? -1 : findMatchingParenLiteral(def, static_cast<ptrdiff_t>(open));
    if (close >= 0) {
      std::string_view text = def;
      plan.constraints.push_back("CHECK " + std::string(text.substr(open, static_cast<size_t>(close) + 1 - open)));
      std::string before(trimWhiteSpace(text.substr(0, static_cast<size_t>(check))));
      std::string after(trimWhiteSpace(text.substr(static_cast<size_t>(close) + 1)));
      def = std::string(trimWhiteSpace(before + " " + after));
    }
  }

  if (pgctIsSerialType(pgctTypeWord(def)) || ddlIndexKeyword(def, "AS IDENTITY") >= 0) {
    std::string serialDef = column + " INT NOT NULL";
    if (ddlIndexKeyword(def, "PRIMARY KEY") >= 0) serialDef += " PRIMARY KEY";
    plan.serial.push_back(column);
    plan.columns.push_back(std::move(serialDef));
    return;
  }

  std::string normalized = pgNormalizeColumnDef(def);
  if (ddlIndexKeyword(def, "UNIQUE") >= 0) {
    plan.unique.push_back(column);
    // The unique index built after the table serves as the column's index. Only the modifier
    // goes: it precedes the DEFAULT clause, whose value may spell the same word.
    if (size_t indexed = normalized.find(" INDEXED"); indexed != std::string::npos) {
      normalized.erase(indexed, std::string_view(" INDEXED").size());
    }
  }
  plan.columns.push_back(std::move(normalized));
}

void pgctReadItem(std::string_view piece, PgctTablePlan& plan) {
  if (ddlHasKeywordPrefix(piece, "PRIMARY KEY")) {
    for (std::string& name : constraintColumnNames(piece)) plan.primaryKey.push_back(std::move(name));
    return;
  }
  if (ddlHasKeywordPrefix(piece, "CONSTRAINT")) {
    if (ddlIndexKeyword(piece, "PRIMARY KEY") >= 0) {
      for (std::string& name : constraintColumnNames(piece)) plan.primaryKey.push_back(std::move(name));
    } else if (ddlIndexKeyword(piece, "FOREIGN KEY") >= 0 || ddlIndexKeyword(piece, "CHECK") >= 0) {
      plan.constraints.emplace_back(piece);
    } else if (ddlIndexKeyword(piece, "UNIQUE") >= 0) {
      pgctAddUnique(plan, constraintColumnNames(piece));
    }
    return;
  }
  if (ddlHasKeywordPrefix(piece, "CHECK") || ddlHasKeywordPrefix(piece, "FOREIGN KEY")) {
    plan.constraints.emplace_back(piece);
    return;
  }
  if (ddlHasKeywordPrefix(piece, "UNIQUE")) {
    size_t open = piece.find('(');
    size_t close = piece.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
    std::vector<std::string> names;
    for (std::string_view name : splitTrim(piece.substr(open + 1, close - open - 1), ",")) {
      names.push_back(toLowerUnicode(stripNameQuotes(name)));
    }
    pgctAddUnique(plan, std::move(names));
    return;
  }
  pgctReadColumn(piece, plan);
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

}  // namespace

std::string extractDefaultClause(std::string_view def) {
  ptrdiff_t at = findKeywordLiteral(def, "DEFAULT");
  if (at < 0) return {};
  std::string_view rest = trimWhiteSpace(def.substr(static_cast<size_t>(at) + std::string_view("DEFAULT").size()));
  if (rest.empty()) return {};
  std::string_view value;
  if (isSqlQuoteByte(rest.front())) {
    value = rest.substr(0, skipQuotedRun(rest, 0));
  } else {
    size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\r' && rest[end] != '\n') ++end;
    value = rest.substr(0, end);
    while (!value.empty() && value.back() == ',') value.remove_suffix(1);
  }
  return "DEFAULT " + std::string(value);
}

std::string pgNormalizeColumnDef(std::string_view def) {
  std::vector<std::string_view> words = splitBlankWords(def);
  if (words.size() < 2) return std::string(def);
  std::string rest;
  for (size_t i = 2; i < words.size(); ++i) {
    if (i > 2) rest += ' ';
    rest += words[i];
  }
  rest = toAsciiUpper(rest);
  auto has = [&](std::string_view s) { return rest.find(s) != std::string::npos; };

  std::vector<std::string> modifiers;
  if (has("PRIMARY KEY")) modifiers.emplace_back("PRIMARY KEY");
  if (has("AUTO_INCREMENT") || has("AUTOINCREMENT")) {
    modifiers.emplace_back("AUTO_INCREMENT");
    if (!has("PRIMARY KEY")) modifiers.emplace_back("PRIMARY KEY");
  }
  if (has("NOT NULL")) modifiers.emplace_back("NOT NULL");
  if (has("UNIQUE")) modifiers.emplace_back("INDEXED");
  if (std::string dflt = extractDefaultClause(def); !dflt.empty()) modifiers.push_back(std::move(dflt));

  std::string out = std::string(words[0]) + " " + std::string(pgctEngineType(pgctTypeWord(def)));
  if (!modifiers.empty()) out += fmt::format(" {}", fmt::join(modifiers, " "));
  return out;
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

Result<StatementResult> execCreateTablePG(Database& db, std::string_view sql, bool ifNotExists) {
  size_t open = sql.find('(');
  size_t close = sql.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return fail(Error("bad CREATE TABLE syntax"));
  }
  KVX_ASSIGN(std::string table, pgctTableName(sql, open));

  PgctTablePlan plan;
  for (std::string_view piece : splitTopLevelLiteral(sql.substr(open + 1, close - open - 1), ',')) {
    piece = trimWhiteSpace(piece);
    if (!piece.empty()) pgctReadItem(piece, plan);
  }
  // A table-level key marks each of its columns; a composite key marks them all.
  for (const std::string& key : plan.primaryKey) {
    for (std::string& def : plan.columns) {
      std::vector<std::string_view> words = splitBlankWords(def);
      if (words.empty() || toLowerUnicode(stripNameQuotes(words[0])) != toLowerUnicode(key)) continue;
      if (findFoldAscii(def, "PRIMARY KEY") == std::string::npos) def += " PRIMARY KEY";
    }
  }

  std::vector<std::string> items = plan.columns;
  items.insert(items.end(), plan.constraints.begin(), plan.constraints.end());
  Result<StatementResult> created = execCreateTable(db, fmt::format("CREATE TABLE {} ({})", table, fmt::join(items, ", ")));
  if (!created) {
    if (!ifNotExists || !isTableExistsError(created.error())) return created;
    StatementResult existed = StatementResult::exec(0);
    existed.set("notice", Value("table already exists"));
    existed.set("created", Value(table));
    existed.set("existed", Value(true));
    return existed;
  }

  // A missing sequence or default leaves the column without a generated value but the table
  // usable, so neither fails the statement.
  for (const std::string& column : plan.serial) {
    std::string sequence = table + "_" + column + "_seq";
    (void)db.CreateSequence(sequence, 1, 1);
    (void)db.SetColumnDefault(table, column, "nextval('" + sequence + "')");
  }

  for (const std::string& column : plan.unique) {
    Result<StatementResult> built =
        execCreateIndex(db, fmt::format("CREATE UNIQUE INDEX idx_{}_{} ON {} ({})", table, column, table, column));
    if (!built && !built.error().is(Code::IndexExists)) {
      return fail(wrap(fmt::format("creating unique index on {}", column), built.error()));
    }
  }
  for (const std::vector<std::string>& columns : plan.compositeUnique) {
    Result<StatementResult> built = execCreateIndex(
        db, fmt::format("CREATE UNIQUE INDEX idx_{}_{} ON {} ({})", table, fmt::join(columns, "_"), table,
                        fmt::join(columns, ", ")));
    if (!built && !built.error().is(Code::IndexExists)) {
      return fail(wrap(fmt::format("creating composite unique index on ({})", fmt::join(columns, ", ")), built.error()));
    }
  }
  return created;
}

}  // namespace korvex
