#include "sql/query/where.h"

#include <algorithm>
#include <array>

#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "sql/expr/float_text.h"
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

// Whether `text` holds `word` (upper case) at position i, in any letter case.
inline bool whereAt(std::string_view text, size_t i, std::string_view word) {
  return matchFoldAsciiAt(text, i, word);
}

inline bool whereContains(std::string_view s, std::string_view word) {
  return findFoldAscii(s, word) != std::string_view::npos;
}

// The AND after a BETWEEN belongs to it: the piece since the last separator holds " BETWEEN " and
// no " AND " of its own yet.
bool whereAndBelongsToBetween(std::string_view piece) {
  std::string_view p = trimWhiteSpace(piece);
  return whereContains(p, " BETWEEN ") && !whereContains(p, " AND ");
}

struct WhereSegment {
  std::string_view text;
  bool isOr = false;
};

// Cuts a clause at its top-level AND and OR. A piece that follows an OR is marked, so that the
// condition before it can be given OrNext. An AND that belongs to a BETWEEN of the piece under
// way does not cut. A piece is empty only where a condition is missing.
std::vector<WhereSegment> whereSplitSegments(std::string_view text) {
  static constexpr std::string_view kAnd = " AND ";
  static constexpr std::string_view kOr = " OR ";
  const std::string_view up = text;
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

// The keywords that separate conditions or operands. Written directly against a parenthesis
// (NOT(a), (a)OR(b), x BETWEEN(1)AND(2)) they are still keywords: they get their blank back.
bool whereIsSpacedKeyword(std::string_view word) {
  static constexpr std::string_view kWords[] = {"AND", "OR", "NOT", "IN", "LIKE", "ILIKE", "BETWEEN", "IS", "ESCAPE"};
  for (std::string_view k : kWords) {
    if (equalFoldAscii(word, k)) return true;
  }
  return false;
}

bool whereWordByte(char c) { return isSqlWordByte(c) || c == '.' || c == '$' || static_cast<unsigned char>(c) >= 0x80; }

// None when no keyword touches a parenthesis, so that a long clause is not copied for nothing.
std::optional<std::string> whereSpaceKeywords(std::string_view text) {
  std::string out;
  size_t copied = 0;  // text[0, copied) is in out
  auto blankAt = [&](size_t pos) {
    out.append(text.substr(copied, pos - copied));
    out.push_back(' ');
    copied = pos;
  };
  size_t i = 0;
  while (i < text.size()) {
    if (isSqlQuoteByte(text[i])) {
      i = skipQuotedRun(text, i);
      continue;
    }
    if (!whereWordByte(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && whereWordByte(text[end])) ++end;
    if (whereIsSpacedKeyword(text.substr(i, end - i))) {
      if (i > 0 && text[i - 1] == ')') blankAt(i);
      if (end < text.size() && text[end] == '(') blankAt(end);
    }
    i = end;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// Text that only a second statement or a comment can explain is refused, so that it is never read
// as part of a literal.
Status whereCheckText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (isSqlQuoteByte(text[i])) {
      i = skipQuotedRun(text, i);
      continue;
    }
    if (text[i] == ';') return fail(Error("WHERE: unexpected \";\" (one statement at a time)"));
    if (text.substr(i).starts_with("--") || text.substr(i).starts_with("/*")) {
      return fail(Error("WHERE: unexpected comment"));
    }
    ++i;
  }
  return {};
}

Error whereTooDeep() {
  return errorf("WHERE clause nested too deeply (more than {} levels)", kMaxWhereNesting);
}

// What an operand is. A "::" cast after a column keeps it a column (the lookup ignores casts).
enum class WhereOperand : uint8_t { Column, Literal, Quoted, Expression };

WhereOperand whereClassify(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && skipQuotedRun(s, 0) == s.size() &&
      s.back() == s.front()) {
    return WhereOperand::Quoted;
  }
  if (parseFloatText(s).status == FloatTextStatus::Ok || equalFoldAscii(s, "NULL") || equalFoldAscii(s, "TRUE") ||
      equalFoldAscii(s, "FALSE")) {
    return WhereOperand::Literal;
  }
  std::string_view name = s;
  if (size_t cast = s.find("::"); cast != std::string_view::npos) {
    name = s.substr(0, cast);
    std::string_view type = trimWhiteSpace(s.substr(cast + 2));
    const bool typeName = !type.empty() && std::all_of(type.begin(), type.end(), [](char t) {
      return isSqlWordByte(t) || t == ' ' || t == '(' || t == ')' || t == ',';
    });
    if (!typeName) return WhereOperand::Expression;
  }
  return isWhereColumnName(name) ? WhereOperand::Column : WhereOperand::Expression;
}

Result<std::shared_ptr<const ExprNode>> whereParseExpr(std::string_view text) {
  auto e = parseExpression(text);
  if (!e) return fail(wrap(fmt::format("WHERE: cannot read {}", formatQ(trimWhiteSpace(text).substr(0, 80))), e.error()));
  return std::shared_ptr<const ExprNode>(std::move(*e));
}

// A literal that must be one token (a bound, a pattern, an escape): quoted text, a number or a word.
Status whereNeedLiteral(std::string_view text, std::string_view what) {
  std::string_view s = trimWhiteSpace(text);
  WhereOperand k = whereClassify(s);
  if (!s.empty() && (k == WhereOperand::Quoted || k == WhereOperand::Literal || k == WhereOperand::Column)) return {};
  return fail(errorf("WHERE: {} must be a literal (got {})", what, formatQ(s.substr(0, 80))));
}

// The whole condition read by the expression engine; it holds when the expression is true.
Status whereWholeExpression(std::string_view text, WhereCondition& c) {
  KVX_ASSIGN(c.ColExpr, whereParseExpr(text));
  c.Op = "TRUE";
  c.Col = std::string(trimWhiteSpace(text));
  c.RawCol = c.Col;
  return {};
}

// The comparison step: operators tried in list order, the first that occurs decides. A side that
// is an expression makes the whole condition an expression.
Result<bool> whereParseComparison(std::string_view text, WhereCondition& c) {
  static constexpr std::string_view kOps[] = {">=", "<=", "!=", "<>", ">", "<", "="};
  // The first place of every operator at parenthesis depth 0 outside quoted runs (so that
  // f(a > 1) = true finds "="), found in one walk rather than one per operator.
  std::array<ptrdiff_t, std::size(kOps)> first;
  first.fill(-1);
  walkTopLevel(text, QuoteRule::Standard, [&](size_t i) -> size_t {
    const char ch = text[i];
    if (ch != '<' && ch != '>' && ch != '=' && ch != '!') return 1;
    for (size_t o = 0; o < std::size(kOps); ++o) {
      if (first[o] < 0 && text.substr(i).starts_with(kOps[o])) first[o] = static_cast<ptrdiff_t>(i);
    }
    return 1;
  });
  for (size_t o = 0; o < std::size(kOps); ++o) {
    const std::string_view op = kOps[o];
    const ptrdiff_t pos = first[o];
    if (pos < 0) continue;
    std::string_view j = trimWhiteSpace(text.substr(0, static_cast<size_t>(pos)));
    std::string_view k = trimWhiteSpace(text.substr(static_cast<size_t>(pos) + op.size()));
    if (j.empty() || k.empty()) return fail(errorf("WHERE: {} needs an operand on both sides", op));
    const WhereOperand left = whereClassify(j), right = whereClassify(k);
    if (left == WhereOperand::Expression || right == WhereOperand::Expression) {
      KVX_TRY(whereWholeExpression(text, c));
      return true;
    }
    c.Col = std::string(j);
    c.Val = right == WhereOperand::Quoted ? unquoteStringLiteral(k) : std::string(k);
    c.ValQuoted = right == WhereOperand::Quoted;
    c.Op = op == "<>" ? "!=" : std::string(op);
    if (right == WhereOperand::Literal) {
      if (equalFoldAscii(k, "TRUE")) c.BoolLit = true;
      if (equalFoldAscii(k, "FALSE")) c.BoolLit = false;
    }
    c.ValIsCol = right == WhereOperand::Column;
    return true;
  }
  return false;
}

// BETWEEN / NOT BETWEEN, when the text holds one with its AND.
Result<bool> whereParseBetween(std::string_view text, WhereCondition& c) {
  ptrdiff_t b = indexOutsideQuotes(text, " BETWEEN ");
  if (b < 0) return false;
  std::string_view rest = text.substr(static_cast<size_t>(b) + 9);
  ptrdiff_t a = indexOutsideQuotes(rest, " AND ");
  if (a < 0) return fail(Error("WHERE: BETWEEN without AND"));
  std::string_view col = trimWhiteSpace(text.substr(0, static_cast<size_t>(b)));
  c.Op = "BETWEEN";
  if (col.size() > 4 && equalFoldAscii(col.substr(col.size() - 4), " NOT")) {
    c.Op = "NOT_BETWEEN";
    col = trimWhiteSpace(col.substr(0, col.size() - 4));
  }
  c.Col = std::string(col);
  for (std::string_view bound : {stripEnclosingParens(rest.substr(0, static_cast<size_t>(a))),
                                 stripEnclosingParens(rest.substr(static_cast<size_t>(a) + 5))}) {
    KVX_TRY(whereNeedLiteral(bound, "a BETWEEN bound"));
    c.ValsQuoted.push_back(whereClassify(bound) == WhereOperand::Quoted);
    c.Vals.push_back(unquoteStringLiteral(bound));
    c.ValsNumber.push_back(whereLiteralNumber(c.Vals.back()));
  }
  return true;
}

// The operator steps, first match decides: IS [NOT] NULL, [NOT] BETWEEN, the LIKE family,
// [NOT] IN, the comparisons; text without any of them is a bare column (TRUE), a literal ("="
// with an empty Val, as it always was) or an expression that must hold.
bool whereEndsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalFoldAscii(text.substr(text.size() - suffix.size()), suffix);
}

