/*
 * Decides, without parsing, whether an SQL text is one statement that only reads. Quoted runs and
 * comments are blanked to spaces of equal length, and the masked text is tested for a second
 * statement, a reading leading word and change keywords as whole words, once under each quote
 * rule. Sequence calls are checked last. The first reason found is returned, and "" means the text
 * passes.
 */
#include "api/read_only_sql.h"

#include <algorithm>
#include <array>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/stmt/write_class.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

constexpr std::array<std::string_view, 6> kReadingHeads = {"SELECT", "SHOW", "EXPLAIN", "DESCRIBE", "DESC ", "WITH"};

// INTO covers SELECT … INTO, which creates a table.
constexpr std::array<std::string_view, 23> kChangeKeywords = {
    "INSERT", "UPDATE", "DELETE", "REPLACE", "MERGE",  "UPSERT", "CREATE",  "DROP",
    "ALTER",  "TRUNCATE", "RENAME", "GRANT", "REVOKE", "ATTACH", "DETACH",  "VACUUM",
    "PRAGMA", "CALL",   "EXEC",   "EXECUTE", "COPY",  "LOAD",   "INTO"};

// An occurrence counts only when neither neighbouring byte is an SQL word byte: in "UPDATED_AT",
// UPDATE is followed by D and is skipped.
bool containsWord(std::string_view text, std::string_view word) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !isSqlWordByte(text[at - 1])) && (end == text.size() || !isSqlWordByte(text[end]))) return true;
  }
  return false;
}

}  // namespace

std::string maskLiteralsAndComments(std::string_view sql, QuoteRule rule) {
  std::string out(sql);
  size_t i = 0;
  while (i < sql.size()) {
    size_t end = i + 1;
    if (isSqlQuoteByte(sql[i])) {
      end = skipQuotedRun(sql, i, rule);
    } else if (sql.substr(i, 2) == "--") {
      // With no newline, find gives npos and min clamps the end to the text's size.
      end = std::min(sql.find('\n', i), sql.size());
    } else if (sql.substr(i, 2) == "/*") {
      // Unnested: a nested comment's tail is then tested as text, which can only refuse more.
      const size_t close = sql.find("*/", i + 2);
      // An unclosed block comment blanks the rest of the text.
      end = close == std::string_view::npos ? sql.size() : close + 2;
    } else {
      ++i;
      continue;
    }
    std::fill(out.begin() + static_cast<ptrdiff_t>(i), out.begin() + static_cast<ptrdiff_t>(end), ' ');
    i = end;
  }
  return out;
}

namespace {

std::string refusalOfMasked(std::string_view sql, QuoteRule rule) {
  const std::string masked = maskLiteralsAndComments(sql, rule);
  std::string_view body = trimRightBytes(masked, " \t\n\r");
  while (body.ends_with(';')) body = trimRightBytes(body.substr(0, body.size() - 1), " \t\n\r");
  if (body.find(';') != std::string_view::npos) return "multiple statements are not allowed in a read-only session";

  // Leading '(' is dropped, so "(SELECT …) UNION …" reads as SELECT.
  const std::string head = toAsciiUpper(trimLeftBytes(trimWhiteSpace(body), "( \t\n"));
  bool reading = false;
  for (std::string_view word : kReadingHeads) reading = reading || head.starts_with(word);
  if (!reading) return "only SELECT/SHOW/EXPLAIN/DESCRIBE/WITH statements are allowed in a read-only session";

  // The whole masked text is scanned, not just the head, so a WITH whose body deletes is refused.
  const std::string upper = toAsciiUpper(masked);
  for (std::string_view keyword : kChangeKeywords) {
    if (containsWord(upper, keyword)) {
      return "statement contains a disallowed keyword \"" + std::string(keyword) + "\" for a read-only session";
    }
  }
  return "";
}

}  // namespace

std::string readOnlySQLRefusal(std::string_view sql) {
  sql = trimWhiteSpace(sql);
  if (sql.empty()) return "empty query";
  // The text must read as harmless under both quoting rules: a backslash ends a literal for one
  // dialect and escapes its quote for the other, so either reading alone could hide a statement.
  for (QuoteRule rule : {QuoteRule::Standard, QuoteRule::MySQL}) {
    if (std::string refusal = refusalOfMasked(sql, rule); !refusal.empty()) return refusal;
  }
  // Runs on the unmasked text, and only after both quote readings have passed.
  if (callsSequenceWriter(sql)) return "statement calls nextval or setval, which change a sequence";
  return "";
}

}  // namespace korvex
