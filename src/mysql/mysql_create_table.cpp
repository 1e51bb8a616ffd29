/*
 * Translates a MySQL CREATE TABLE into the common dialect and runs it through execCreateTable.
 * execCreateTableMySQL takes the first '(' and its matching ')' as the column list. It reads the
 * table name and IF NOT EXISTS from the text before the list and refuses a SELECT, AS, LIKE,
 * IGNORE or REPLACE tail after it. translateItems rewrites each item: column definitions go
 * through mysqlNormalizeColumnDef, and table items are rebuilt, kept or dropped. The rebuilt
 * statement lists every column before every table item, and a table-exists error under IF NOT
 * EXISTS becomes a notice result instead of a failure.
 */
#include "mysql/mysql_create_table.h"

#include <array>
#include <vector>

#include <fmt/ranges.h>

#include "base/text/quote.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "pg/pg_entry.h"
#include "sql/stmt/ddl.h"
#include "sql/text/ddl_column_text.h"
#include "sql/text/ddl_text.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// Matched byte for byte, so callers pass the upper-cased type word; any word in none of these
// lists (VARCHAR, DATETIME, JSON) maps to TEXT.
constexpr std::array<std::string_view, 10> kMySQLIntTypes = {"INT",  "INTEGER", "TINYINT", "SMALLINT", "MEDIUMINT",
                                                              "BIGINT", "INT2", "INT4",    "INT8",     "INT64"};
constexpr std::array<std::string_view, 9> kMySQLFloatTypes = {"FLOAT", "DOUBLE", "REAL",   "DECIMAL", "DEC",
                                                               "NUMERIC", "FIXED", "FLOAT4", "FLOAT8"};
constexpr std::array<std::string_view, 3> kMySQLBoolTypes = {"BOOL", "BOOLEAN", "BIT"};
// Compared with the lower-cased name, so a misspelt clause such as "CREATE TABLE IF EXISTS ("
// leaves "exists" as the last word and is refused rather than creating a table of that name.
constexpr std::array<std::string_view, 5> kReservedTableNames = {"if", "not", "exists", "table", "create"};

// Linear scan with exact comparison; the lists hold at most ten words.
template <size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

// The first token of a DEFAULT clause's body: a quoted literal, a parenthesised expression, or
// the first word; what follows (COMMENT '…' and the like) is no part of the default.
std::string_view defaultToken(std::string_view body) {
  body = trimWhiteSpace(body);
  if (body.empty()) return body;
  // A quoted literal ends after its closing quote, e.g. "'abc' COMMENT 'x'" gives "'abc'".
  if (isSqlQuoteByte(body.front())) return body.substr(0, skipQuotedRun(body, 0));
  if (body.front() == '(') {
    // An unmatched '(' keeps the whole body rather than cutting it at an arbitrary point.
    ptrdiff_t close = findMatchingParenLiteral(body, 0);
    return close < 0 ? body : body.substr(0, static_cast<size_t>(close) + 1);
  }
  // A bare token runs to the first blank, with quoted runs skipped whole so a blank inside quotes
  // does not end it.
  size_t end = 0;
  while (end < body.size() && !isAsciiSpace(body[end])) {
    if (isSqlQuoteByte(body[end])) {
      end = skipQuotedRun(body, end);  // b'1', _utf8'x'
      continue;
    }
    ++end;
  }
  // A comma stuck to the token is dropped, e.g. "0," gives "0".
  return trimRightBytes(body.substr(0, end), ",");
}

// Refuses what after the column list would change the table's contents or shape.
Status checkTableOptions(std::string_view tail) {
  tail = trimWhiteSpace(tail);
  if (tail.empty()) return {};
  // SELECT is refused anywhere in the tail, the other words only at its start; ENGINE=, CHARSET=
  // and the like fall through and are dropped.
  if (findKeywordLiteral(tail, "SELECT") >= 0 || startsWithFoldAscii(tail, "AS ") ||
      startsWithFoldAscii(tail, "LIKE ") || startsWithFoldAscii(tail, "IGNORE ") ||
      startsWithFoldAscii(tail, "REPLACE ")) {
    return fail(Error("CREATE TABLE … SELECT is not supported"));
  }
  return {};
}

