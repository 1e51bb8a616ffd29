#include "sql/query/where.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/value.h"
#include "sql/expr/expr_like.h"
#include "sql/expr/expr_parser.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"
#include "sql/query/values.h"
#include "sql/query/where_eval.h"

namespace korvex {
namespace {

// Whether `upper` (already upper-cased) holds the upper-case `word` at position i.
inline bool whereAt(std::string_view upper, size_t i, std::string_view word) {
  return upper.size() - i >= word.size() && upper.substr(i, word.size()) == word;
}

inline bool whereContains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The AND after a BETWEEN belongs to it: the piece since the last separator holds " BETWEEN " and
// no " AND " of its own yet.
bool whereAndBelongsToBetween(std::string_view upperPiece) {
  std::string_view p = trimWhiteSpace(upperPiece);
  return whereContains(p, " BETWEEN ") && !whereContains(p, " AND ");
}

struct WhereSegment {
  std::string_view text;
  bool isOr = false;
};

// Cuts a clause at its top-level AND and OR. A piece that follows an OR is marked, so that the
// condition before it can be given OrNext. An AND that belongs to a BETWEEN of the piece under
// way does not cut. Two ORs in a row leave an empty unmarked piece between their pieces.
std::vector<WhereSegment> whereSplitSegments(std::string_view text) {
  static constexpr std::string_view kAnd = " AND ";
  static constexpr std::string_view kOr = " OR ";
  const std::string upper = toAsciiUpper(text);
  const std::string_view up = upper;
  std::vector<WhereSegment> segs;
  size_t start = 0;
  bool afterOr = false;  // the piece under way follows an OR
  auto piece = [&](size_t from, size_t to) { return trimWhiteSpace(text.substr(from, to - from)); };
  walkTopLevel(text, QuoteRule::Standard, [&](size_t i) -> size_t {
    if (whereAt(up, i, kAnd)) {
      if (whereAndBelongsToBetween(up.substr(start, i - start))) return kAnd.size();
      segs.push_back({piece(start, i), afterOr});
      afterOr = false;
      start = i + kAnd.size();
      return kAnd.size();
    }
    if (whereAt(up, i, kOr)) {
      segs.push_back({piece(start, i), afterOr});
      if (afterOr) segs.push_back({std::string_view(), false});
      afterOr = true;
      start = i + kOr.size();
      return kOr.size();
    }
    return 1;
  });
  segs.push_back({piece(start, text.size()), afterOr});
  return segs;
}

bool whereAnyOr(const std::vector<WhereCondition>& conds) {
  for (const WhereCondition& c : conds) {
    if (c.OrNext) return true;
  }
  return false;
}

WhereCondition whereGroup(std::string_view inner, bool negate) {
  WhereCondition g;
  g.Sub = parseWhereConditions(inner);
  g.SubHasOr = whereAnyOr(g.Sub);
  g.Negate = negate;
  return g;
}

// The earlier of two phrase positions (-1 for none).
ptrdiff_t whereEarliest(ptrdiff_t a, ptrdiff_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// The comparison step: operators tried in list order, the first that occurs anywhere decides.
bool whereParseComparison(std::string_view text, WhereCondition& c) {
  static constexpr std::string_view kOps[] = {">=", "<=", "!=", "<>", ">", "<", "="};
  for (std::string_view op : kOps) {
    ptrdiff_t pos = indexOutsideQuotes(text, op);
    if (pos < 0) continue;
    std::string_view j = trimWhiteSpace(text.substr(0, static_cast<size_t>(pos)));
    std::string_view k = trimWhiteSpace(text.substr(static_cast<size_t>(pos) + op.size()));
    std::string_view col = unwrapCaseFunc(j);
    std::string_view val = unwrapCaseFunc(k);
    c.Col = std::string(col);
    c.Val = unquoteStringLiteral(val);
    c.Op = op == "<>" ? "!=" : std::string(op);
    c.CI = (c.Op == "=" || c.Op == "!=") && (col != j || val != k);
    const bool quoted = !k.empty() && (k.front() == '\'' || k.front() == '"');
    if (!quoted) {
      std::string word = toAsciiUpper(k);
      if (word == "TRUE") c.BoolLit = true;
      if (word == "FALSE") c.BoolLit = false;
      c.ValIsCol = isWhereColumnName(val);
    }
    return true;
  }
  return false;
}

// The operator steps, first match decides: IS [NOT] NULL, BETWEEN, the LIKE family, [NOT] IN,
// the comparisons; text without any of them is a bare column (TRUE) or an "=" on the whole text.
void whereParseOperator(std::string_view text, std::string_view up, WhereCondition& c) {
  if (text.size() > 11 && up.ends_with(" IS NOT NULL")) {
    c.Op = "IS_NOT_NULL";
    c.Col = std::string(trimWhiteSpace(text.substr(0, text.size() - 12)));
    return;
  }
  if (up.ends_with(" IS NULL")) {
    c.Op = "IS_NULL";
    c.Col = std::string(trimWhiteSpace(text.substr(0, text.size() - 8)));
    return;
  }
  if (ptrdiff_t b = indexOutsideQuotes(text, " BETWEEN "); b >= 0) {
    std::string_view rest = text.substr(static_cast<size_t>(b) + 9);
    if (ptrdiff_t a = indexOutsideQuotes(rest, " AND "); a >= 0) {
      c.Op = "BETWEEN";
      c.Col = std::string(trimWhiteSpace(text.substr(0, static_cast<size_t>(b))));
      c.Vals = {unquoteStringLiteral(rest.substr(0, static_cast<size_t>(a))),
                unquoteStringLiteral(rest.substr(static_cast<size_t>(a) + 5))};
      return;
    }
  }
  static constexpr std::string_view kLike[] = {" NOT ILIKE ", " ILIKE ", " NOT LIKE ", " LIKE "};
  for (size_t k = 0; k < 4; ++k) {
    ptrdiff_t pos = indexOutsideQuotes(text, kLike[k]);
    if (pos < 0) continue;
    c.Op = (k == 0 || k == 2) ? "NOT_LIKE" : "LIKE";
    c.Col = std::string(unwrapCaseFunc(text.substr(0, static_cast<size_t>(pos))));
    LikePatternText p = parseLikePattern(text.substr(static_cast<size_t>(pos) + kLike[k].size()));
    c.Val = std::move(p.pattern);
    c.Esc = std::move(p.esc);
    return;
  }
  // IN lists, also when written directly against their parenthesis: a IN(1,2).
  ptrdiff_t notIn = whereEarliest(indexOutsideQuotes(text, " NOT IN "), indexOutsideQuotes(text, " NOT IN("));
  ptrdiff_t in = notIn >= 0 ? -1 : whereEarliest(indexOutsideQuotes(text, " IN "), indexOutsideQuotes(text, " IN("));
  if (notIn >= 0 || in >= 0) {
    size_t pos = static_cast<size_t>(notIn >= 0 ? notIn : in);
    size_t kwLen = notIn >= 0 ? 7 : 3;  // " NOT IN" / " IN"; the blank or parenthesis after stays
    c.Op = notIn >= 0 ? "NOT_IN" : "IN";
    c.Col = std::string(trimWhiteSpace(text.substr(0, pos)));
    c.Vals = parseInList(trimWhiteSpace(text.substr(pos + kwLen)));
    return;
  }
  if (whereParseComparison(text, c)) return;
  c.Col = std::string(text);
  c.Op = isBareColumnRef(text) ? "TRUE" : "=";
}

void whereFinishOperand(WhereCondition& c) {
  if (c.Col.empty()) return;
  if (findUnquotedParen(c.Col)) {
    if (auto e = parseExpression(c.Col)) c.ColExpr = std::shared_ptr<const ExprNode>(std::move(*e));
  }
  c.RawCol = c.Col;
  c.Col = std::string(stripColQualifier(c.RawCol));
  if (c.Op == "LIKE" || c.Op == "NOT_LIKE") c.Like = std::make_shared<const LikeMatcher>(c.Val, c.Esc, LikeRules::LoweredBytes);
  c.ValNumber = condLiteralToFloat(c.Val);
  c.ValNumberRead = true;
}

}  // namespace

std::vector<WhereCondition> parseWhereConditions(std::string_view text) {
  std::vector<WhereCondition> conds;
  if (text.empty()) return conds;
  for (const WhereSegment& seg : whereSplitSegments(text)) {
    if (seg.text.empty()) continue;
    if (seg.isOr && !conds.empty()) conds.back().OrNext = true;
    conds.push_back(parseSingleCondition(seg.text));
  }
  return conds;
}

WhereCondition parseSingleCondition(std::string_view input) {
  std::string_view text = trimWhiteSpace(input);
  WhereCondition c;

  // NOT before a bare column, or before a parenthesised group.
  if (text.size() > 4 && startsWithFoldAscii(text, "NOT ")) {
    std::string_view w = trimWhiteSpace(text.substr(4));
    if (isBareColumnRef(w)) {
      c.Col = std::string(w);
      c.Op = "FALSE";
      whereFinishOperand(c);
      return c;
    }
    if (!w.empty() && w.front() == '(' && w.back() == ')') return whereGroup(stripEnclosingParens(w), true);
  }

  // A parenthesised group with AND / OR inside.
  if (!text.empty() && text.front() == '(' && text.back() == ')') {
    std::string_view inner = stripEnclosingParens(text);
    if (inner != text && containsTopLevelBool(inner)) return whereGroup(inner, false);
  }

  text = stripEnclosingParens(text);
  const std::string upper = toAsciiUpper(text);
  const std::string_view up = upper;

  whereParseOperator(text, up, c);
  whereFinishOperand(c);
  return c;
}

bool isPlainEquality(const WhereCondition& c) {
  return c.Op == "=" && !c.CI && !c.OrNext && c.Sub.empty() && !c.ColExpr && !c.ValIsCol &&
         !isLiteralOperand(stripColQualifier(c.Col));
}

bool conditionsHaveOr(const std::vector<WhereCondition>& conds) { return whereAnyOr(conds); }

bool isWhereColumnName(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.empty() || isAsciiDigit(s.front()) || s.front() == '.' || s.back() == '.') return false;
  if (isBareLiteral(s)) return false;
  for (char c : s) {
    if (!(isSqlWordByte(c) || c == '.' || static_cast<unsigned char>(c) >= 0x80)) return false;
  }
  // The niladic date-time keywords are values, not columns.
  const std::string up = toAsciiUpper(s);
  return up != "CURRENT_DATE" && up != "CURRENT_TIME" && up != "CURRENT_TIMESTAMP";
}

std::string_view stripEnclosingParens(std::string_view text) {
  std::string_view s = text;
  for (;;) {
    s = trimWhiteSpace(s);
    if (s.size() < 2 || s.front() != '(' || s.back() != ')') return s;
    size_t depth = 0;
    size_t i = 0;
    bool strip = false;
    while (i < s.size()) {
      char c = s[i];
      if (isSqlQuoteByte(c)) {
        i = skipQuotedRun(s, i);
        continue;
      }
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (depth == 1) {
          strip = i == s.size() - 1;
          break;
        }
        if (depth > 0) --depth;
      }
      ++i;
    }
    if (!strip) return s;
    s = s.substr(1, s.size() - 2);
  }
}

