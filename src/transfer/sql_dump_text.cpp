/*
 * Renders schema and values as SQL text for either flavour. Each public function that takes a
 * flavour string resolves it through isMySQLFlavor and passes a bool to the shared helpers.
 * appendDumpValue chooses the literal form from the column's declared type, not from the value's
 * own kind, so a value of another kind is either converted or written as a quoted string.
 * dumpCreateTable combines columnTypeWord, columnIsSerial and the quoting helpers into one
 * statement with a trailing PRIMARY KEY clause.
 */
#include "transfer/sql_dump_text.h"

#include <cmath>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "sql/query/where_eval.h"

namespace korvex {

bool isMySQLFlavor(std::string_view flavor) {
  std::string f = toAsciiLower(trimWhiteSpace(flavor));
  return f == "mysql" || f == "mariadb";
}

// For PostgreSQL, a"b becomes "a""b". For MySQL the same name becomes `a"b`, because only the
// backtick is doubled.
std::string dumpQuoteIdent(std::string_view name, std::string_view flavor) {
  const char q = isMySQLFlavor(flavor) ? '`' : '"';
  std::string out(1, q);
  for (char c : name) {
    out += c;
    if (c == q) out += q;
  }
  out += q;
  return out;
}

// In PostgreSQL, O'Neil becomes 'O''Neil' and a backslash stays as it is. In MySQL, it's becomes
// 'it\'s'. All other bytes, tabs and non-ASCII bytes included, are copied unchanged.
void appendQuotedString(std::string& out, std::string_view text, bool mysql) {
  out += '\'';
  for (char c : text) {
    if (!mysql) {
      if (c == '\'') out += '\'';
      out += c;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '\'';
}

std::string dumpQuoteString(std::string_view text, std::string_view flavor) {
  std::string out;
  appendQuotedString(out, text, isMySQLFlavor(flavor));
  return out;
}

bool columnIsSerial(const Column& col) {
  // The nextval( search ignores case, so a default of NEXTVAL('seq') also counts.
  return col.AutoInc || (col.Default && toAsciiLower(*col.Default).find("nextval(") != std::string::npos);
}

namespace {

std::string columnTypeWord(bool mysql, const Column& col) {
  // Only PostgreSQL turns a serial integer into SERIAL; MySQL keeps INT, and dumpCreateTable adds
  // AUTO_INCREMENT instead. Every type other than int, bool and float becomes a text type.
  if (col.Type == kTypeInt) return mysql ? "INT" : (columnIsSerial(col) ? "SERIAL" : "integer");
  if (col.Type == kTypeBool) return mysql ? "TINYINT(1)" : "boolean";
  if (col.Type == kTypeFloat) return mysql ? "DOUBLE" : "double precision";
  if (mysql) return col.PrimaryKey ? "VARCHAR(255)" : "TEXT";
  return "text";
}

void appendBool(std::string& out, bool truth, bool mysql) {
  if (mysql) out += truth ? "1" : "0";
  else out += truth ? "TRUE" : "FALSE";
}

// A text written as an unquoted number only when it is a plain decimal literal both systems
// read: parseFloat64Text also takes "inf", "nan" and hexadecimal forms, which are no SQL numbers.
bool isPlainDecimal(std::string_view s) {
  // Only the set of characters is checked, not their order. A text that passes here must also be
  // accepted by parseFloat64Text before it is written bare, while "0x10" and "inf" already fail
  // here.
  if (s.empty()) return false;
  for (char c : s) {
    if (!isAsciiDigit(c) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') return false;
  }
  return true;
}

// A float that is no number or infinite has no literal in either system; PostgreSQL reads these
// texts into a double precision column, MySQL refuses them (an error, never a wrong value).
void appendNonFinite(std::string& out, double d, bool mysql) {
  const char* text = std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
  appendQuotedString(out, text, mysql);
}

}  // namespace

std::string dumpColumnType(std::string_view flavor, const Column& col) {
  return columnTypeWord(isMySQLFlavor(flavor), col);
}

// A missing value pointer and a null value both give NULL. A bool column writes the truthiness of
// whatever the value holds.
void appendDumpValue(std::string& out, const Value* v, bool mysql, const Column& col) {
  if (v == nullptr || v->isNull()) {
    out += "NULL";
    return;
  }
  if (col.Type == kTypeBool) {
    appendBool(out, isTruthyVal(*v), mysql);
    return;
  }
  if (col.Type == kTypeInt) {
    // Int64 and Float64 both go through toInt64, so a float stored in an integer column is written
    // as an integer literal. Any other kind is written bare only when its text parses as a 64-bit
    // integer, so 12abc becomes '12abc'.
    if (v->kind() == ValueKind::Int64 || v->kind() == ValueKind::Float64) {
      out += std::to_string(toInt64(*v));
      return;
    }
    std::string text = defaultText(*v);
    if (parseInt64Text(text)) out += text;
    else appendQuotedString(out, text, mysql);
    return;
  }
  if (col.Type == kTypeFloat) {
    // An integer in a float column is written as plain integer digits.
    if (v->kind() == ValueKind::Int64) {
      out += std::to_string(v->int64());
      return;
    }
    if (v->kind() == ValueKind::Float64 && !std::isfinite(v->float64())) {
      appendNonFinite(out, v->float64(), mysql);
      return;
    }
    std::string text = defaultText(*v);
    // A finite Float64 is written bare without further checks. A value of another kind needs both
    // checks, so 1e5 is written bare while inf or 0x1p3 is quoted.
    if (v->kind() == ValueKind::Float64 || (isPlainDecimal(text) && parseFloat64Text(text))) out += text;
    else appendQuotedString(out, text, mysql);
    return;
  }
  // Every other column type, text included, gets a quoted literal of the value's text.
  appendQuotedString(out, defaultText(*v), mysql);
}

std::string dumpValue(const Value* v, std::string_view flavor, const Column& col) {
  std::string out;
  appendDumpValue(out, v, isMySQLFlavor(flavor), col);
  return out;
}

std::string dumpCreateTable(std::string_view flavor, std::string_view table, const std::vector<Column>& columns) {
  const bool mysql = isMySQLFlavor(flavor);
  std::vector<std::string> lines;
  std::vector<std::string> keys;
  for (const Column& col : columns) {
    const bool serial = columnIsSerial(col);
    std::string line = "  " + dumpQuoteIdent(col.Name, flavor) + " " + columnTypeWord(mysql, col);
    if (mysql && serial) line += " AUTO_INCREMENT";
    // NOT NULL is left off key columns, since the PRIMARY KEY clause already implies it.
    if (col.NotNull && !col.PrimaryKey) line += " NOT NULL";
    // A serial column gets no DEFAULT clause; SERIAL or AUTO_INCREMENT supplies its values.
    if (col.Default && !serial) {
      line += " DEFAULT ";
      // Defaults are stored as text: a bool default is reparsed for its truth, a text default is
      // quoted, and any other default is copied verbatim.
      if (col.Type == kTypeBool) appendBool(line, isTruthyVal(Value(*col.Default)), mysql);
      else if (col.Type == kTypeText) appendQuotedString(line, *col.Default, mysql);
      else line += *col.Default;
    }
    lines.push_back(std::move(line));
    if (col.PrimaryKey) keys.push_back(dumpQuoteIdent(col.Name, flavor));
  }
  // Key columns are listed in column order, so several key columns form one composite key.
  if (!keys.empty()) {
    std::string line = "  PRIMARY KEY (";
    for (size_t i = 0; i < keys.size(); ++i) line += (i ? ", " : "") + keys[i];
    lines.push_back(line + ")");
  }
  std::string out = "CREATE TABLE " + dumpQuoteIdent(table, flavor) + " (\n";
  // Commas separate the definition lines; the last line has none.
  for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  out += ")";
  if (mysql) out += " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
  out += ";\n";
  return out;
}

}  // namespace korvex
