// Recognising derived tables in a FROM clause and running the statements that hold them: a single
// derived table over its materialised rows, a join chain over virtual tables.
#include "sql/query/derived_table.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/query/join.h"
#include "sql/query/select_parser.h"
#include "sql/query/subquery.h"
#include "sql/query/subquery_text.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

bool derivedBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t derivedSkipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && derivedBlank(text[i])) ++i;
  return i;
}

// Whether a derived table begins at text[i]: '(' and then the word SELECT in any letter case.
bool derivedAt(std::string_view text, size_t i) {
  if (i >= text.size() || text[i] != '(') return false;
  // A parenthesised WITH query (a view whose body is one) is a derived table as well: the inner
  // text runs through the whole pipeline.
  const size_t word = derivedSkipBlanks(text, i + 1);
  for (std::string_view keyword : {std::string_view("SELECT"), std::string_view("WITH")}) {
    const size_t end = word + keyword.size();
    if (matchFoldAsciiAt(text, word, keyword) && (end == text.size() || !isSqlWordByte(text[end]))) return true;
  }
  return false;
}

Error derivedJoinedError() {
  return Error("derived table joined with other tables is not supported for this query shape yet");
}

bool derivedIsJoinWord(std::string_view upperWord) {
  for (std::string_view w : {"FULL", "JOIN", "LEFT", "RIGHT", "INNER", "CROSS", "NATURAL"}) {
    if (upperWord == w) return true;
  }
  return false;
}

bool derivedIsClauseWord(std::string_view upperWord) {
  for (std::string_view w : {"ORDER", "UNION", "WHERE", "LIMIT", "GROUP", "HAVING", "OFFSET", "FETCH", "ON", "USING",
                             "WINDOW", "INTERSECT", "EXCEPT", "FOR"}) {
    if (upperWord == w) return true;
  }
  return false;
}

bool derivedRestJoined(std::string_view rest) {
  if (rest.starts_with(',')) return true;
  size_t end = 0;
  while (end < rest.size() && !derivedBlank(rest[end])) ++end;
  return derivedIsJoinWord(toAsciiUpper(rest.substr(0, end)));
}

// The column names of a result as rows in memory carry them: quotes and a qualifier removed.
std::string derivedColumnName(std::string_view name) { return std::string(stripColQualifier(stripQuotes(name))); }

}  // namespace

Result<ParenSubquery> extractParenSubqueryAndAlias(std::string_view text) {
  ptrdiff_t close = findMatchingParenLiteral(text, 0);
  if (close < 0) return fail(Error("derived table: unbalanced parentheses in FROM"));
  ParenSubquery out;
  out.inner = std::string(trimWhiteSpace(text.substr(1, static_cast<size_t>(close) - 1)));
  out.alias = "d";
  std::string_view rest = trimWhiteSpace(text.substr(static_cast<size_t>(close) + 1));
  if (rest.empty()) return out;
  if (rest.size() > 3 && startsWithFoldAscii(rest, "AS") && derivedBlank(rest[2])) rest = trimWhiteSpace(rest.substr(3));
  // The first word: a quoted name whole, else up to a blank or a comma.
  size_t end = 0;
  if (!rest.empty() && (rest[0] == '"' || rest[0] == '`')) {
    end = skipQuotedRun(rest, 0);
  } else {
    while (end < rest.size() && !derivedBlank(rest[end]) && rest[end] != ',') ++end;
  }
  const std::string_view word = rest.substr(0, end);
  const std::string upperWord = toAsciiUpper(word);
  if (rest.starts_with(',') || derivedIsJoinWord(upperWord)) {
    out.rest = std::string(rest);
    out.joined = true;
    return out;
  }
  const bool quoted = !word.empty() && (word[0] == '"' || word[0] == '`');
  if (derivedIsClauseWord(upperWord) || (!quoted && !looksLikeColumnRef(word))) {
    out.rest = std::string(rest);
    return out;
  }
  out.alias = std::string(stripQuotes(word));
  out.rest = std::string(trimWhiteSpace(rest.substr(end)));
  out.joined = derivedRestJoined(out.rest);
  return out;
}

