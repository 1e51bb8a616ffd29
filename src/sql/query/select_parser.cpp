#include "sql/query/select_parser.h"

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"
#include "sql/query/where.h"

namespace korvex {
namespace {

// The first position at or after `from` where the upper-case phrase (blanks included) stands in
// the upper-cased text at parenthesis depth 0 outside quoted runs; -1 when none.
ptrdiff_t selFindPhrase(std::string_view upper, std::string_view phrase, size_t from) {
  ptrdiff_t found = -1;
  walkTopLevel(upper, QuoteRule::Standard, [&](size_t i) -> size_t {
    if (i < from || upper.substr(i, phrase.size()) != phrase) return 1;
    found = static_cast<ptrdiff_t>(i);
    return 0;
  });
  return found;
}

// Where a clause that starts at `from` ends: the earliest of the phrases, else the end.
size_t selClauseEnd(std::string_view upper, size_t from, std::initializer_list<std::string_view> ends) {
  size_t end = upper.size();
  for (std::string_view e : ends) {
    ptrdiff_t p = selFindPhrase(upper, e, from);
    if (p >= 0 && static_cast<size_t>(p) < end) end = static_cast<size_t>(p);
  }
  return end;
}

// Where the clause introduced by " <keyword> " begins; a text that begins with "<keyword> " (after
// blanks) counts too when `atStart` allows it. -1 when the clause is absent.
ptrdiff_t selClauseStart(std::string_view upper, std::string_view keyword, bool atStart) {
  std::string phrase = " " + std::string(keyword) + " ";
  if (ptrdiff_t p = selFindPhrase(upper, phrase, 0); p >= 0) return p + static_cast<ptrdiff_t>(phrase.size());
  if (!atStart) return -1;
  size_t lead = skipAsciiSpace(upper, 0);
  if (upper.substr(lead).starts_with(phrase.substr(1))) return static_cast<ptrdiff_t>(lead + phrase.size() - 1);
  return -1;
}

// The first word after a LIMIT or OFFSET keyword as a decimal integer; 0 when it is none.
int64_t selIntWord(std::string_view after) {
  std::vector<std::string_view> words = splitBlankWords(after);
  if (words.empty()) return 0;
  return parseInt64Text(words[0]).value_or(0);
}

struct SelJoinPhrase {
  std::string_view phrase;
  std::string_view type;
};

// Words after a table name that are clause keywords rather than an alias.
bool selIsReservedAfterTable(std::string_view word) {
  static constexpr std::string_view kWords[] = {"AS",    "FOR",   "ORDER",  "UNION", "WHERE",
                                                "GROUP", "LIMIT", "HAVING", "OFFSET"};
  for (std::string_view w : kWords) {
    if (equalFoldAscii(word, w)) return true;
  }
  return false;
}

// The main table without a join: its name, its alias, and where the rest of the statement begins.
Status selParsePlainTable(std::string_view rest, ParsedSelect& ps, std::string_view& remaining) {
  std::vector<std::string_view> words = splitBlankWords(rest);
  if (words.empty()) return fail(Error("missing table name"));
  std::string_view first = words[0];
  ps.table = std::string(stripQuotes(first));
  // The name ends with its word (also when the word is a quoted name).
  const size_t tableEnd = static_cast<size_t>(first.data() - rest.data()) + first.size();
  remaining = rest.substr(tableEnd);
  if (first.find(',') != std::string_view::npos) return {};

  auto skipBlanks = [&](size_t i) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n')) ++i;
    return i;
  };
  auto wordEnd = [&](size_t i) {
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t' && rest[i] != '\n') ++i;
    return i;
  };
  size_t start = skipBlanks(tableEnd);
  if (start >= rest.size() || rest[start] == ',') return {};
  size_t end = wordEnd(start);
  std::string_view word = rest.substr(start, end - start);
  if (equalFoldAscii(word, "AS")) {
    start = skipBlanks(end);
    end = wordEnd(start);
    word = rest.substr(start, end - start);
  }
  if (word.empty() || selIsReservedAfterTable(word) || !looksLikeColumnRef(word)) return {};
  ps.tableAlias = std::string(stripQuotes(word));
  remaining = rest.substr(end);
  return {};
}

// The main table before the first join phrase and the whole join chain.
Status selParseJoinChain(std::string_view rest, size_t at, const SelJoinPhrase& first,
                         ParsedSelect& ps, std::string_view& remaining) {
  std::vector<std::string_view> words = splitBlankWords(trimWhiteSpace(rest.substr(0, at)));
  if (words.empty()) return fail(Error("missing table name"));
  ps.table = std::string(stripQuotes(words[0]));
  ps.tableAlias = parseTableAlias(words);

  JoinClause join;
  KVX_ASSIGN(remaining, parseOneJoin(trimWhiteSpace(rest.substr(at + first.phrase.size())), first.type, join));
  ps.joinType = join.Type;
  ps.joinTable = join.Table;
  ps.joinAlias = join.Alias;
  ps.onLeft = std::string(extractColName(join.OnLeft));
  ps.onRight = std::string(extractColName(join.OnRight));
  ps.joins.push_back(std::move(join));
  for (;;) {
    JoinClause next;
    KVX_ASSIGN(NextJoin nj, tryParseNextJoin(remaining, next));
    if (!nj.parsed) break;
    ps.joins.push_back(std::move(next));
    remaining = nj.rest;
  }
  return {};
}

// WHERE, GROUP BY, HAVING, ORDER BY, LIMIT and OFFSET of the text after the tables. A clause ends
// where a later clause begins; every clause also ends at OFFSET, which may follow any of them
// without a LIMIT.
void selParseClauses(std::string_view remaining, ParsedSelect& ps) {
  const std::string upperText = toAsciiUpper(remaining);
  const std::string_view upper = upperText;

  ptrdiff_t w = selClauseStart(upper, "WHERE", true);
  // WHERE written against its condition's parenthesis: WHERE(age > 30).
  if (ptrdiff_t p = selFindPhrase(upper, " WHERE(", 0); w < 0 && p >= 0) w = p + 6;
  if (w >= 0) {
    size_t s = static_cast<size_t>(w);
    size_t e = selClauseEnd(upper, s, {" GROUP BY ", " HAVING ", " ORDER BY ", " LIMIT ", " OFFSET "});
    ps.where = std::string(trimWhiteSpace(remaining.substr(s, e - s)));
  }
  if (ptrdiff_t g = selClauseStart(upper, "GROUP BY", true); g >= 0) {
    size_t s = static_cast<size_t>(g);
    size_t e = selClauseEnd(upper, s, {" HAVING ", " ORDER BY ", " LIMIT ", " OFFSET "});
    for (std::string_view item : splitTrimLiteral(remaining.substr(s, e - s), ",")) {
      ps.groupBy.emplace_back(item);
    }
  }
  if (ptrdiff_t h = selClauseStart(upper, "HAVING", false); h >= 0) {
    size_t s = static_cast<size_t>(h);
    size_t e = selClauseEnd(upper, s, {" ORDER BY ", " LIMIT ", " OFFSET "});
    ps.having = std::string(trimWhiteSpace(remaining.substr(s, e - s)));
  }
  if (ptrdiff_t o = selClauseStart(upper, "ORDER BY", false); o >= 0) {
    size_t s = static_cast<size_t>(o);
    size_t e = selClauseEnd(upper, s, {" LIMIT ", " OFFSET "});
    for (std::string_view item : splitTrimLiteral(remaining.substr(s, e - s), ",")) {
      std::vector<std::string_view> words = splitBlankWords(item);
      if (words.empty()) continue;
      OrderClause oc;
      oc.Col = std::string(stripColQualifier(stripQuotes(words[0])));
      oc.Desc = words.size() > 1 && equalFoldAscii(words[1], "DESC");
      ps.orderBy.push_back(std::move(oc));
    }
  }
  if (ptrdiff_t l = selClauseStart(upper, "LIMIT", false); l >= 0) {
    ps.limit = selIntWord(remaining.substr(static_cast<size_t>(l)));
  }
  if (ptrdiff_t f = selClauseStart(upper, "OFFSET", false); f >= 0) {
    ps.offset = selIntWord(remaining.substr(static_cast<size_t>(f)));
  }
}

}  // namespace