// The ASCII letters a text holds, in any case, one bit each.
uint32_t whereLetters(std::string_view text) {
  uint32_t set = 0;
  for (char ch : text) {
    const char lower = asciiLower(ch);
    if (lower >= 'a' && lower <= 'z') set |= 1u << (lower - 'a');
  }
  return set;
}

Status whereParseOperator(std::string_view text, WhereCondition& c) {
  // A keyword with a letter the text lacks cannot stand in it: its search is skipped (most
  // conditions are comparisons, which would otherwise be read once per keyword first).
  const uint32_t letters = whereLetters(text);
  auto mayHold = [letters](std::string_view keyword) { return (whereLetters(keyword) & ~letters) == 0; };
  if (text.size() > 11 && whereEndsWithFold(text, " IS NOT NULL")) {
    c.Op = "IS_NOT_NULL";
    c.Col = std::string(trimWhiteSpace(text.substr(0, text.size() - 12)));
    return {};
  }
  if (whereEndsWithFold(text, " IS NULL")) {
    c.Op = "IS_NULL";
    c.Col = std::string(trimWhiteSpace(text.substr(0, text.size() - 8)));
    return {};
  }
  if (mayHold("BETWEEN")) {
    KVX_ASSIGN(bool between, whereParseBetween(text, c));
    if (between) return {};
  }
  static constexpr std::string_view kLike[] = {" NOT ILIKE ", " ILIKE ", " NOT LIKE ", " LIKE "};
  for (size_t k = 0; k < 4; ++k) {
    if (!mayHold(kLike[k])) continue;
    ptrdiff_t pos = indexOutsideQuotes(text, kLike[k]);
    if (pos < 0) continue;
    c.Op = (k == 0 || k == 2) ? "NOT_LIKE" : "LIKE";
    c.Col = std::string(unwrapCaseFunc(text.substr(0, static_cast<size_t>(pos))));
    std::string_view right = stripEnclosingParens(text.substr(static_cast<size_t>(pos) + kLike[k].size()));
    ptrdiff_t esc = indexOutsideQuotes(right, " ESCAPE ");
    KVX_TRY(whereNeedLiteral(unwrapCaseFunc(esc < 0 ? right : right.substr(0, static_cast<size_t>(esc))),
                             "a LIKE pattern"));
    if (esc >= 0) KVX_TRY(whereNeedLiteral(right.substr(static_cast<size_t>(esc) + 8), "an ESCAPE text"));
    LikePatternText p = parseLikePattern(right);
    c.Val = std::move(p.pattern);
    c.Esc = std::move(p.esc);
    return {};
  }
  // IN lists, also when written directly against their parenthesis: a IN(1,2).
  ptrdiff_t notIn = mayHold("NOT IN") ? indexOutsideQuotes(text, " NOT IN ") : -1;
  ptrdiff_t in = notIn >= 0 || !mayHold("IN") ? -1 : indexOutsideQuotes(text, " IN ");
  if (notIn >= 0 || in >= 0) {
    size_t pos = static_cast<size_t>(notIn >= 0 ? notIn : in);
    size_t kwLen = notIn >= 0 ? 7 : 3;  // " NOT IN" / " IN"
    c.Op = notIn >= 0 ? "NOT_IN" : "IN";
    c.Col = std::string(trimWhiteSpace(text.substr(0, pos)));
    KVX_ASSIGN(c.In, WhereInList::parse(text.substr(pos + kwLen)));
    return {};
  }
  KVX_ASSIGN(bool compared, whereParseComparison(text, c));
  if (compared) return {};
  if (whereClassify(text) == WhereOperand::Expression) return whereWholeExpression(text, c);
  c.Col = std::string(text);
  c.Op = isBareColumnRef(text) ? "TRUE" : "=";
  return {};
}

