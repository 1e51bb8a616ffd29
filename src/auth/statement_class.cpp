#include "auth/statement_class.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "mysql/mysql_routing.h"
#include "mysql/mysql_text.h"
#include "service/statements.h"
#include "sql/stmt/write_class.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

enum class OpClass { None, Read, Write, Ddl };

struct HeadRule {
  std::string_view prefix;
  OpClass cls;
  bool wholeWord;  // the keyword must end there (short words that begin longer ones)
};

// Tested in order, plain prefix tests unless marked: "DROPX" still counts as DROP.
constexpr std::array<HeadRule, 26> kHeadRules = {{
    {"CREATE", OpClass::Ddl, false},      {"DROP", OpClass::Ddl, false},
    {"ALTER", OpClass::Ddl, false},       {"TRUNCATE", OpClass::Ddl, false},
    {"RENAME", OpClass::Ddl, false},      {"GRANT", OpClass::Ddl, false},
    {"REVOKE", OpClass::Ddl, false},      {"COMMENT", OpClass::Ddl, false},
    {"INSERT", OpClass::Write, false},    {"UPDATE", OpClass::Write, false},
    {"DELETE", OpClass::Write, false},    {"REPLACE", OpClass::Write, false},
    {"MERGE", OpClass::Write, false},     {"SELECT", OpClass::Read, false},
    {"SHOW", OpClass::Read, false},       {"EXPLAIN", OpClass::Read, false},
    {"DESCRIBE", OpClass::Read, false},   {"DESC ", OpClass::Read, false},
    {"WITH", OpClass::Read, false},       {"BEGIN", OpClass::Read, true},
    {"START TRANSACTION", OpClass::Read, true}, {"COMMIT", OpClass::Read, true},
    {"ROLLBACK", OpClass::Read, true},    {"END", OpClass::Read, true},
    {"SAVEPOINT", OpClass::Read, true},   {"RELEASE", OpClass::Read, true},
}};

// Words that make a WITH statement more than a query, should an executor ever accept one.
constexpr std::array<std::string_view, 5> kWithWriteWords = {"INSERT", "UPDATE", "DELETE", "MERGE", "TRUNCATE"};
constexpr std::array<std::string_view, 3> kWithDdlWords = {"CREATE", "DROP", "ALTER"};

bool hasWordAt(std::string_view head, std::string_view word) {
  if (!head.starts_with(word)) return false;
  return head.size() == word.size() || !isSqlWordByte(head[word.size()]);
}

// The identifier quotes the executors drop, removed outside single-quoted literals.
std::string withoutIdentifierQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\'') {
      const size_t end = skipQuotedRun(text, i);
      out.append(text.substr(i, end - i));
      i = end;
    } else {
      if (c != '"' && c != '`') out.push_back(c);
      ++i;
    }
  }
  return out;
}

// `statement` begins with its first word (no leading blanks or comments).
OpClass classifyStatementHead(std::string_view statement) {
  if (statement.empty()) return OpClass::None;
  const std::string head = writeClassHead(statement);
  OpClass cls = OpClass::Write;  // unknown statements need write
  for (const HeadRule& rule : kHeadRules) {
    if (rule.wholeWord ? hasWordAt(head, rule.prefix) : head.starts_with(rule.prefix)) {
      cls = rule.cls;
      break;
    }
  }
  if (cls != OpClass::Read) return cls;
  if (callsSequenceWriter(statement)) return OpClass::Write;  // a draw from a sequence changes it
  if (head.starts_with("WITH")) {
    const std::string plain = withoutIdentifierQuotes(statement);
    for (std::string_view word : kWithDdlWords) {
      if (findKeywordLiteral(plain, word) >= 0) return OpClass::Ddl;
    }
    for (std::string_view word : kWithWriteWords) {
      if (findKeywordLiteral(plain, word) >= 0) return OpClass::Write;
    }
  }
  return cls;
}

OpClass classifyText(std::string_view text) {
  OpClass worst = OpClass::None;
  for (std::string_view piece : splitTopLevelLiteral(text, ';')) {
    worst = std::max(worst, classifyStatementHead(stripLeadingSQLComments(piece)));
  }
  return worst;
}

// The statements of PostgreSQL-flavoured text as the PostgreSQL entry reads them
// (pgStatementReading): only empty standard literals remain, so the word tests above and the
// split at ';' read it without ambiguity.
OpClass classifyPgText(std::string_view text) {
  // Most statements read as they are written, and are then not copied.
  const bool asWritten = pgReadsAsWritten(text);
  std::string copied;
  if (!asWritten) copied = pgStatementReading(text);
  const std::string_view reading = asWritten ? text : std::string_view(copied);
  OpClass worst = OpClass::None;
  // Every ';' outside a literal ends a statement, at any depth of parentheses, as the PostgreSQL
  // splitter cuts them.
  size_t start = 0;
  bool inLiteral = false;
  for (size_t i = 0; i <= reading.size(); ++i) {
    if (i < reading.size() && reading[i] == '\'') inLiteral = !inLiteral;
    if (i == reading.size() || (reading[i] == ';' && !inLiteral)) {
      std::string_view piece(reading.data() + start, i - start);
      worst = std::max(worst, classifyStatementHead(trimWhiteSpace(piece)));
      start = i + 1;
    }
  }
  return worst;
}

std::string_view roleName(OpClass cls) {
  switch (cls) {
    case OpClass::None: return "";
    case OpClass::Read: return "read";
    case OpClass::Write: return "write";
    case OpClass::Ddl: return "ddl";
  }
  return "write";
}

// The plain readings, which know no flavour's literals beyond standard quotes.
OpClass classifyReadings(std::string_view sql) {
  // Leading comments of either flavour ("--", "#", "/* */") skipped, and every comment anywhere
  // replaced by a blank as the statement entry does before it runs the text.
  return std::max(classifyText(stripLeadingSQLComments(sql)), classifyText(stripSQLComments(sql).text));
}

}  // namespace

std::string_view pgOperationRole(std::string_view sql) { return roleName(classifyPgText(sql)); }

std::string_view sqlOperationRole(std::string_view sql) {
  return roleName(std::max(classifyPgText(sql), classifyReadings(sql)));
}

std::string_view mysqlOperationRole(std::string_view sql) {
  // The text exactly as the MySQL entry routes it.
  const std::string plain = collapseSQLWhitespaceMySQL(mysqlStripComments(sql));
  std::string_view text = trimWhiteSpace(plain);
  while (text.ends_with(';')) text = trimWhiteSpace(text.substr(0, text.size() - 1));
  const std::string upper = toAsciiUpper(text.substr(0, 256));
  if (mysqlIsRollback(upper) || mysqlIsNoOp(upper) || upper.starts_with("USE ") || mysqlIsLastInsertIDOnly(upper)) {
    return roleName(OpClass::Read);
  }
  return roleName(std::max(classifyReadings(sql), classifyReadings(text)));
}

}  // namespace korvex