Result<ParsedSelect> parseSelectSQL(std::string_view sql) {
  std::string text = replaceKeywordCI(sql, "LEFT OUTER JOIN", "LEFT JOIN");
  text = replaceKeywordCI(text, "RIGHT OUTER JOIN", "RIGHT JOIN");
  text = replaceKeywordCI(text, "FULL OUTER JOIN", "FULL JOIN");
  const std::string upper = toAsciiUpper(text);

  ptrdiff_t from = findKeywordOutsideParens(upper, "FROM");
  if (from < 0) return fail(Error("missing FROM"));
  // The select list follows the six-letter leading keyword.
  if (from < 6) return fail(Error("missing select list"));

  ParsedSelect ps;
  std::string_view list = trimWhiteSpace(std::string_view(text).substr(6, static_cast<size_t>(from) - 6));
  if (startsWithFoldAscii(list, "DISTINCT ")) {
    ps.distinct = true;
    list = trimWhiteSpace(list.substr(9));
  }
  ps.selectClause = std::string(list);

  const std::string_view rest = std::string_view(text).substr(static_cast<size_t>(from) + 4);
  static constexpr SelJoinPhrase kJoins[] = {
      {"FULL OUTER JOIN", "FULL"}, {"FULL JOIN", "FULL"},   {"RIGHT JOIN", "RIGHT"},
      {"LEFT JOIN", "LEFT"},       {"INNER JOIN", "INNER"}, {"JOIN", "INNER"},
  };
  // The join phrase that begins first; a subquery's joins (inside parentheses) are its own.
  const SelJoinPhrase* first = nullptr;
  size_t firstAt = 0;
  for (const SelJoinPhrase& j : kJoins) {
    ptrdiff_t p = findTopLevelKeyword(rest, j.phrase);
    if (p >= 0 && (first == nullptr || static_cast<size_t>(p) < firstAt)) {
      first = &j;
      firstAt = static_cast<size_t>(p);
    }
  }

  std::string_view remaining;
  if (first == nullptr) {
    KVX_TRY(selParsePlainTable(rest, ps, remaining));
  } else {
    KVX_TRY(selParseJoinChain(rest, firstAt, *first, ps, remaining));
  }
  selParseClauses(remaining, ps);
  return ps;
}