bool containsTopLevelBool(std::string_view text) {
  const std::string upper = toAsciiUpper(text);
  bool found = false;
  walkTopLevel(text, QuoteRule::Standard, [&](size_t i) -> size_t {
    found = whereAt(upper, i, " AND ") || whereAt(upper, i, " OR ");
    return found ? 0 : 1;
  });
  return found;
}

bool findUnquotedParen(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (isSqlQuoteByte(text[i])) {
      i = skipQuotedRun(text, i);
      continue;
    }
    if (text[i] == '(') return true;
    ++i;
  }
  return false;
}

bool isBareColumnRef(std::string_view text) {
  std::string_view s = trimWhiteSpace(stripQuotes(text));
  if (s.empty()) return false;
  bool letter = false;
  for (char c : s) {
    if (isAsciiLetter(c)) {
      letter = true;
    } else if (!isAsciiDigit(c) && c != '_' && c != '.') {
      return false;
    }
  }
  return letter;
}

std::vector<std::string> parseInList(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = s.substr(1, s.size() - 2);
  std::vector<std::string> items;
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (isSqlQuoteByte(s[i])) {
      i = skipQuotedRun(s, i);
      continue;
    }
    if (s[i] == ',') {
      items.push_back(unquoteStringLiteral(s.substr(start, i - start)));
      start = i + 1;
    }
    ++i;
  }
  items.push_back(unquoteStringLiteral(s.substr(start)));
  return items;
}