struct TableName {
  std::string name;
  bool ifNotExists = false;
};

// The name is the last blank-separated word after "TABLE " (6 bytes), after an optional IF NOT
// EXISTS; e.g. "CREATE TABLE IF NOT EXISTS shop.Orders " gives "orders" with ifNotExists set.
Result<TableName> readTableName(std::string_view head) {
  const size_t tableAt = findFoldAscii(head, "TABLE ");
  if (tableAt == std::string_view::npos) return fail(Error("bad CREATE TABLE syntax: no TABLE keyword"));
  std::string_view between = trimWhiteSpace(head.substr(tableAt + 6));
  TableName out;
  if (std::optional<std::string_view> rest = ddlKeywordTail(between, "IF NOT EXISTS")) {
    out.ifNotExists = true;
    between = trimWhiteSpace(*rest);
  }
  std::vector<std::string_view> words = splitBlankWords(between);
  if (words.empty()) return fail(Error("bad CREATE TABLE: missing table name"));
  // Lower-casing comes before the qualifier is cut, and the part after the last '.' loses its
  // quotes a second time.
  std::string name = toLowerUnicode(stripQuotes(words.back()));
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name = std::string(stripQuotes(name.substr(dot + 1)));
  if (name.empty()) return fail(Error("bad CREATE TABLE: missing table name"));
  for (std::string_view reserved : kReservedTableNames) {
    if (name == reserved) return fail(errorf("bad CREATE TABLE syntax: unexpected keyword {} as table name", formatQ(name)));
  }
  out.name = std::move(name);
  return out;
}

// The items of the column list in the common dialect: column definitions first, then the table
// items (constraints, keys).
struct TableItems {
  std::vector<std::string> columns;
  std::vector<std::string> tableItems;
};

// Empty pieces, such as one after a trailing comma, are skipped.
TableItems translateItems(std::string_view list) {
  TableItems out;
  for (std::string_view piece : splitTopLevelLiteral(list, ',')) {
    std::string_view item = trimWhiteSpace(piece);
    if (item.empty()) continue;
    // Rebuilt from its column names only, so anything else written in the item is dropped.
    if (ddlHasKeywordPrefix(item, "PRIMARY KEY")) {
      out.tableItems.push_back(fmt::format("PRIMARY KEY ({})", fmt::join(constraintColumnNames(item), ", ")));
    } else if (std::optional<TableIndexClause> index = tableIndexClause(item)) {
      // Plain keys only speed reads up; the engine does not build them from here.
      if (index->unique) out.tableItems.push_back(fmt::format("UNIQUE ({})", fmt::join(index->columns, ", ")));
    } else if (ddlHasKeywordPrefix(item, "CHECK") || ddlHasKeywordPrefix(item, "FOREIGN KEY") ||
               ddlHasKeywordPrefix(item, "CONSTRAINT")) {
      // Kept exactly as written, for the common executor to read.
      out.tableItems.emplace_back(item);
    } else {
      // Whatever is neither key nor constraint is taken as a column definition.
      out.columns.push_back(mysqlNormalizeColumnDef(item));
    }
  }
  return out;
}

}  // namespace

// Tried in order INT, FLOAT, BOOL, then TEXT, e.g. "BIGINT" gives INT, "DECIMAL" FLOAT, "BIT"
// BOOL.
std::string_view mysqlEngineType(std::string_view typeWord) {
  if (isOneOf(typeWord, kMySQLIntTypes)) return "INT";
  if (isOneOf(typeWord, kMySQLFloatTypes)) return "FLOAT";
  if (isOneOf(typeWord, kMySQLBoolTypes)) return "BOOL";
  return "TEXT";
}

