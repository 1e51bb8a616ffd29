/*
 * Answers SHOW and DESC/DESCRIBE statements from the open database's catalog, each as a
 * select-shaped result. execShowMySQL upper-cases the trimmed text, takes the first entry of
 * kShowPrefixes that prefixes it, and dispatches on that entry's kind. The column, index and
 * CREATE TABLE answers first get a table name from mysqlExtractObjectAfter. It finds a keyword in
 * an upper-cased copy and reads the following word at the same offset in the text as written, so
 * the name keeps its letter case. Hidden columns are left out of both the column list and the
 * CREATE TABLE text.
 */
#include "mysql/mysql_show.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/ranges.h>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// Empty covers the statements answered with an empty Variable_name/Value result.
enum class ShowKind { Tables, Databases, Columns, Indexes, CreateTable, Empty };

struct ShowPrefix {
  std::string_view prefix;
  ShowKind kind;
};

// Tested in this order; the first prefix of the upper-cased statement decides.
constexpr std::array<ShowPrefix, 18> kShowPrefixes = {{
    {"SHOW TABLES", ShowKind::Tables},       {"SHOW FULL TABLES", ShowKind::Tables},
    {"SHOW DATABASES", ShowKind::Databases}, {"SHOW SCHEMAS", ShowKind::Databases},
    {"SHOW COLUMNS", ShowKind::Columns},     {"SHOW FULL COLUMNS", ShowKind::Columns},
    {"DESC ", ShowKind::Columns},            {"DESCRIBE ", ShowKind::Columns},
    {"SHOW INDEX", ShowKind::Indexes},       {"SHOW INDEXES", ShowKind::Indexes},
    {"SHOW KEYS", ShowKind::Indexes},        {"SHOW CREATE TABLE", ShowKind::CreateTable},
    {"SHOW VARIABLES", ShowKind::Empty},     {"SHOW STATUS", ShowKind::Empty},
    {"SHOW WARNINGS", ShowKind::Empty},      {"SHOW ENGINES", ShowKind::Empty},
    {"SHOW CHARSET", ShowKind::Empty},       {"SHOW COLLATION", ShowKind::Empty},
}};

StatementResult showResult(std::vector<std::string> columns, std::vector<ResultRow> rows) {
  return StatementResult::select(std::move(columns), RowList{std::move(rows), false}, false);
}

// Where the rest after keyword `k` starts, or npos: `k` at the very start followed by a blank, tab
// or line feed, else the first blank, tab or line feed (in that order) followed by `k` and a blank.
size_t restAfterKeyword(std::string_view upper, std::string_view k) {
  // At the start, the keyword must be followed by a blank, tab or line feed, so "DESCRIBE t"
  // matches DESCRIBE but not DESC, because upper[4] is 'R'.
  if (upper.size() > k.size() && upper.starts_with(k)) {
    const char next = upper[k.size()];
    if (next == ' ' || next == '\t' || next == '\n') return k.size();
  }
  // A blank-led match is tried before a tab- or line-feed-led one, and a blank must follow the
  // keyword. The result points at that blank: in "SHOW COLUMNS FROM t", " FROM " is at 12, so 12 +
  // 1 + 4 = 17 is returned.
  for (char lead : {' ', '\t', '\n'}) {
    std::string sought(1, lead);
    sought.append(k).push_back(' ');
    if (size_t at = upper.find(sought); at != std::string_view::npos) return at + 1 + k.size();
  }
  return std::string_view::npos;
}

Result<StatementResult> showColumns(Database& db, std::string_view sql) {
  // Keywords are tried in order. "SHOW COLUMNS FROM t" uses FROM, while "DESCRIBE t" and "DESC t"
  // match at the start. "SHOW COLUMNS IN t" finds none of them and fails as missing a table name.
  std::string table = mysqlExtractObjectAfter(sql, {"FROM", "DESCRIBE", "DESC"});
  if (table.empty()) return fail(Error("SHOW COLUMNS: missing table name"));
  std::vector<ResultRow> rows;
  for (const ColumnInfo& c : db.GetColumns(stripQuotes(table))) {
    if (IsHiddenColumn(c.Name)) continue;
    // Key reads PRI only where PK is exactly 1, and Default is always a default-constructed Value.
    rows.push_back({Value(c.Name), Value(c.Type), Value(c.NotNull != 0 ? "NO" : "YES"), Value(c.PK == 1 ? "PRI" : ""),
                    Value(), Value(c.AutoInc ? "auto_increment" : "")});
  }
  return showResult({"Field", "Type", "Null", "Key", "Default", "Extra"}, std::move(rows));
}

