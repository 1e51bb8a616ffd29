/*
 * Splits the text of one column definition into its name, its type and the rest, then cuts that
 * rest into clauses at their keywords. readColumnDefText reads the name as a quoted run or as the
 * bytes up to the first blank. It reads the type as a quoted run, or as a word plus an optional
 * parenthesised group, and leaves the rest trimmed. splitColumnClauses walks that rest token by
 * token and tries the keyword table at each word. dctStartsClause can refuse a keyword that
 * belongs to the clause already open.
 */
#include "sql/text/ddl_column_text.h"

#include "base/text/quote.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/text/ddl_text.h"
#include "sql/text/sql_scan.h"

namespace korvex {

namespace {

// A keyword phrase as ddlKeywordAt matches it, and the kind of clause it opens.
struct DctKeyword {
  std::string_view phrase;
  ColumnClauseKind kind;
};

// Longer phrases before their prefixes ("NOT NULL" before "NULL", "UNIQUE KEY" before "UNIQUE").
constexpr DctKeyword kDctKeywords[] = {
    {"NOT NULL", ColumnClauseKind::NotNull},
    {"NULL", ColumnClauseKind::Null},
    {"DEFAULT", ColumnClauseKind::Default},
    {"PRIMARY KEY", ColumnClauseKind::PrimaryKey},
    {"UNIQUE KEY", ColumnClauseKind::Unique},
    {"UNIQUE", ColumnClauseKind::Unique},
    {"CHECK", ColumnClauseKind::Check},
    {"REFERENCES", ColumnClauseKind::References},
    {"CONSTRAINT", ColumnClauseKind::Constraint},
    {"COLLATE", ColumnClauseKind::Collate},
    {"GENERATED", ColumnClauseKind::Generated},
    {"AUTO_INCREMENT", ColumnClauseKind::AutoIncrement},
    {"AUTOINCREMENT", ColumnClauseKind::AutoIncrement},
    {"INDEXED", ColumnClauseKind::Indexed},
    {"INDEX", ColumnClauseKind::Indexed},
    {"ON UPDATE", ColumnClauseKind::OnUpdate},
};

// Whether a keyword of `kind` may start a new clause inside the clause `current`, whose body has
// `tokens` tokens so far.
bool dctStartsClause(ColumnClauseKind current, size_t tokens, ColumnClauseKind kind) {
  // Right after DEFAULT the first token is the value, even when it is a keyword: "DEFAULT NULL NOT
  // NULL" gives a Default clause with body NULL, then a NotNull clause.
  if (current == ColumnClauseKind::Default && tokens == 0) return false;
  // DEFAULT inside GENERATED (as in GENERATED BY DEFAULT AS IDENTITY) stays in that clause. So do
  // NULL, DEFAULT and ON UPDATE after REFERENCES (ON DELETE SET NULL, ON UPDATE CASCADE).
  if (current == ColumnClauseKind::Generated && kind == ColumnClauseKind::Default) return false;
  if (current == ColumnClauseKind::References &&
      (kind == ColumnClauseKind::Null || kind == ColumnClauseKind::Default || kind == ColumnClauseKind::OnUpdate)) {
    return false;
  }
  return true;
}

// The end of the token at `i` (not white space): a quoted run, a parenthesised group, a word or
// one other byte.
size_t dctTokenEnd(std::string_view text, size_t i) {
  char c = text[i];
  if (isSqlQuoteByte(c)) return skipQuotedRun(text, i);
  if (c == '(') {
    ptrdiff_t close = findMatchingParenLiteral(text, static_cast<ptrdiff_t>(i));
    return close < 0 ? text.size() : static_cast<size_t>(close) + 1;
  }
  if (!isSqlWordByte(c)) return i + 1;
  while (i < text.size() && isSqlWordByte(text[i])) ++i;
  return i;
}

Error dctBadColumn(std::string_view def) { return errorf("bad column: {}", def); }

}  // namespace

Result<ColumnDefText> readColumnDefText(std::string_view def) {
  def = trimWhiteSpace(def);
  if (def.empty()) return fail(dctBadColumn(def));
  ColumnDefText out;
  size_t nameEnd = 0;
  if (isSqlQuoteByte(def.front())) {
    char quote = def.front();
    nameEnd = skipQuotedRun(def, 0);
    // skipQuotedRun runs to the end of the text when the quote never closes, so a lone quote, or a
    // last byte other than the quote, means an unterminated name.
    if (nameEnd < 2 || def[nameEnd - 1] != quote) return fail(dctBadColumn(def));
    std::string_view inner = def.substr(1, nameEnd - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
      out.name.push_back(inner[i]);
      if (inner[i] == quote) ++i;  // a doubled quote stands for one
    }
    for (char c : out.name) {
      if (isAsciiSpace(c)) {
        return fail(errorf("column name {}: names holding white space are not supported", formatQ(out.name)));
      }
    }
    out.quoted = true;
  } else {
    while (nameEnd < def.size() && !isAsciiSpace(def[nameEnd])) ++nameEnd;
    out.name = std::string(def.substr(0, nameEnd));
  }
  if (out.name.empty()) return fail(dctBadColumn(def));

  size_t typeStart = skipAsciiSpace(def, nameEnd);
  size_t typeEnd = typeStart;
  if (typeEnd < def.size() && isSqlQuoteByte(def[typeEnd])) {
    typeEnd = skipQuotedRun(def, typeEnd);
  } else {
    while (typeEnd < def.size() && !isAsciiSpace(def[typeEnd]) && def[typeEnd] != '(') ++typeEnd;
    // The type takes its whole parenthesised group, blanks inside included: "price DECIMAL(10, 2)
    // NOT NULL" gives type DECIMAL(10, 2) and rest NOT NULL. A type that would begin with '(' is
    // rejected below.
    if (typeEnd > typeStart && typeEnd < def.size() && def[typeEnd] == '(') {
      ptrdiff_t close = findMatchingParenLiteral(def, static_cast<ptrdiff_t>(typeEnd));
      typeEnd = close < 0 ? def.size() : static_cast<size_t>(close) + 1;
    }
  }
  if (typeEnd == typeStart) return fail(dctBadColumn(def));
  out.type = def.substr(typeStart, typeEnd - typeStart);
  out.rest = trimWhiteSpace(def.substr(typeEnd));
  return out;
}

std::vector<ColumnClause> splitColumnClauses(std::string_view rest) {
  std::vector<ColumnClause> clauses;
  // Text before the first keyword, such as UNSIGNED, forms a Lead clause; a clause's text keeps
  // its keyword, its body leaves it out.
  ColumnClauseKind kind = ColumnClauseKind::Lead;
  size_t clauseStart = 0;
  size_t bodyStart = 0;
  size_t tokens = 0;
  auto close = [&](size_t end) {
    ColumnClause clause;
    clause.kind = kind;
    clause.text = trimWhiteSpace(rest.substr(clauseStart, end - clauseStart));
    clause.body = trimWhiteSpace(rest.substr(bodyStart, end - bodyStart));
    // A clause with no text is dropped, such as the empty Lead when the rest begins with a
    // keyword.
    if (!clause.text.empty()) clauses.push_back(clause);
  };
  size_t i = 0;
  while (i < rest.size()) {
    if (isAsciiSpace(rest[i])) {
      ++i;
      continue;
    }
    if (isSqlWordByte(rest[i])) {
      bool started = false;
      for (const DctKeyword& keyword : kDctKeywords) {
        std::optional<size_t> end = ddlKeywordAt(rest, i, keyword.phrase);
        if (!end) continue;
        if (dctStartsClause(kind, tokens, keyword.kind)) {
          close(i);
          kind = keyword.kind;
          clauseStart = i;
          bodyStart = *end;
          tokens = 0;
          i = *end;
          started = true;
        }
        // The first phrase that matches decides, so a refused keyword is not retried as a shorter
        // phrase; it then counts as an ordinary token of the open clause.
        break;
      }
      if (started) continue;
    }
    i = dctTokenEnd(rest, i);
    ++tokens;
  }
  close(rest.size());
  return clauses;
}

}  // namespace korvex