std::string mysqlNormalizeColumnDef(std::string_view def) {
  Result<ColumnDefText> parts = readColumnDefText(def);
  // A definition without a name and type comes back unchanged.
  if (!parts) return std::string(def);
  // Arguments are cut and the word upper-cased, e.g. "varchar(255)" gives "VARCHAR".
  std::string typeWord = toAsciiUpper(parts->type.substr(0, parts->type.find('(')));
  // A quoted name is re-quoted with double quotes.
  std::string name = parts->quoted ? "\"" + parts->name + "\"" : parts->name;
  // SERIAL returns at once, so any clauses written after it are dropped.
  if (typeWord == "SERIAL") return name.append(" INT PRIMARY KEY AUTO_INCREMENT");

  bool primaryKey = false, autoIncrement = false, notNull = false, unique = false;
  std::string defaultText;
  std::vector<std::string_view> kept;  // CHECK and REFERENCES clauses, as written
  // Flags only record presence; a second DEFAULT overwrites the first.
  for (const ColumnClause& clause : splitColumnClauses(parts->rest)) {
    switch (clause.kind) {
      case ColumnClauseKind::PrimaryKey: primaryKey = true; break;
      case ColumnClauseKind::AutoIncrement: autoIncrement = true; break;
      case ColumnClauseKind::NotNull: notNull = true; break;
      case ColumnClauseKind::Unique: unique = true; break;
      case ColumnClauseKind::Default: defaultText = std::string(defaultToken(clause.body)); break;
      case ColumnClauseKind::Check:
      case ColumnClauseKind::References:
      case ColumnClauseKind::Generated:  // refused by the common executor: its values would be missing
        kept.push_back(clause.text);
        break;
      default: break;
    }
  }
  // The output order is fixed whatever the input order, e.g. "id BIGINT NOT NULL AUTO_INCREMENT"
  // gives "id INT PRIMARY KEY AUTO_INCREMENT NOT NULL".
  std::string out = std::move(name);
  out.append(" ").append(mysqlEngineType(typeWord));
  // An auto-increment column is always the key.
  if (primaryKey || autoIncrement) out += " PRIMARY KEY";
  if (autoIncrement) out += " AUTO_INCREMENT";
  if (notNull) out += " NOT NULL";
  if (unique) out += " UNIQUE";
  // An empty default token adds no DEFAULT clause.
  if (!defaultText.empty()) out.append(" DEFAULT ").append(defaultText);
  for (std::string_view clause : kept) out.append(" ").append(clause);
  return out;
}

Result<StatementResult> execCreateTableMySQL(Database& db, std::string_view sql) {
  const size_t open = sql.find('(');
  // No '(' at all leaves close at -1, refused as bad syntax.
  const ptrdiff_t close = open == std::string_view::npos ? -1 : findMatchingParenLiteral(sql, static_cast<ptrdiff_t>(open));
  if (close < 0) return fail(Error("bad CREATE TABLE syntax"));
  KVX_ASSIGN(TableName table, readTableName(sql.substr(0, open)));
  KVX_TRY(checkTableOptions(sql.substr(static_cast<size_t>(close) + 1)));

  TableItems items = translateItems(sql.substr(open + 1, static_cast<size_t>(close) - open - 1));
  std::vector<std::string> all = std::move(items.columns);
  // Column definitions come before table items.
  all.insert(all.end(), items.tableItems.begin(), items.tableItems.end());
  Result<StatementResult> created =
      execCreateTable(db, fmt::format("CREATE TABLE {} ({})", table.name, fmt::join(all, ", ")));
  // Only a table-exists error under IF NOT EXISTS is turned into a notice; every other error is
  // returned as is.
  if (!created && table.ifNotExists && isTableExistsError(created.error())) {
    StatementResult existed = StatementResult::exec(0);
    existed.set("notice", Value("table already exists"));
    existed.set("created", Value(table.name));
    existed.set("existed", Value(true));
    return existed;
  }
  return created;
}

}  // namespace korvex