LikePatternText parseLikePattern(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  LikePatternText out;
  if (ptrdiff_t e = indexOutsideQuotes(s, " ESCAPE "); e >= 0) {
    out.esc = unquoteStringLiteral(s.substr(static_cast<size_t>(e) + 8));
    out.pattern = unquoteStringLiteral(unwrapCaseFunc(s.substr(0, static_cast<size_t>(e))));
  } else {
    out.pattern = unquoteStringLiteral(unwrapCaseFunc(s));
  }
  return out;
}

std::string_view unwrapCaseFunc(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.size() < 6 || s[5] != '(') return s;
  std::string_view head = s.substr(0, 5);
  if (!equalFoldAscii(head, "UPPER") && !equalFoldAscii(head, "LOWER")) return s;
  ptrdiff_t close = findMatchingParenLiteral(s, 5);
  if (close != static_cast<ptrdiff_t>(s.size()) - 1) return s;
  return trimWhiteSpace(s.substr(6, s.size() - 7));
}

bool isLiteralOperand(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.empty()) return false;
  if (s.front() == '\'' || s.front() == '"') return true;
  while (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!isAsciiDigit(c) && c != '.') return false;
  }
  return true;
}

std::string_view whereLiteralValue(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

WhereMap parseWhereMap(std::string_view text) {
  WhereMap m;
  if (text.empty()) return m;
  for (const WhereCondition& c : parseWhereConditions(text)) {
    if (c.Op != "=" || c.CI || c.ColExpr || c.ValIsCol) continue;
    std::string_view name = stripColQualifier(c.Col);
    if (isLiteralOperand(name)) continue;
    if (c.BoolLit) {
      m.set(toLowerUnicode(name), Value(*c.BoolLit));
    } else {
      m.set(toLowerUnicode(name), Value(c.Val));
    }
  }
  return m;
}

std::optional<WhereMap> simpleEqualityWhere(std::string_view text) {
  if (trimWhiteSpace(text).empty()) return std::nullopt;
  std::vector<WhereCondition> conds = parseWhereConditions(text);
  if (conds.empty()) return std::nullopt;
  WhereMap m;
  for (const WhereCondition& c : conds) {
    if (!isPlainEquality(c)) return std::nullopt;
    std::string key = toLowerUnicode(stripColQualifier(c.Col));
    if (c.BoolLit) {
      m.set(key, Value(*c.BoolLit));
    } else {
      m.set(key, Value(c.Val));
    }
  }
  return m;
}

std::vector<std::string_view> splitByAND(std::string_view text) { return splitTopLevelAnd(text); }

}  // namespace korvex
