/*
 * Cuts the text of a SELECT into its clauses, cuts its FROM clause into a base table and joins,
 * and lifts subqueries out of expressions. Keywords are looked for in an upper-cased copy. ASCII
 * upper-casing keeps every byte in place, so a position found in the copy indexes the original
 * text too. Quoted runs are skipped, and only parenthesis depth 0 counts, so a word inside a
 * literal or a subquery never cuts a clause. splitSelectClauses yields the FROM text;
 * parseFromClause splits it with fromBoundaries, and joinOf and tableRef read each piece.
 */
#include "pg/pg_catalog_query_parse.h"

#include <array>
#include <charconv>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex::pgcat {

namespace {

// Strips white space, then double quotes and backquotes, from the two ends only.
std::string_view unquote(std::string_view s) { return trimBytes(trimWhiteSpace(s), "\"`"); }

// The clause keywords after FROM, in the order a statement may write them.
constexpr std::array<std::string_view, 6> kClauseWords = {"WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "OFFSET"};

// A boundary of the FROM clause: a comma or a JOIN keyword at parenthesis depth 0.
struct Boundary {
  size_t start = 0;  // where the join's kind words (or the comma) begin
  size_t end = 0;    // just after JOIN or the comma
  std::string kind;  // the kind words upper-cased ("LEFT OUTER", ""), or "," for a comma
};

// Where a quoted run that opens at `i` ends (one past its closing quote; a doubled quote stays
// inside), or the text's end when nothing closes it.
size_t skipQuoted(std::string_view text, size_t i) {
  // The opening byte decides which quote closes the run: in 'it''s' the doubled quote is stepped
  // over, and the run ends after the last quote.
  const char q = text[i];
  for (size_t j = i + 1; j < text.size(); ++j) {
    if (text[j] != q) continue;
    if (j + 1 < text.size() && text[j + 1] == q) {
      ++j;
      continue;
    }
    return j + 1;
  }
  return text.size();
}

bool wordByteAt(std::string_view text, size_t i) { return i < text.size() && isSqlWordByte(text[i]); }

// The join kind words that end `before` (upper-cased, right-trimmed): the longest of the known
// phrases that ends there as whole words.
std::string_view kindWordsAtEnd(std::string_view before) {
  static constexpr std::string_view kKinds[] = {"LEFT OUTER", "RIGHT OUTER", "FULL OUTER", "LEFT", "RIGHT",
                                                "FULL",       "INNER",       "CROSS",      "NATURAL"};
  for (std::string_view kind : kKinds) {
    if (!before.ends_with(kind)) continue;
    const size_t at = before.size() - kind.size();
    // A phrase counts only when a space or the start comes before it. "PG_CLASS C LEFT" gives
    // LEFT, but "PG_CLASS MYLEFT" gives no kind, so an alias ending in a kind word is not read as
    // one.
    if (at == 0 || before[at - 1] == ' ') return kind;
  }
  return {};
}

// Worked example: in "pg_class c LEFT JOIN pg_index i ON …", JOIN sits at 16. The trimmed text
// before it is 15 bytes and ends with LEFT, so the boundary runs from 11 to 20 with kind "LEFT".
std::vector<Boundary> fromBoundaries(std::string_view from) {
  const std::string upper = toAsciiUpper(from);
  std::vector<Boundary> out;
  int depth = 0;
  for (size_t i = 0; i < upper.size();) {
    const char c = upper[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = skipQuoted(upper, i);
      continue;
    }
    if (c == '(') ++depth;
    // A stray closing parenthesis is ignored instead of driving the depth negative, which would
    // hide every later comma and JOIN.
    if (c == ')' && depth > 0) --depth;
    if (depth == 0 && c == ',') {
      out.push_back({i, i + 1, ","});
    } else if (depth == 0 && upper.compare(i, 4, "JOIN") == 0 && (i == 0 || !wordByteAt(upper, i - 1)) &&
               !wordByteAt(upper, i + 4)) {
      const std::string_view before = trimRightBytes(std::string_view(upper).substr(0, i), " \t\r\n");
      const std::string_view kind = kindWordsAtEnd(before);
      // With no kind words the boundary starts where the trimmed text before JOIN ends.
      out.push_back({before.size() - kind.size(), i + 4, std::string(kind)});
      i += 4;
      continue;
    }
    ++i;
  }
  return out;
}

// Accepts `name`, `name alias` and `name AS alias`. A lone `name AS` is refused, as AS would
// become the alias.
Result<TableRef> tableRef(std::string_view text) {
  const std::vector<std::string_view> words = splitBlankWords(text);
  const bool withAs = words.size() == 3 && equalFoldAscii(words[1], "AS");
  if (words.empty() || words.size() > 3 || (words.size() == 3 && !withAs) ||
      (words.size() == 2 && equalFoldAscii(words[1], "AS"))) {
    return fail(errorf("cannot read the table reference \"{}\" of a system catalog query", trimWhiteSpace(text)));
  }
  TableRef ref;
  ref.name = canonCatalogName(words[0]);
  if (words.size() == 1) {
    const size_t dot = ref.name.rfind('.');
    // Without an alias the table is named by its last dotted part, so information_schema.tables
    // answers to "tables".
    ref.alias = dot == std::string::npos ? ref.name : ref.name.substr(dot + 1);
  } else {
    ref.alias = toAsciiLower(unquote(words.back()));
  }
  return ref;
}

// `text` is what follows JOIN or the comma, up to the next boundary. RIGHT, FULL, NATURAL and
// their OUTER forms all fall to the refusal.
Result<Join> joinOf(const Boundary& b, std::string_view text) {
  Join join;
  if (b.kind == "," || b.kind == "CROSS") {
    join.kind = JoinKind::Cross;
  } else if (b.kind.empty() || b.kind == "INNER") {
    join.kind = JoinKind::Inner;
  } else if (b.kind == "LEFT" || b.kind == "LEFT OUTER") {
    join.kind = JoinKind::Left;
  } else {
    return fail(errorf("{} JOIN is not supported in system catalog queries", b.kind));
  }
  const std::string upper = toAsciiUpper(text);
  if (findKeywordOutsideParens(upper, "USING") >= 0) {
    return fail(Error("JOIN ... USING is not supported in system catalog queries"));
  }
  // The position is found in the upper-cased copy and used on `text`; adding 2 steps past ON.
  const ptrdiff_t on = findKeywordOutsideParens(upper, "ON");
  if (join.kind == JoinKind::Cross && on >= 0) {
    return fail(errorf("a cross join has no ON condition: \"{}\"", trimWhiteSpace(text)));
  }
  if (join.kind != JoinKind::Cross && on < 0) {
    return fail(errorf("JOIN without ON in a system catalog query: \"{}\"", trimWhiteSpace(text)));
  }
  std::string_view tablePart = text;
  if (on >= 0) {
    tablePart = text.substr(0, static_cast<size_t>(on));
    join.on = std::string(trimWhiteSpace(text.substr(static_cast<size_t>(on) + 2)));
    if (join.on.empty()) return fail(Error("JOIN with an empty ON condition in a system catalog query"));
  }
  KVX_ASSIGN(join.table, tableRef(tablePart));
  return join;
}

}  // namespace

std::string canonCatalogName(std::string_view name) {
  // Quotes around each part ("pg_catalog"."pg_class") name the same table.
  std::string out = toAsciiLower(trimWhiteSpace(name));
  // Quotes are dropped before the prefix test, so "pg_catalog"."pg_class" loses its schema as
  // well.
  std::erase_if(out, [](char c) { return c == '"' || c == '`'; });
  if (out.starts_with("pg_catalog.")) out.erase(0, std::string_view("pg_catalog.").size());
  return out;
}

std::optional<SelectClauses> splitSelectClauses(std::string_view sql) {
  sql = trimWhiteSpace(sql);
  const std::string upper = toAsciiUpper(sql);
  // The test of byte 6 turns away a word such as SELECTED.
  if (!upper.starts_with("SELECT") || wordByteAt(upper, 6)) return std::nullopt;
  const ptrdiff_t from = findKeywordOutsideParens(upper, "FROM");
  if (from < 0) return std::nullopt;

  SelectClauses out;
  std::string_view list = trimWhiteSpace(sql.substr(6, static_cast<size_t>(from) - 6));
  const std::string listUpper = toAsciiUpper(list);
  if (listUpper.starts_with("DISTINCT") && !wordByteAt(listUpper, 8)) {
    out.distinct = true;
    list = trimWhiteSpace(list.substr(8));
  } else if (listUpper.starts_with("ALL") && !wordByteAt(listUpper, 3)) {
    list = trimWhiteSpace(list.substr(3));
  }
  out.selectList = std::string(list);

  // Each clause runs from its keyword to the next clause keyword found after it.
  const size_t restStart = static_cast<size_t>(from) + 4;
  const std::string_view rest = std::string_view(sql).substr(restStart);
  const std::string_view restUpper = std::string_view(upper).substr(restStart);
  std::array<ptrdiff_t, kClauseWords.size()> at{};
  for (size_t k = 0; k < kClauseWords.size(); ++k) at[k] = findKeywordOutsideParens(restUpper, kClauseWords[k]);
  auto clauseEnd = [&](ptrdiff_t start) {
    size_t end = rest.size();
    for (ptrdiff_t a : at) {
      // A clause ends at the nearest other keyword after it: in "WHERE x = 1 ORDER BY y LIMIT 5",
      // WHERE ends where ORDER begins.
      if (a > start) end = std::min(end, static_cast<size_t>(a));
    }
    return end;
  };
  size_t fromEnd = rest.size();
  for (ptrdiff_t a : at) {
    // The FROM text ends at the first clause keyword of any kind.
    if (a >= 0) fromEnd = std::min(fromEnd, static_cast<size_t>(a));
  }
  out.from = std::string(trimWhiteSpace(rest.substr(0, fromEnd)));
  std::optional<std::string>* slots[] = {&out.where, &out.groupBy, &out.having, &out.orderBy, &out.limit, &out.offset};
  for (size_t k = 0; k < kClauseWords.size(); ++k) {
    if (at[k] < 0) continue;
    // Only the keyword itself is skipped, so the ORDER and GROUP slots keep their leading BY.
    const size_t start = static_cast<size_t>(at[k]) + kClauseWords[k].size();
    *slots[k] = std::string(trimWhiteSpace(rest.substr(start, clauseEnd(at[k]) - start)));
  }
  return out;
}

std::string firstFromTable(std::string_view from) {
  from = trimWhiteSpace(from);
  if (from.starts_with('(')) return {};
  size_t end = 0;
  while (end < from.size() && from[end] != ' ' && from[end] != ',') ++end;
  return canonCatalogName(from.substr(0, end));
}

Result<FromClause> parseFromClause(std::string_view from) {
  const std::vector<Boundary> bounds = fromBoundaries(from);
  FromClause out;
  // The base table is the text before the first boundary, or the whole clause when there is none.
  KVX_ASSIGN(out.base, tableRef(from.substr(0, bounds.empty() ? from.size() : bounds[0].start)));
  for (size_t i = 0; i < bounds.size(); ++i) {
    const size_t end = i + 1 < bounds.size() ? bounds[i + 1].start : from.size();
    // Refuses a boundary whose kind words begin before the previous boundary ends, which would
    // give a negative length.
    if (end < bounds[i].end) return fail(errorf("cannot read the FROM clause \"{}\"", from));
    KVX_ASSIGN(Join join, joinOf(bounds[i], from.substr(bounds[i].end, end - bounds[i].end)));
    out.joins.push_back(std::move(join));
  }
  return out;
}

Result<std::optional<int64_t>> parseLimitCount(std::string_view clause, std::string_view keyword) {
  clause = trimWhiteSpace(clause);
  // ALL means no limit for LIMIT only; OFFSET ALL is refused.
  if (keyword == "LIMIT" && equalFoldAscii(clause, "ALL")) return std::optional<int64_t>();
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(clause.data(), clause.data() + clause.size(), n);
  // from_chars accepts neither a plus sign nor spaces. A minus sign is read but then refused, and
  // a value too large for int64 reports an error code.
  if (clause.empty() || ec != std::errc() || end != clause.data() + clause.size() || n < 0) {
    return fail(errorf("{} must be a non-negative integer in a system catalog query, not \"{}\"", keyword, clause));
  }
  return std::optional<int64_t>(n);
}

std::string subqueryPlaceholder(size_t n) { return "__subquery_" + std::to_string(n); }

// Quoted runs are copied unchanged, so "(SELECT" inside a literal stays text. Placeholders are
// numbered from firstNumber plus the count already in `out`.
Result<std::string> extractSubqueries(std::string_view expr, size_t firstNumber, std::vector<Subquery>& out) {
  std::string text;
  size_t i = 0;
  while (i < expr.size()) {
    const char c = expr[i];
    if (isSqlQuoteByte(c)) {
      const size_t end = skipQuotedRun(expr, i);
      text += expr.substr(i, end - i);
      i = end;
      continue;
    }
    const size_t inner = c == '(' ? skipAsciiSpace(expr, i + 1) : expr.size();
    const bool select = inner < expr.size() && equalFoldAscii(expr.substr(inner, 6), "SELECT") &&
                        (inner + 6 == expr.size() || !isSqlWordByte(expr[inner + 6]));
    if (!select) {
      text += c;
      ++i;
      continue;
    }
    // The closing parenthesis, literals skipped.
    size_t depth = 0;
    size_t close = i;
    while (close < expr.size()) {
      if (isSqlQuoteByte(expr[close])) {
        close = skipQuotedRun(expr, close);
        continue;
      }
      if (expr[close] == '(') ++depth;
      if (expr[close] == ')' && --depth == 0) break;
      ++close;
    }
    if (close >= expr.size()) return fail(errorf("a subquery is not closed in \"{}\"", expr));
    Subquery sub;
    sub.sql = std::string(trimWhiteSpace(expr.substr(i + 1, close - i - 1)));
    sub.placeholder = subqueryPlaceholder(firstNumber + out.size());
    // ARRAY right before the parenthesis makes it an array of the subquery's values.
    std::string_view before = trimRightBytes(text, " \t\r\n");
    // Only ARRAY as a whole word counts, so MYARRAY(SELECT …) stays scalar; the resize drops ARRAY
    // along with any space before the parenthesis.
    if (before.size() >= 5 && equalFoldAscii(before.substr(before.size() - 5), "ARRAY") &&
        (before.size() == 5 || !isSqlWordByte(before[before.size() - 6]))) {
      sub.kind = SubqueryKind::Array;
      text.resize(before.size() - 5);
    }
    // The spaces keep the placeholder a word of its own: "1+(SELECT 2)" becomes "1+ __subquery_0
    // ".
    text += ' ' + sub.placeholder + ' ';
    out.push_back(std::move(sub));
    i = close + 1;
  }
  return text;
}

}  // namespace korvex::pgcat