Status whereFinishOperand(WhereCondition& c) {
  if (c.Col.empty()) return fail(errorf("WHERE: {} needs an operand", c.Op));
  if (!c.ColExpr && whereClassify(c.Col) == WhereOperand::Expression) {
    KVX_ASSIGN(c.ColExpr, whereParseExpr(c.Col));
  }
  if (c.RawCol.empty()) {
    c.RawCol = c.Col;
    if (!c.ColExpr) c.Col = std::string(stripColQualifier(c.RawCol));
  }
  if (c.Op == "LIKE" || c.Op == "NOT_LIKE") c.Like = std::make_shared<const LikeMatcher>(c.Val, c.Esc, LikeRules::LoweredBytes);
  c.ValNumber = whereLiteralNumber(c.Val);
  c.ValNumberRead = true;
  return {};
}

Result<std::vector<WhereCondition>> whereParseList(std::string_view text, int depth);

Result<WhereCondition> whereGroup(std::string_view inner, bool negate, int depth) {
  WhereCondition g;
  KVX_ASSIGN(g.Sub, whereParseList(inner, depth + 1));
  if (g.Sub.empty()) return fail(Error("WHERE: empty condition"));
  g.SubHasOr = whereAnyOr(g.Sub);
  g.Negate = negate;
  return g;
}

