/*
 * Text-level helpers that find and classify subqueries in SQL without parsing the whole statement.
 * findNextSubquery skips quoted runs and finds a '(' that opens SELECT or WITH, returning its
 * matching span. subqueryContextOf reads the words before that span to tell IN, NOT IN, EXISTS or
 * NOT EXISTS. TableNames are lower-cased lists without duplicates: refersToNames looks for
 * qualifier-dot uses of them, and outerNamesFor drops the names a subquery defines itself.
 * tableNameText, quotedOutputName and subqueryItemName write names back into SQL text.
 */
#include "sql/query/subquery_text.h"

#include <algorithm>
#include <tuple>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// Whether the word SELECT or WITH (any case) stands at text[i], followed by a non-word byte.
bool subqueryKeywordAt(std::string_view text, size_t i) {
  for (std::string_view word : {std::string_view("SELECT"), std::string_view("WITH")}) {
    if (matchFoldAsciiAt(text, i, word) &&
        (i + word.size() == text.size() || !subqueryNameByte(text[i + word.size()]))) {
      return true;
    }
  }
  return false;
}

// When `text` (trailing white space ignored) ends with the word (any case), the position where
// that word begins; else npos.
size_t subqueryEndsWithWord(std::string_view text, std::string_view word) {
  std::string_view s = trimRightBytes(text, " \t\n\r\f\v");
  if (s.size() < word.size()) return std::string_view::npos;
  const size_t at = s.size() - word.size();
  if (!matchFoldAsciiAt(s, at, word)) return std::string_view::npos;
  // A name byte before the word makes it the tail of another word, e.g. IN at the end of LOGIN,
  // and it is rejected.
  if (at > 0 && subqueryNameByte(s[at - 1])) return std::string_view::npos;
  return at;
}

void subqueryAddName(TableNames& names, std::string_view name) {
  std::string_view s = trimWhiteSpace(name);
  while (s.ends_with(',')) s = trimWhiteSpace(s.substr(0, s.size() - 1));
  if (s.empty()) return;
  std::string lowered;
  const std::string_view lower = lowerUnicodeView(s, lowered);
  if (!containsName(names, lower)) names.emplace_back(lower);
}

}  // namespace

bool subqueryNameByte(char c) { return isSqlWordByte(c) || c == '$' || static_cast<unsigned char>(c) >= 0x80; }

SubqueryContext subqueryContextOf(std::string_view before) {
  SubqueryContext ctx;
  // Without IN or EXISTS, use keeps its default and wordsAt is the full length, so cutting there
  // removes nothing.
  ctx.wordsAt = before.size();
  for (auto [word, plain, negated] : {std::tuple{"IN", SubqueryUse::In, SubqueryUse::NotIn},
                                      std::tuple{"EXISTS", SubqueryUse::Exists, SubqueryUse::NotExists}}) {
    size_t at = subqueryEndsWithWord(before, word);
    if (at == std::string_view::npos) continue;
    ctx.use = plain;
    ctx.wordsAt = at;
    // NOT counts only right before the found word: "x NOT IN" gives NotIn with wordsAt at NOT, so
    // callers can cut both words.
    if (size_t notAt = subqueryEndsWithWord(before.substr(0, at), "NOT"); notAt != std::string_view::npos) {
      ctx.use = negated;
      ctx.wordsAt = notAt;
    }
    break;
  }
  return ctx;
}

std::string_view SubquerySpan::inner(std::string_view text) const {
  return trimWhiteSpace(text.substr(open + 1, close - open - 1));
}

std::optional<SubquerySpan> findNextSubquery(std::string_view text, size_t from, bool* unclosed) {
  if (unclosed != nullptr) *unclosed = false;
  size_t i = from;
  while (i < text.size()) {
    const char c = text[i];
    if (isSqlQuoteByte(c)) {
      i = skipQuotedRun(text, i);
      continue;
    }
    // Only a '(' followed, after spaces, by SELECT or WITH opens a subquery; "(1 + 2)" is passed
    // over.
    if (c == '(' && subqueryKeywordAt(text, skipAsciiSpace(text, i + 1))) {
      ptrdiff_t close = findMatchingParenLiteral(text, static_cast<ptrdiff_t>(i));
      // An unbalanced paren ends the search, with *unclosed set when the caller asks for it.
      if (close < 0) {
        if (unclosed != nullptr) *unclosed = true;
        return std::nullopt;
      }
      return SubquerySpan{i, static_cast<size_t>(close)};
    }
    ++i;
  }
  return std::nullopt;
}

bool containsName(const TableNames& names, std::string_view lowerName) {
  return std::find(names.begin(), names.end(), lowerName) != names.end();
}

TableNames queryTableNames(const ParsedSelect& sel) {
  TableNames names;
  subqueryAddName(names, sel.table);
  subqueryAddName(names, sel.tableAlias);
  subqueryAddName(names, sel.joinTable);
  subqueryAddName(names, sel.joinAlias);
  for (const JoinClause& j : sel.joins) {
    subqueryAddName(names, j.Table);
    subqueryAddName(names, j.Alias);
  }
  return names;
}

