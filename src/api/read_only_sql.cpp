#include "api/read_only_sql.h"

#include <array>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/stmt/write_class.h"

namespace korvex {
namespace {

constexpr std::array<std::string_view, 6> kReadingHeads = {"SELECT", "SHOW", "EXPLAIN", "DESCRIBE", "DESC ", "WITH"};

// INTO covers SELECT … INTO, which creates a table.
constexpr std::array<std::string_view, 23> kChangeKeywords = {
    "INSERT", "UPDATE", "DELETE", "REPLACE", "MERGE",  "UPSERT", "CREATE",  "DROP",
    "ALTER",  "TRUNCATE", "RENAME", "GRANT", "REVOKE", "ATTACH", "DETACH",  "VACUUM",
    "PRAGMA", "CALL",   "EXEC",   "EXECUTE", "COPY",  "LOAD",   "INTO"};

bool isWordByte(char c) { return isAsciiAlnum(c) || c == '_'; }

bool containsWord(std::string_view text, std::string_view word) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !isWordByte(text[at - 1])) && (end == text.size() || !isWordByte(text[end]))) return true;
  }
  return false;
}

}  // namespace

std::string maskLiteralsAndComments(std::string_view sql) {
  std::string out(sql);
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      out[i++] = ' ';
      while (i < sql.size()) {
        if (sql[i] == '\\' && i + 1 < sql.size()) {
          out[i] = out[i + 1] = ' ';
          i += 2;
        } else if (sql[i] == c && i + 1 < sql.size() && sql[i + 1] == c) {
          out[i] = out[i + 1] = ' ';
          i += 2;
        } else if (sql[i] == c) {
          out[i++] = ' ';
          break;
        } else {
          out[i++] = ' ';
        }
      }
    } else if (sql.substr(i, 2) == "--") {
      for (; i < sql.size() && sql[i] != '\n'; ++i) out[i] = ' ';
    } else if (sql.substr(i, 2) == "/*") {
      const size_t close = sql.find("*/", i + 2);
      const size_t end = close == std::string_view::npos ? sql.size() : close + 2;
      for (; i < end; ++i) out[i] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

std::string readOnlySQLRefusal(std::string_view sql) {
  sql = trimWhiteSpace(sql);
  if (sql.empty()) return "empty query";
  const std::string masked = maskLiteralsAndComments(sql);
  std::string_view body = trimRightBytes(masked, " \t\n\r");
  while (body.ends_with(';')) body = trimRightBytes(body.substr(0, body.size() - 1), " \t\n\r");
  if (body.find(';') != std::string_view::npos) return "multiple statements are not allowed in a read-only session";

  const std::string head = toAsciiUpper(trimLeftBytes(trimWhiteSpace(body), "( \t\n"));
  bool reading = false;
  for (std::string_view word : kReadingHeads) reading = reading || head.starts_with(word);
  if (!reading) return "only SELECT/SHOW/EXPLAIN/DESCRIBE/WITH statements are allowed in a read-only session";

  const std::string upper = toAsciiUpper(masked);
  for (std::string_view keyword : kChangeKeywords) {
    if (containsWord(upper, keyword)) {
      return "statement contains a disallowed keyword \"" + std::string(keyword) + "\" for a read-only session";
    }
  }
  if (callsSequenceWriter(sql)) return "statement calls nextval or setval, which change a sequence";
  return "";
}

}  // namespace korvex