Result<WhereCondition> whereParseOne(std::string_view input, int depth) {
  std::string_view text = trimWhiteSpace(input);
  WhereCondition c;

  // NOT before a bare column, or before any condition (a group of one).
  if (text.size() > 4 && startsWithFoldAscii(text, "NOT ")) {
    std::string_view w = trimWhiteSpace(text.substr(4));
    if (isBareColumnRef(w)) {
      c.Col = std::string(w);
      c.Op = "FALSE";
      KVX_TRY(whereFinishOperand(c));
      return c;
    }
    return whereGroup(stripEnclosingParens(w), true, depth);
  }

  // A parenthesised group with AND / OR inside.
  if (!text.empty() && text.front() == '(' && text.back() == ')') {
    std::string_view inner = stripEnclosingParens(text);
    if (inner != text && containsTopLevelBool(inner)) return whereGroup(inner, false, depth);
    text = inner;
    // A NOT inside the parentheses: (NOT a = 1).
    if (text.size() > 4 && startsWithFoldAscii(text, "NOT ")) return whereParseOne(text, depth + 1);
  }
  if (text.empty()) return fail(Error("WHERE: empty condition"));

  KVX_TRY(whereParseOperator(text, c));
  KVX_TRY(whereFinishOperand(c));
  return c;
}

Result<std::vector<WhereCondition>> whereParseList(std::string_view text, int depth) {
  if (depth > kMaxWhereNesting) return fail(whereTooDeep());
  std::vector<WhereCondition> conds;
  if (trimWhiteSpace(text).empty()) return conds;
  for (const WhereSegment& seg : whereSplitSegments(text)) {
    if (seg.text.empty()) return fail(Error("WHERE: AND / OR without a condition on both sides"));
    KVX_ASSIGN(WhereCondition c, whereParseOne(seg.text, depth));
    if (seg.isOr && !conds.empty()) conds.back().OrNext = true;
    conds.push_back(std::move(c));
  }
  return conds;
}

}  // namespace

Result<std::vector<WhereCondition>> parseWhereConditions(std::string_view text) {
  if (trimWhiteSpace(text).empty()) return std::vector<WhereCondition>();
  KVX_TRY(whereCheckText(text));
  const std::optional<std::string> spaced = whereSpaceKeywords(text);
  return whereParseList(spaced ? std::string_view(*spaced) : text, 0);
}

