/*
 * Shared text helpers for schema statements: keyword-phrase matching, list splitting, an inline
 * index-clause reader, an SQL type-name lookup and a duplicate-key error test. ddlKeywordAt is the
 * core matcher. ddlHasKeywordPrefix and ddlKeywordTail apply it after leading blanks, and
 * ddlIndexKeyword applies it at each word start outside quoted runs. tableIndexClause combines
 * ddlKeywordTail, isSQLTypeName and splitTrim to tell an index clause from a column definition.
 */
#include "sql/text/ddl_text.h"

#include <algorithm>
#include <array>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"
#include "base/unicode_case.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

// Sorted, so a lookup is a binary search over upper-case words.
constexpr std::array<std::string_view, 52> kDdlSqlTypeNames = {
    "BIGINT",   "BIGSERIAL", "BINARY",      "BIT",        "BLOB",       "BOOL",      "BOOLEAN",
    "BPCHAR",   "BYTEA",     "CHAR",        "CHARACTER",  "DATE",       "DATETIME",  "DECIMAL",
    "DOUBLE",   "ENUM",      "FLOAT",       "INT",        "INT2",       "INT4",      "INT8",
    "INTEGER",  "INTERVAL",  "JSON",        "JSONB",      "LONGBLOB",   "LONGTEXT",  "MEDIUMBLOB",
    "MEDIUMINT", "MEDIUMTEXT", "MONEY",     "NUMERIC",    "REAL",       "SERIAL",    "SET",
    "SMALLINT", "SMALLSERIAL", "TEXT",      "TIME",       "TIMESTAMP",  "TIMESTAMPTZ", "TIMETZ",
    "TINYBLOB", "TINYINT",   "TINYTEXT",    "UUID",       "VARBINARY",  "VARCHAR",   "VARYING",
    "VECTOR",   "XML",       "YEAR",
};
// The binary search in isSQLTypeName is only correct on sorted input, so an entry added out of
// order fails the build.
static_assert(std::is_sorted(kDdlSqlTypeNames.begin(), kDdlSqlTypeNames.end()));

}  // namespace

std::vector<std::string_view> splitTrim(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  auto add = [&pieces](std::string_view piece) {
    piece = trimWhiteSpace(piece);
    if (!piece.empty()) pieces.push_back(piece);
  };
  if (separator.empty()) {
    for (size_t i = 0; i < text.size();) {
      // Each piece is one UTF-8 character as decodeRune measures it; blank characters trim to
      // nothing and are dropped.
      auto width = static_cast<size_t>(decodeRune(text, i).width);
      add(text.substr(i, width));
      i += width;
    }
    return pieces;
  }
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    add(text.substr(start, at - start));
    start = at + separator.size();
  }
  // This is the piece after the last separator, or the whole text when there is none:
  // splitTrim("a, ,b", ",") gives a and b.
  add(text.substr(start));
  return pieces;
}

std::optional<size_t> ddlKeywordAt(std::string_view text, size_t start, std::string_view phrase) {
  std::vector<std::string_view> words = splitBlankWords(phrase);
  if (words.empty() || start > text.size()) return std::nullopt;
  size_t pos = start;
  for (size_t w = 0; w < words.size(); ++w) {
    if (w > 0) {
      size_t after = skipAsciiSpace(text, pos);
      // Words must be separated by at least one blank: "PRIMARYKEY" does not match "PRIMARY KEY".
      if (after == pos) return std::nullopt;
      pos = after;
    }
    if (!matchFoldAsciiAt(text, pos, words[w])) return std::nullopt;
    pos += words[w].size();
  }
  // A word byte right after the phrase means no match, so "KEYS" does not match KEY. For "PRIMARY
  // KEY(id)" the result is 12, the position of '('.
  if (pos < text.size() && isSqlWordByte(text[pos])) return std::nullopt;
  return pos;
}

bool ddlHasKeywordPrefix(std::string_view text, std::string_view phrase) {
  return ddlKeywordAt(text, skipAsciiSpace(text, 0), phrase).has_value();
}