JoinPhrase findFirstJoinKeyword(std::string_view upper) {
  static constexpr std::string_view kPhrases[] = {"FULL OUTER JOIN", "FULL JOIN", "RIGHT JOIN",
                                                  "LEFT JOIN",       "INNER JOIN", "JOIN"};
  JoinPhrase found;
  walkTopLevel(upper, QuoteRule::Standard, [&](size_t i) -> size_t {
    if (i > 0 && isSqlWordByte(upper[i - 1])) return 1;
    for (std::string_view phrase : kPhrases) {
      if (upper.substr(i).starts_with(phrase) &&
          (i + phrase.size() == upper.size() || !isSqlWordByte(upper[i + phrase.size()]))) {
        found = JoinPhrase{phrase, static_cast<ptrdiff_t>(i)};
        return 0;
      }
    }
    return 1;
  });
  return found;
}

Result<std::optional<StatementResult>> execDerivedTable(Database& db, std::string_view sql, const ReadView* view) {
  // A derived table opens with a parenthesis: without one there is nothing to look for.
  if (sql.find('(') == std::string_view::npos) return std::optional<StatementResult>();
  const ptrdiff_t from = findKeywordOutsideParens(toAsciiUpper(sql), "FROM");
  if (from < 0) return std::optional<StatementResult>();
  const size_t afterFrom = static_cast<size_t>(from) + 4;
  const size_t open = derivedSkipBlanks(sql, afterFrom);
  if (!derivedAt(sql, open)) return std::optional<StatementResult>();
  KVX_ASSIGN(ParenSubquery derived, extractParenSubqueryAndAlias(sql.substr(open)));
  if (derived.joined) return fail(derivedJoinedError());
  auto table = materializeVirtualTable(db, derived.inner, view);
  if (!table) return fail(wrap("derived table subquery", table.error()));
  std::string outer(sql.substr(0, afterFrom));
  outer += " __derived " + tableNameText(derived.alias);
  if (!derived.rest.empty()) outer += " " + derived.rest;
  std::vector<std::string> columns;
  columns.reserve(table->cols.size());
  for (const ColumnInfo& c : table->cols) columns.push_back(c.Name);
  KVX_ASSIGN(StatementResult result, execOverMaterializedRows(db, outer, std::move(table->rows), view, columns));
  return std::optional<StatementResult>(std::move(result));
}