Result<WhereCondition> parseSingleCondition(std::string_view input) {
  KVX_TRY(whereCheckText(input));
  const std::optional<std::string> spaced = whereSpaceKeywords(input);
  return whereParseOne(spaced ? std::string_view(*spaced) : input, 0);
}

bool isPlainEquality(const WhereCondition& c) {
  return c.Op == "=" && !c.OrNext && c.Sub.empty() && !c.ColExpr && !c.ValIsCol &&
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
  return !equalFoldAscii(s, "CURRENT_DATE") && !equalFoldAscii(s, "CURRENT_TIME") &&
         !equalFoldAscii(s, "CURRENT_TIMESTAMP");
}

// One pass: the positions of the leading opening parentheses are stacked, every closing one pops
// the innermost open one, and a leading one whose partner is the matching trailing one encloses
// the whole text. Each pair is peeled in turn, as many as enclose the text, in linear time.
std::string_view stripEnclosingParens(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return s;
  // The leading run of '(' (blanks between allowed): leads[k] is the position of the k-th one.
  std::vector<size_t> leads;
  size_t i = 0;
  while (i < s.size() && (s[i] == '(' || s[i] == ' ')) {
    if (s[i] == '(') leads.push_back(i);
    ++i;
  }
  // partner[k]: where the k-th leading parenthesis closes (npos while open).
  std::vector<size_t> partner(leads.size(), std::string_view::npos);
  std::vector<size_t> open;  // indexes into leads of the leading parentheses still open
  size_t inner = 0;          // opening parentheses after the leading run still open
  for (size_t k = 0; k < leads.size(); ++k) open.push_back(k);
  while (i < s.size()) {
    const char c = s[i];
    if (isSqlQuoteByte(c)) {
      i = skipQuotedRun(s, i);
      continue;
    }
    if (c == '(') {
      ++inner;
    } else if (c == ')') {
      if (inner > 0) {
        --inner;
      } else if (!open.empty()) {
        partner[open.back()] = i;
        open.pop_back();
      }
    }
    ++i;
  }
  // Peel while the next leading parenthesis closes at the current last byte.
  size_t lo = 0, hi = s.size();  // the text still kept is s[lo, hi)
  for (size_t k = 0; k < leads.size(); ++k) {
    std::string_view rest = trimWhiteSpace(s.substr(lo, hi - lo));
    if (rest.size() < 2) break;
    const size_t restLo = static_cast<size_t>(rest.data() - s.data());
    const size_t restHi = restLo + rest.size();
    if (leads[k] != restLo || partner[k] != restHi - 1) break;
    lo = restLo + 1;
    hi = restHi - 1;
  }
  return trimWhiteSpace(s.substr(lo, hi - lo));
}

bool containsTopLevelBool(std::string_view text) {
  bool found = false;
  walkTopLevel(text, QuoteRule::Standard, [&](size_t i) -> size_t {
    found = whereAt(text, i, " AND ") || whereAt(text, i, " OR ");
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

Result<std::vector<std::string>> parseInList(std::string_view text) {
  KVX_ASSIGN(std::shared_ptr<const WhereInList> list, WhereInList::parse(text));
  return list->items();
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
  auto conds = parseWhereConditions(text);
  if (!conds) return m;
  for (const WhereCondition& c : *conds) {
    if (c.Op != "=" || c.ColExpr || c.ValIsCol) continue;
    std::string_view name = stripColQualifier(c.Col);
    if (isLiteralOperand(name)) continue;
    m.set(toLowerUnicode(name), c.BoolLit ? Value(*c.BoolLit) : Value(c.Val));
  }
  return m;
}

std::optional<WhereMap> simpleEqualityWhere(std::string_view text) {
  auto conds = parseWhereConditions(text);
  if (!conds || conds->empty()) return std::nullopt;
  WhereMap m;
  for (const WhereCondition& c : *conds) {
    if (!isPlainEquality(c)) return std::nullopt;
    m.set(toLowerUnicode(stripColQualifier(c.Col)), c.BoolLit ? Value(*c.BoolLit) : Value(c.Val));
  }
  return m;
}

std::vector<std::string_view> splitByAND(std::string_view text) { return splitTopLevelAnd(text); }

Value whereLiteralNumber(std::string_view literal) {
  if (std::optional<int64_t> i = parseInt64Text(literal)) return Value(*i);
  if (std::optional<double> d = condLiteralToFloat(literal)) return Value(*d);
  return Value();
}

}  // namespace korvex