TableNames ownTableNames(const ParsedSelect& sel) {
  TableNames names;
  // An aliased table is called by its alias inside the query, so own names take the alias when
  // there is one; queryTableNames keeps both.
  subqueryAddName(names, sel.tableAlias.empty() ? sel.table : sel.tableAlias);
  if (!sel.joinTable.empty()) subqueryAddName(names, sel.joinAlias.empty() ? sel.joinTable : sel.joinAlias);
  for (const JoinClause& j : sel.joins) subqueryAddName(names, j.Alias.empty() ? j.Table : j.Alias);
  return names;
}

std::string columnQualifier(std::string_view ref) {
  size_t dot = ref.find('.');
  if (dot == std::string_view::npos) return "";
  // Quotes are stripped from both ends, so "O".cid gives o.
  std::string_view q = trimWhiteSpace(ref.substr(0, dot));
  while (!q.empty() && (q.front() == '"' || q.front() == '`')) q.remove_prefix(1);
  while (!q.empty() && (q.back() == '"' || q.back() == '`')) q.remove_suffix(1);
  return toLowerUnicode(q);
}

bool refersToNames(std::string_view text, const TableNames& names) {
  if (names.empty()) return false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '`') {
      // A quoted name directly followed by '.' qualifies a column.
      size_t end = skipQuotedRun(text, i);
      // The check end - i >= 2 keeps a lone quote from giving a negative length.
      if (end < text.size() && text[end] == '.' && end - i >= 2 &&
          containsName(names, toLowerUnicode(text.substr(i + 1, end - i - 2)))) {
        return true;
      }
      i = end;
      continue;
    }
    if (c == '\'') {
      i = skipQuotedRun(text, i);
      continue;
    }
    // A word that starts with a digit or follows '.' is no qualifier, so 1.5 and the column part
    // of x.c are skipped.
    if (subqueryNameByte(c) && !isAsciiDigit(c) && (i == 0 || (!subqueryNameByte(text[i - 1]) && text[i - 1] != '.'))) {
      size_t end = i;
      while (end < text.size() && subqueryNameByte(text[end])) ++end;
      if (end < text.size() && text[end] == '.' && containsName(names, toLowerUnicode(text.substr(i, end - i)))) {
        return true;
      }
      i = end;
      continue;
    }
    ++i;
  }
  return false;
}

TableNames outerNamesFor(std::string_view subquery, const TableNames& outer) {
  auto parsed = parseSelectSQL(subquery);
  // When the subquery does not parse, every outer name stays visible.
  if (!parsed) return outer;
  const TableNames own = ownTableNames(*parsed);
  TableNames visible;
  for (const std::string& name : outer) {
    if (!containsName(own, name)) visible.push_back(name);
  }
  return visible;
}

std::string tableNameText(std::string_view name) {
  const bool plain = !name.empty() && !isAsciiDigit(name.front()) &&
                     std::all_of(name.begin(), name.end(), [](char c) { return subqueryNameByte(c) || c == '.'; });
  if (plain) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string quotedOutputName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Inner double quotes are dropped here rather than doubled.
    if (c != '"') out += c;
  }
  out += '"';
  return out;
}

std::string subqueryItemName(std::string_view itemExpr) {
  std::string_view expr = trimWhiteSpace(itemExpr);
  std::optional<SubquerySpan> sq = findNextSubquery(expr, 0);
  if (!sq || sq->close + 1 != expr.size()) return std::string(expr);
  const SubqueryContext ctx = subqueryContextOf(expr.substr(0, sq->open));
  if ((ctx.use == SubqueryUse::Exists || ctx.use == SubqueryUse::NotExists) &&
      trimWhiteSpace(expr.substr(0, ctx.wordsAt)).empty()) {
    // A bare EXISTS item is named exists; NOT EXISTS keeps its whole text.
    return ctx.use == SubqueryUse::Exists ? "exists" : std::string(expr);
  }
  if (sq->open != 0) return std::string(expr);
  auto parsed = parseSelectSQL(sq->inner(expr));
  if (!parsed) return std::string(expr);
  std::vector<std::string_view> items = splitTopLevelLiteral(parsed->selectClause, ',');
  if (items.size() != 1) return std::string(expr);
  const SelectItem item = splitSelectItem(items[0]);
  if (item.alias) return *item.alias;
  // A single plain column item names the output after its bare column, so (SELECT o.cid FROM
  // orders o …) gives cid.
  if (looksLikeColumnRef(item.expr) && item.expr.find('(') == std::string_view::npos && !isBareLiteral(item.expr)) {
    return std::string(stripColQualifier(stripQuotes(item.expr)));
  }
  return std::string(item.expr);
}

}  // namespace korvex
