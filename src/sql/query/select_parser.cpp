#include "sql/query/select_parser.h"

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "sql/expr/expr_parser.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"
#include "sql/query/where.h"

namespace korvex {
namespace {

// A syntax error that quotes the text where reading stopped (its first word).
Error selSyntaxError(std::string_view at) {
  std::vector<std::string_view> words = splitBlankWords(at);
  if (words.empty()) return Error("syntax error at end of input");
  return errorf("syntax error at or near \"{}\"", words[0]);
}

// The clauses that may follow the table, and their rank in SQL's order: LIMIT, OFFSET and FETCH
// share one rank since they may come in any order.
enum class SelClause : uint8_t { Where, GroupBy, Having, OrderBy, Limit, Offset, Fetch, For };
constexpr int selClauseRank(SelClause c) {
  switch (c) {
    case SelClause::Where: return 0;
    case SelClause::GroupBy: return 1;
    case SelClause::Having: return 2;
    case SelClause::OrderBy: return 3;
    case SelClause::Limit:
    case SelClause::Offset:
    case SelClause::Fetch: return 4;
    case SelClause::For: return 5;
  }
  return 0;
}

struct SelClauseWord {
  std::string_view word;  // upper case; a phrase has exactly one blank between its words
  SelClause clause;
};
constexpr SelClauseWord kSelClauseWords[] = {
    {"WHERE", SelClause::Where},   {"GROUP BY", SelClause::GroupBy}, {"HAVING", SelClause::Having},
    {"ORDER BY", SelClause::OrderBy}, {"LIMIT", SelClause::Limit},   {"OFFSET", SelClause::Offset},
    {"FETCH", SelClause::Fetch},   {"FOR", SelClause::For},
};

struct SelClauseAt {
  SelClause clause;
  size_t keywordAt;  // where the keyword begins
  size_t textAt;     // where the clause's own text begins (right after the keyword)
};

// The clause keywords standing at parenthesis depth 0 outside quoted runs, in text order. A keyword
// counts after the start of the text, a blank or ')' and before the end, a blank or '(' — so
// WHERE(a > 1) and LIMIT(2) are found, and a column named ordering is not.
std::vector<SelClauseAt> selFindClauses(std::string_view upper) {
  std::vector<SelClauseAt> found;
  walkTopLevel(upper, QuoteRule::Standard, [&](size_t i) -> size_t {
    if (i > 0 && upper[i - 1] != ' ' && upper[i - 1] != ')') return 1;
    for (const SelClauseWord& w : kSelClauseWords) {
      if (upper[i] != w.word.front() || upper.compare(i, w.word.size(), w.word) != 0) continue;
      const size_t end = i + w.word.size();
      if (end < upper.size() && upper[end] != ' ' && upper[end] != '(') continue;
      found.push_back(SelClauseAt{w.clause, i, end});
      return w.word.size();
    }
    return 1;
  });
  return found;
}

// A LIMIT or OFFSET value: an integer (in parentheses or not), or ALL / NULL for none.
Result<int64_t> selCountValue(std::string_view text, std::string_view keyword) {
  std::string_view value = stripEnclosingParens(text);
  if (equalFoldAscii(value, "ALL") || equalFoldAscii(value, "NULL")) return int64_t{0};
  if (std::optional<int64_t> n = parseInt64Text(value)) return *n;
  if (value.empty()) return fail(errorf("{} needs a value", keyword));
  return fail(errorf("{} must be an integer, got \"{}\"", keyword, value));
}

// OFFSET n [ROW | ROWS].
Result<int64_t> selOffsetValue(std::string_view text) {
  std::string_view value = trimWhiteSpace(text);
  std::vector<std::string_view> words = splitBlankWords(value);
  if (words.size() >= 2 && (equalFoldAscii(words.back(), "ROW") || equalFoldAscii(words.back(), "ROWS"))) {
    value = trimWhiteSpace(value.substr(0, static_cast<size_t>(words.back().data() - value.data())));
  }
  return selCountValue(value, "OFFSET");
}

// FETCH FIRST|NEXT [n] ROW|ROWS ONLY: the row count.
Result<int64_t> selFetchValue(std::string_view text) {
  std::vector<std::string_view> words = splitBlankWords(text);
  auto isAny = [](std::string_view w, std::string_view a, std::string_view b) {
    return equalFoldAscii(w, a) || equalFoldAscii(w, b);
  };
  const bool shaped = (words.size() == 3 || words.size() == 4) && isAny(words[0], "FIRST", "NEXT") &&
                      isAny(words[words.size() - 2], "ROW", "ROWS") && equalFoldAscii(words.back(), "ONLY");
  if (!shaped) return fail(errorf("FETCH must read FETCH FIRST n ROWS ONLY, got \"FETCH {}\"", trimWhiteSpace(text)));
  if (words.size() == 3) return int64_t{1};
  return selCountValue(words[1], "FETCH FIRST");
}

struct SelJoinPhrase {
  std::string_view phrase;
  std::string_view type;
};

// A table reference without a condition (a comma-listed table, a CROSS JOIN's table): the table,
// then at most an alias, with or without AS.
Status selCheckTableWords(std::span<const std::string_view> words) {
  if (words.empty()) return fail(Error("missing table name"));
  const size_t alias = words.size() > 1 && equalFoldAscii(words[1], "AS") ? 2 : 1;
  if (alias < words.size() && equalFoldAscii(words[alias], "ON")) return fail(selSyntaxError(words[alias]));
  if (alias + 1 < words.size()) return fail(selSyntaxError(words[alias + 1]));
  if (alias == 2 && words.size() == 2) return fail(selSyntaxError(words[1]));
  return {};
}

// Where the text of one join (its table, or its ON condition) ends: before the blank in front of
// the earliest clause keyword, join phrase or top-level comma, or at the end of the text.
size_t selJoinTextEnd(std::string_view text) {
  static constexpr std::string_view kEnds[] = {"WHERE",     "GROUP BY",   "HAVING",          "ORDER BY",
                                               "LIMIT",     "INNER JOIN", "LEFT JOIN",       "RIGHT JOIN",
                                               "FULL JOIN", "CROSS JOIN", "FULL OUTER JOIN", "JOIN"};
  // A comma outside parentheses lists the next table.
  size_t end = splitTopLevelLiteral(text, ',').front().size();
  for (std::string_view e : kEnds) {
    ptrdiff_t p = findKeywordLiteral(text, e);
    if (p >= 0 && static_cast<size_t>(p) < end) end = static_cast<size_t>(p);
  }
  if (end < text.size() && end > 0 && text[end - 1] == ' ') --end;
  return end;
}

// Words after a table name that are clause keywords rather than an alias.
bool selIsReservedAfterTable(std::string_view word) {
  static constexpr std::string_view kWords[] = {"AS",    "FOR",   "ORDER",  "UNION",  "WHERE",
                                                "GROUP", "LIMIT", "HAVING", "OFFSET", "FETCH"};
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

  auto skipBlanks = [&](size_t i) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n')) ++i;
    return i;
  };
  auto wordEnd = [&](size_t i) {
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t' && rest[i] != '\n') ++i;
    return i;
  };
  size_t start = skipBlanks(tableEnd);
  if (start >= rest.size()) return {};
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

// Where the first clause keyword (WHERE, GROUP BY, ...) of the text after FROM begins; its end when
// there is none.
size_t selFirstClauseAt(std::string_view rest) {
  const std::vector<SelClauseAt> clauses = selFindClauses(toAsciiUpper(rest));
  return clauses.empty() ? rest.size() : clauses[0].keywordAt;
}

// Copies a join into the first-join fields when it is the chain's first, and appends it.
void selAddJoin(ParsedSelect& ps, JoinClause join) {
  if (ps.joins.empty()) {
    ps.joinType = join.Type;
    ps.joinTable = join.Table;
    ps.joinAlias = join.Alias;
    ps.onLeft = std::string(extractColName(join.OnLeft));
    ps.onRight = std::string(extractColName(join.OnRight));
  }
  ps.joins.push_back(std::move(join));
}

// FROM a, b [AS] x, c: the first table is the main table, every further one a CROSS join.
Status selParseTableList(std::string_view tables, ParsedSelect& ps) {
  bool firstTable = true;
  for (std::string_view item : splitTopLevelLiteral(tables, ',')) {
    std::vector<std::string_view> words = splitBlankWords(trimWhiteSpace(item));
    KVX_TRY(selCheckTableWords(words));
    if (firstTable) {
      ps.table = std::string(stripQuotes(words[0]));
      ps.tableAlias = parseTableAlias(words);
      firstTable = false;
      continue;
    }
    JoinClause join;
    join.Type = "CROSS";
    join.Table = std::string(stripQuotes(words[0]));
    join.Alias = parseTableAlias(words);
    selAddJoin(ps, std::move(join));
  }
  return {};
}

// The joins that follow a table list.
Status selParseFurtherJoins(std::string_view text, ParsedSelect& ps, std::string_view& remaining) {
  remaining = text;
  for (;;) {
    JoinClause next;
    KVX_ASSIGN(NextJoin nj, tryParseNextJoin(remaining, next));
    if (!nj.parsed) return {};
    selAddJoin(ps, std::move(next));
    remaining = nj.rest;
  }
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
  selAddJoin(ps, std::move(join));
  return selParseFurtherJoins(remaining, ps, remaining);
}

// The clauses of the text after the tables. Each clause's text runs to the next clause keyword.
Status selParseClauses(std::string_view remaining, ParsedSelect& ps) {
  const std::string upperText = toAsciiUpper(remaining);
  const std::vector<SelClauseAt> clauses = selFindClauses(upperText);
  const size_t firstAt = clauses.empty() ? remaining.size() : clauses[0].keywordAt;
  if (!trimWhiteSpace(remaining.substr(0, firstAt)).empty()) {
    return fail(selSyntaxError(trimWhiteSpace(remaining.substr(0, firstAt))));
  }

  int lastRank = -1;
  bool seen[8] = {};
  bool fetched = false;
  for (size_t k = 0; k < clauses.size(); ++k) {
    const SelClauseAt& c = clauses[k];
    const size_t index = static_cast<size_t>(c.clause);
    if (seen[index] || selClauseRank(c.clause) < lastRank) return fail(selSyntaxError(remaining.substr(c.keywordAt)));
    seen[index] = true;
    lastRank = selClauseRank(c.clause);
    const size_t textEnd = k + 1 < clauses.size() ? clauses[k + 1].keywordAt : remaining.size();
    const std::string_view text = trimWhiteSpace(remaining.substr(c.textAt, textEnd - c.textAt));
    const std::string_view keyword = remaining.substr(c.keywordAt, c.textAt - c.keywordAt);
    if (text.empty()) return fail(errorf("syntax error: {} needs {}", keyword, c.clause == SelClause::Where || c.clause == SelClause::Having ? "a condition" : "a value"));
    switch (c.clause) {
      case SelClause::Where:
        ps.where = std::string(text);
        break;
      case SelClause::GroupBy:
        for (std::string_view item : splitTrimLiteral(text, ",")) ps.groupBy.emplace_back(item);
        break;
      case SelClause::Having:
        ps.having = std::string(text);
        break;
      case SelClause::OrderBy:
        for (std::string_view item : splitTopLevelLiteral(text, ',')) {
          item = trimWhiteSpace(item);
          if (item.empty()) return fail(Error("syntax error: empty ORDER BY item"));
          KVX_ASSIGN(OrderClause oc, parseOrderItem(item));
          ps.orderBy.push_back(std::move(oc));
        }
        break;
      case SelClause::Limit: {
        KVX_ASSIGN(ps.limit, selCountValue(text, "LIMIT"));
        break;
      }
      case SelClause::Offset: {
        KVX_ASSIGN(ps.offset, selOffsetValue(text));
        break;
      }
      case SelClause::Fetch: {
        KVX_ASSIGN(ps.limit, selFetchValue(text));
        fetched = true;
        break;
      }
      case SelClause::For:
        return fail(errorf("SELECT ... {} {} is not supported yet", keyword, text));
    }
  }
  if (fetched && seen[static_cast<size_t>(SelClause::Limit)]) {
    return fail(Error("syntax error: LIMIT and FETCH cannot both be given"));
  }
  return {};
}

}  // namespace

Result<ParsedSelect> parseSelectSQL(std::string_view sql) {
  // Most statements join nothing: one search for the word spares a pass for each join phrase.
  const bool mayJoin = findFoldAscii(sql, "JOIN") != std::string_view::npos;
  std::string text(sql);
  if (mayJoin && findFoldAscii(sql, "OUTER") != std::string_view::npos) {
    text = replaceKeywordCI(text, "LEFT OUTER JOIN", "LEFT JOIN");
    text = replaceKeywordCI(text, "RIGHT OUTER JOIN", "RIGHT JOIN");
    text = replaceKeywordCI(text, "FULL OUTER JOIN", "FULL JOIN");
  }
  const std::string upper = toAsciiUpper(text);

  ptrdiff_t from = findKeywordOutsideParens(upper, "FROM");
  if (from < 0) return fail(Error("missing FROM"));
  // The select list follows the six-letter leading keyword.
  if (from < 6) return fail(Error("missing select list"));

  ParsedSelect ps;
  std::string_view list = trimWhiteSpace(std::string_view(text).substr(6, static_cast<size_t>(from) - 6));
  // DISTINCT is a word of its own also against a parenthesis: DISTINCT(city) is DISTINCT city.
  auto leadingWord = [&](std::string_view word) {
    return startsWithFoldAscii(list, word) && list.size() > word.size() &&
           (list[word.size()] == ' ' || list[word.size()] == '(');
  };
  if (leadingWord("DISTINCT")) {
    ps.distinct = true;
    list = trimWhiteSpace(list.substr(8));
    if (startsWithFoldAscii(list, "ON ") || startsWithFoldAscii(list, "ON(")) {
      return fail(Error("DISTINCT ON is not supported yet"));
    }
  } else if (leadingWord("ALL")) {
    list = trimWhiteSpace(list.substr(3));
  }
  if (list.empty()) return fail(Error("missing select list"));
  ps.selectClause = std::string(list);

  const std::string_view rest = std::string_view(text).substr(static_cast<size_t>(from) + 4);
  static constexpr SelJoinPhrase kJoins[] = {
      {"FULL OUTER JOIN", "FULL"}, {"FULL JOIN", "FULL"},   {"RIGHT JOIN", "RIGHT"}, {"LEFT JOIN", "LEFT"},
      {"INNER JOIN", "INNER"},     {"CROSS JOIN", "CROSS"}, {"JOIN", "INNER"},
  };
  // The join phrase that begins first; a subquery's joins (inside parentheses) are its own.
  const SelJoinPhrase* first = nullptr;
  size_t firstAt = 0;
  for (const SelJoinPhrase& j : kJoins) {
    if (!mayJoin) break;
    ptrdiff_t p = findTopLevelKeyword(rest, j.phrase);
    if (p >= 0 && (first == nullptr || static_cast<size_t>(p) < firstAt)) {
      first = &j;
      firstAt = static_cast<size_t>(p);
    }
  }

  std::string_view remaining;
  // The tables before the first join phrase (or the first clause) may be a comma-separated list.
  const size_t tablesEnd = first != nullptr ? firstAt : selFirstClauseAt(rest);
  if (splitTopLevelLiteral(rest.substr(0, tablesEnd), ',').size() > 1) {
    KVX_TRY(selParseTableList(rest.substr(0, tablesEnd), ps));
    remaining = rest.substr(tablesEnd);
    if (first != nullptr) KVX_TRY(selParseFurtherJoins(rest.substr(tablesEnd), ps, remaining));
  } else if (first == nullptr) {
    KVX_TRY(selParsePlainTable(rest, ps, remaining));
  } else {
    KVX_TRY(selParseJoinChain(rest, firstAt, *first, ps, remaining));
  }
  KVX_TRY(selParseClauses(remaining, ps));
  return ps;
}

Result<OrderClause> parseOrderItem(std::string_view item) {
  OrderClause oc;
  std::string_view rest = trimWhiteSpace(item);
  // The modifiers are the last words of the item: [ASC | DESC] [NULLS FIRST | NULLS LAST].
  auto lastWord = [&]() -> std::string_view {
    size_t blank = rest.find_last_of(' ');
    return blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  };
  auto dropLastWord = [&] { rest = trimWhiteSpace(rest.substr(0, rest.find_last_of(' '))); };
  std::string_view word = lastWord();
  if (equalFoldAscii(word, "NULLS")) return fail(selSyntaxError(word));
  if (equalFoldAscii(word, "FIRST") || equalFoldAscii(word, "LAST")) {
    const bool first = equalFoldAscii(word, "FIRST");
    dropLastWord();
    if (!equalFoldAscii(lastWord(), "NULLS")) return fail(selSyntaxError(word));
    dropLastWord();
    oc.NullsFirst = first;
    word = lastWord();
  }
  if (equalFoldAscii(word, "DESC") || equalFoldAscii(word, "ASC")) {
    oc.Desc = equalFoldAscii(word, "DESC");
    dropLastWord();
  }
  if (rest.empty() || equalFoldAscii(rest, "ASC") || equalFoldAscii(rest, "DESC")) {
    return fail(errorf("syntax error: ORDER BY item \"{}\" names nothing to sort by", item));
  }
  // A column reference keeps only its bare name; anything else is read later as an expression.
  if (std::string_view bare = stripEnclosingParens(rest); looksLikeColumnRef(bare)) {
    oc.Col = std::string(stripColQualifier(stripQuotes(bare)));
    if (std::string_view full = stripQuotes(bare); full != oc.Col) oc.Qualified = std::string(full);
  } else {
    oc.Col = std::string(rest);
  }
  return oc;
}

Result<std::string_view> parseOneJoin(std::string_view text, std::string_view type, JoinClause& out) {
  out = JoinClause{};
  if (type == "CROSS") {
    // A CROSS JOIN names a table and no condition.
    const size_t end = selJoinTextEnd(text);
    std::vector<std::string_view> words = splitBlankWords(text.substr(0, end));
    if (words.empty()) return fail(Error("JOIN: missing table name"));
    KVX_TRY(selCheckTableWords(words));
    out.Type = "CROSS";
    out.Table = std::string(stripQuotes(words[0]));
    out.Alias = parseTableAlias(words);
    return text.substr(end);
  }
  ptrdiff_t on = findKeywordLiteral(text, "ON");
  if (on < 0) return fail(Error("missing ON clause"));
  std::vector<std::string_view> words = splitBlankWords(text.substr(0, static_cast<size_t>(on)));
  if (words.empty()) return fail(Error("JOIN: missing table name"));

  JoinClause j;
  j.Type = std::string(type);
  j.Table = std::string(stripQuotes(words[0]));
  j.Alias = parseTableAlias(words);

  std::string_view after = text.substr(static_cast<size_t>(on) + 2);
  const size_t end = selJoinTextEnd(after);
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
      {"LEFT JOIN ", "LEFT"},       {"INNER JOIN ", "INNER"}, {"CROSS JOIN ", "CROSS"},
      {"JOIN ", "INNER"},
  };
  if (i < text.size() && text[i] == ',') {
    // A table listed after a join: joined with every row, as in FROM a, b.
    KVX_ASSIGN(std::string_view rest, parseOneJoin(trimWhiteSpace(text.substr(i + 1)), "CROSS", out));
    return NextJoin{rest, true};
  }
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

SelectItem splitSelectItem(std::string_view item) {
  SelectItem out;
  out.expr = trimWhiteSpace(item);
  ptrdiff_t as = findTopLevelKeyword(out.expr, "AS");
  if (as >= 0) {
    out.alias = std::string(stripQuotes(trimWhiteSpace(out.expr.substr(static_cast<size_t>(as) + 2))));
    out.expr = trimWhiteSpace(out.expr.substr(0, static_cast<size_t>(as)));
  }
  return out;
}

Result<ExprPtr> parseSelectItemExpr(const SelectItem& item) {
  auto parsed = parseExpression(item.expr);
  if (parsed) return std::move(*parsed);
  const Error& err = parsed.error();
  return fail(err.wrappedAs(fmt::format("expression {}: {}", formatQ(item.expr), err.message())));
}

}  // namespace korvex