Result<std::optional<StatementResult>> execDerivedJoin(Database& db, std::string_view sql, const ReadView* view) {
  // Most statements hold no parenthesised SELECT at all: one pass tells, before any copy.
  if (!findNextSubquery(sql, 0)) return std::optional<StatementResult>();
  std::string text = replaceKeywordCI(sql, "LEFT OUTER JOIN", "LEFT JOIN");
  text = replaceKeywordCI(text, "RIGHT OUTER JOIN", "RIGHT JOIN");
  text = replaceKeywordCI(text, "FULL OUTER JOIN", "FULL JOIN");
  const ptrdiff_t from = findKeywordOutsideParens(toAsciiUpper(text), "FROM");
  if (from < 0) return std::optional<StatementResult>();

  // The FROM clause is rewritten table by table: each derived table is materialised and replaced
  // by its alias, which names its virtual table.
  std::string outer = text.substr(0, static_cast<size_t>(from) + 4);
  std::string rest = text.substr(static_cast<size_t>(from) + 4);
  VirtualTables virtuals;
  for (size_t position = 0;; ++position) {
    const size_t at = derivedSkipBlanks(rest, 0);
    if (derivedAt(rest, at)) {
      auto derived = extractParenSubqueryAndAlias(std::string_view(rest).substr(at));
      // A derived table that is not joined is execDerivedTable's, which also reports what is
      // wrong with its text.
      // execDerivedTable's too is a list of tables after a comma, which only joins by JOIN reach.
      if (!derived || (position == 0 && !derived->joined) || derived->rest.starts_with(',')) {
        return std::optional<StatementResult>();
      }
      auto table = materializeVirtualTable(db, derived->inner, view);
      if (!table) return fail(wrap("derived table subquery", table.error()));
      std::string name = toLowerUnicode(derived->alias);
      if (virtuals.contains(name)) return fail(errorf("table name \"{}\" specified more than once", derived->alias));
      virtuals.emplace(std::move(name), std::move(*table));
      outer += " " + tableNameText(derived->alias);
      rest = " " + derived->rest;
    } else if (position == 0 && findFirstJoinKeyword(toAsciiUpper(rest)).pos < 0) {
      return std::optional<StatementResult>();
    }
    const std::string upper = toAsciiUpper(rest);
    const JoinPhrase next = findFirstJoinKeyword(upper);
    if (next.pos < 0) {
      outer += rest;
      break;
    }
    // The first table, when derived, is followed by its join at once (CROSS JOIN is no join
    // phrase here).
    if (position == 0 && !virtuals.empty() && !trimWhiteSpace(rest.substr(0, static_cast<size_t>(next.pos))).empty()) {
      return std::optional<StatementResult>();
    }
    outer += rest.substr(0, static_cast<size_t>(next.pos));
    outer += next.phrase;
    rest = rest.substr(static_cast<size_t>(next.pos) + next.phrase.size());
  }
  if (virtuals.empty()) return std::optional<StatementResult>();

  auto parsed = parseSelectSQL(outer);
  if (!parsed) return fail(wrap("derived join outer query", parsed.error()));
  ParsedSelect sel = std::move(*parsed);
  if (view != nullptr) sel.view = *view;
  KVX_TRY(resolveConditionSubqueries(db, sel, view));

  if (sel.joins.size() < 2) {
    auto find = [&](const std::string& name) -> const VirtualTable* {
      auto it = virtuals.find(toLowerUnicode(name));
      return it == virtuals.end() ? nullptr : &it->second;
    };
    KVX_ASSIGN(StatementResult result, execJoin(db, sel, find(sel.table), find(sel.joinTable)));
    return std::optional<StatementResult>(std::move(result));
  }
  KVX_ASSIGN(StatementResult result, execMultiJoin(db, sel, &virtuals));
  return std::optional<StatementResult>(std::move(result));
}

Result<VirtualTable> materializeVirtualTable(Database& db, std::string_view sql, const ReadView* view) {
  KVX_ASSIGN(StatementResult result, execSelectView(db, sql, view));
  return resultToVirtualTable(std::move(result));
}

Result<VirtualTable> resultToVirtualTable(StatementResult result) {
  const std::vector<std::string>* names = result.columns();
  if (!result.isSelect() || names == nullptr) return fail(Error("unexpected result shape"));
  VirtualTable table;
  // slot[j]: the virtual column result column j fills.
  std::vector<size_t> slot;
  slot.reserve(names->size());
  for (const std::string& name : *names) {
    std::string bare = derivedColumnName(name);
    size_t k = 0;
    while (k < table.cols.size() && table.cols[k].Name != bare) ++k;
    if (k == table.cols.size()) {
      ColumnInfo c;
      c.Name = std::move(bare);
      table.cols.push_back(std::move(c));
    }
    slot.push_back(k);
  }
  RowList* rows = result.rows();
  if (rows == nullptr) return table;
  table.rows.reserve(rows->rows.size());
  std::vector<Value*> byColumn(table.cols.size());
  for (ResultRow& values : rows->rows) {
    // The columns in order, each once (a repeated name keeps its last value, which moves into
    // the row); a row shorter than the column list fills only its own.
    std::fill(byColumn.begin(), byColumn.end(), nullptr);
    for (size_t j = 0; j < values.size() && j < slot.size(); ++j) byColumn[slot[j]] = &values[j];
    Row row;
    row.reserve(table.cols.size());
    for (size_t k = 0; k < table.cols.size(); ++k) {
      if (byColumn[k] != nullptr) row.append(table.cols[k].Name, std::move(*byColumn[k]));
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace korvex