Result<std::string_view> parseOneJoin(std::string_view text, std::string_view type, JoinClause& out) {
  out = JoinClause{};
  ptrdiff_t on = findKeywordLiteral(text, "ON");
  if (on < 0) return fail(Error("missing ON clause"));
  std::vector<std::string_view> words = splitBlankWords(text.substr(0, static_cast<size_t>(on)));
  if (words.empty()) return fail(Error("JOIN: missing table name"));

  JoinClause j;
  j.Type = std::string(type);
  j.Table = std::string(stripQuotes(words[0]));
  j.Alias = parseTableAlias(words);

  std::string_view after = text.substr(static_cast<size_t>(on) + 2);
  static constexpr std::string_view kEnds[] = {"WHERE",      "GROUP BY",        "HAVING",    "ORDER BY",
                                               "LIMIT",      "INNER JOIN",      "LEFT JOIN", "RIGHT JOIN",
                                               "FULL OUTER JOIN", "FULL JOIN", "JOIN"};
  size_t end = after.size();
  for (std::string_view e : kEnds) {
    ptrdiff_t p = findKeywordLiteral(after, e);
    if (p >= 0 && static_cast<size_t>(p) < end) end = static_cast<size_t>(p);
  }
  if (end < after.size() && end > 0 && after[end - 1] == ' ') --end;
  std::string_view remainder = after.substr(end);
  std::string_view cond = stripEnclosingParens(trimWhiteSpace(after.substr(0, end)));

  std::vector<std::string_view> conjuncts = splitTopLevelAnd(cond);
  size_t equality = conjuncts.size();
  for (size_t i = 0; i < conjuncts.size(); ++i) {
    size_t eq = conjuncts[i].find('=');
    if (eq == std::string_view::npos) continue;
    if (looksLikeColumnRef(conjuncts[i].substr(0, eq)) && looksLikeColumnRef(conjuncts[i].substr(eq + 1))) {
      equality = i;
      break;
    }
  }
  if (equality < conjuncts.size()) {
    std::string_view c = conjuncts[equality];
    size_t eq = c.find('=');
    j.OnLeft = std::string(trimWhiteSpace(c.substr(0, eq)));
    j.OnRight = std::string(trimWhiteSpace(c.substr(eq + 1)));
    for (size_t i = 0; i < conjuncts.size(); ++i) {
      if (i == equality) continue;
      if (!j.OnExtra.empty()) j.OnExtra += " AND ";
      j.OnExtra += trimWhiteSpace(conjuncts[i]);
    }
  } else {
    size_t eq = cond.find('=');
    if (eq == std::string_view::npos) return fail(errorf("invalid ON: {}", cond));
    j.OnLeft = std::string(trimWhiteSpace(cond.substr(0, eq)));
    j.OnRight = std::string(trimWhiteSpace(cond.substr(eq + 1)));
  }
  out = std::move(j);
  return remainder;
}

Result<NextJoin> tryParseNextJoin(std::string_view text, JoinClause& out) {
  size_t i = 0;
  while (i < text.size() && isBlankOrNewline(text[i])) ++i;
  static constexpr SelJoinPhrase kPrefixes[] = {
      {"FULL OUTER JOIN ", "FULL"}, {"FULL JOIN ", "FULL"},   {"RIGHT JOIN ", "RIGHT"},
      {"LEFT JOIN ", "LEFT"},       {"INNER JOIN ", "INNER"}, {"JOIN ", "INNER"},
  };
  const std::string head = toAsciiUpper(text.substr(i, 16));
  for (const SelJoinPhrase& p : kPrefixes) {
    if (!std::string_view(head).starts_with(p.phrase)) continue;
    KVX_ASSIGN(std::string_view rest, parseOneJoin(trimWhiteSpace(text.substr(i + p.phrase.size())), p.type, out));
    return NextJoin{rest, true};
  }
  out = JoinClause{};
  return NextJoin{text, false};
}

std::string parseTableAlias(std::span<const std::string_view> words) {
  if (words.size() >= 3 && equalFoldAscii(words[1], "AS")) return std::string(stripQuotes(words[2]));
  if (words.size() < 2 || equalFoldAscii(words[1], "AS")) return {};
  return std::string(stripQuotes(words[1]));
}

}  // namespace korvex