std::optional<std::string_view> ddlKeywordTail(std::string_view text, std::string_view phrase) {
  std::optional<size_t> end = ddlKeywordAt(text, skipAsciiSpace(text, 0), phrase);
  if (!end) return std::nullopt;
  return text.substr(*end);
}

ptrdiff_t ddlIndexKeyword(std::string_view text, std::string_view phrase) {
  if (splitBlankWords(phrase).empty()) return -1;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (isSqlQuoteByte(c)) {
      i = skipQuotedRun(text, i);
      continue;
    }
    // The test of the preceding byte supplies the front boundary that ddlKeywordAt leaves to its
    // callers.
    if ((i == 0 || !isSqlWordByte(text[i - 1])) && ddlKeywordAt(text, i, phrase)) {
      return static_cast<ptrdiff_t>(i);
    }
    ++i;
  }
  return -1;
}

std::optional<TableIndexClause> tableIndexClause(std::string_view item) {
  struct Lead {
    std::string_view phrase;
    bool unique;
  };
  // Two-word leads come before their one-word prefixes; otherwise "UNIQUE KEY (a)" would match
  // UNIQUE and read KEY as the index name.
  static constexpr Lead kLeads[] = {
      {"UNIQUE KEY", true},     {"UNIQUE INDEX", true},  {"UNIQUE", true},
      {"FULLTEXT KEY", false},  {"FULLTEXT INDEX", false}, {"FULLTEXT", false},
      {"SPATIAL KEY", false},   {"SPATIAL INDEX", false}, {"SPATIAL", false},
      {"KEY", false},           {"INDEX", false},
  };
  item = trimWhiteSpace(item);
  const Lead* lead = nullptr;
  std::string_view rest;
  for (const Lead& candidate : kLeads) {
    if (std::optional<std::string_view> tail = ddlKeywordTail(item, candidate.phrase)) {
      lead = &candidate;
      rest = trimWhiteSpace(*tail);
      break;
    }
  }
  if (lead == nullptr || rest.empty()) return std::nullopt;
  if (rest.front() != '(') {
    size_t open = rest.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view name = trimWhiteSpace(rest.substr(0, open));
    // An index name, when present, must be one blank-free word that is not a type name, as idx_a
    // is in "INDEX idx_a (a)".
    if (name.find_first_of(" \t\n\r") != std::string_view::npos || isSQLTypeName(name)) {
      return std::nullopt;  // "key VARCHAR(20)": a column named key
    }
    rest = rest.substr(open);
  }
  size_t close = rest.find(')');
  if (close == std::string_view::npos || close <= 1) return std::nullopt;  // none, or an empty list
  TableIndexClause clause;
  clause.unique = lead->unique;
  // Traced: "UNIQUE KEY uk (`Email`, name)" gives unique true and columns email and name.
  for (std::string_view piece : splitTrim(rest.substr(1, close - 1), ",")) {
    clause.columns.push_back(toLowerUnicode(stripNameQuotes(trimAsciiSpace(piece))));
  }
  return clause;
}

bool isSQLTypeName(std::string_view word) {
  // Quotes are stripped before upper-casing, so "`varchar`" finds VARCHAR.
  std::string upper = toUpperUnicode(stripNameQuotes(word));
  return std::binary_search(kDdlSqlTypeNames.begin(), kDdlSqlTypeNames.end(), upper);
}

bool isKeyConflictError(const Error& err) { return err.is(Code::DuplicateKey) || err.is(Code::UniqueViolation); }

std::string_view stripNameQuotes(std::string_view s) { return trimBytes(s, "\"`"); }

std::vector<std::string> constraintColumnNames(std::string_view text) {
  std::vector<std::string> names;
  size_t open = text.find('(');
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return names;
  std::string_view list = text.substr(open + 1, close - open - 1);
  for (;;) {
    size_t comma = list.find(',');
    // Unlike splitTrim, this keeps empty pieces: "()" gives one empty name and "(a,,b)" gives
    // three names.
    names.push_back(toLowerUnicode(stripNameQuotes(trimWhiteSpace(list.substr(0, comma)))));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

}  // namespace korvex