Result<StatementResult> showIndexes(Database& db, std::string_view sql) {
  std::string written = mysqlExtractObjectAfter(sql, {"FROM"});
  if (written.empty()) return fail(Error("SHOW INDEX: missing table name"));
  std::string table(stripQuotes(written));
  std::vector<ResultRow> rows;
  for (const IndexMeta& index : db.ListIndexes(table)) {
    // An index holding a column list reports its first column; otherwise it reports its single
    // Column field.
    std::string first = !index.Columns.empty() ? index.Columns.front() : index.Column;
    // Non_unique is the integer 0 for a unique index and 1 for any other.
    rows.push_back({Value(table), Value(int64_t{index.Unique ? 0 : 1}), Value(index.Name), Value(first)});
  }
  return showResult({"Table", "Non_unique", "Key_name", "Column_name"}, std::move(rows));
}

Result<StatementResult> showCreateTable(Database& db, std::string_view sql) {
  std::string written = mysqlExtractObjectAfter(sql, {"TABLE"});
  if (written.empty()) return fail(Error("SHOW CREATE TABLE: missing table name"));
  std::string table(stripQuotes(written));
  std::vector<std::string> lines;
  for (const ColumnInfo& c : db.GetColumns(table)) {
    if (IsHiddenColumn(c.Name)) continue;
    std::string line = "`" + c.Name + "` " + toUpperUnicode(c.Type);
    if (c.NotNull != 0) line += " NOT NULL";
    if (c.AutoInc) line += " AUTO_INCREMENT";
    if (c.PK == 1) line += " PRIMARY KEY";
    lines.push_back(std::move(line));
  }
  // A table that yields no visible columns, whether unknown or with only hidden ones, is reported
  // as no such table.
  if (lines.empty()) return fail(errorf("no such table: {}", table));
  // Each column becomes one line joined by ",\n  ": a single column id INTEGER, not null and a
  // key, gives "CREATE TABLE `t` (\n  `id` INTEGER NOT NULL PRIMARY KEY\n) ENGINE=…".
  std::string text = fmt::format("CREATE TABLE `{}` (\n  {}\n) ENGINE=Korvex DEFAULT CHARSET=utf8mb4", table,
                                 fmt::join(lines, ",\n  "));
  return showResult({"Table", "Create Table"}, {{Value(table), Value(std::move(text))}});
}

}  // namespace

std::string mysqlExtractObjectAfter(std::string_view sql, std::initializer_list<std::string_view> keywords) {
  const std::string upper = toAsciiUpper(sql);
  for (std::string_view k : keywords) {
    const size_t rest = restAfterKeyword(upper, k);
    if (rest == std::string_view::npos) continue;
    // rest was found in the upper-cased copy and is used on sql. This works because ASCII
    // upper-casing keeps byte offsets unchanged.
    std::vector<std::string_view> words = splitBlankWords(trimWhiteSpace(sql.substr(rest)));
    if (words.empty()) continue;
    // "SHOW CREATE TABLE shop.Orders;" gives the word "shop.Orders;", then "shop.Orders", then
    // "Orders". A keyword followed by no word falls through to the next keyword.
    std::string_view word = trimRightBytes(words.front(), ",;");
    if (size_t dot = word.rfind('.'); dot != std::string_view::npos) word = word.substr(dot + 1);
    return std::string(word);
  }
  return {};
}

Result<StatementResult> execShowMySQL(Database& db, std::string_view sql) {
  // Only the prefix test uses the upper-cased text. The handlers get sql as written, so that table
  // names keep their case.
  const std::string upper = toAsciiUpper(trimWhiteSpace(sql));
  const ShowPrefix* match = nullptr;
  for (const ShowPrefix& p : kShowPrefixes) {
    if (upper.starts_with(p.prefix)) {
      match = &p;
      break;
    }
  }
  if (match == nullptr) return fail(errorf("unsupported SHOW statement: {}", sql));
  switch (match->kind) {
    case ShowKind::Tables: {
      std::vector<std::string> names;
      for (const TableSchema& t : db.ListTables()) names.push_back(t.Name);
      // Names are sorted by byte order, so upper-case names come before lower-case ones.
      std::sort(names.begin(), names.end());
      std::vector<ResultRow> rows;
      for (std::string& n : names) rows.push_back({Value(std::move(n))});
      return showResult({"Tables_in_db"}, std::move(rows));
    }
    case ShowKind::Databases:
      // The single row holds the open database's path.
      return showResult({"Database"}, {{Value(db.Path())}});
    case ShowKind::Columns:
      return showColumns(db, sql);
    case ShowKind::Indexes:
      return showIndexes(db, sql);
    case ShowKind::CreateTable:
      return showCreateTable(db, sql);
    case ShowKind::Empty:
      return showResult({"Variable_name", "Value"}, {});
  }
  // Every listed kind returns inside the switch, so this line is reached only for a value outside
  // the enumeration.
  return fail(errorf("unsupported SHOW statement: {}", sql));
}

}  // namespace korvex
