/*
 * Builds an estimated plan for a SELECT from its parsed clauses and the table's row count and
 * indexes, without running the query, and writes that plan as JSON. explainSelect starts from the
 * scan node analyzeScan picks, folds each join in as a Join node over it, then wraps the tree in
 * GroupBy, Filter, Sort, Distinct and Limit nodes in that order, each estimating its rows from its
 * child. Warnings sit on single nodes; index suggestions gather in the plan's notes.
 */
#include "sql/query/explain.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "engine/schema.h"
#include "sql/query/select_parser.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

// Above these row counts a sort, a full scan with equality predicates, and a scan without WHERE
// get a warning.
constexpr int64_t kSortWarnRows = 100000;
constexpr int64_t kFullScanWarnRows = 1000;
constexpr int64_t kReadAllWarnRows = 10000;
constexpr size_t kDetailMaxBytes = 60;

bool isPlanBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A clause text shortened for a node's detail: over 60 bytes it keeps its first 59 (fewer when
// that would split a character) and an ellipsis.
std::string planShorten(std::string_view text) {
  if (text.size() <= kDetailMaxBytes) return std::string(text);
  // Bytes of the form 10xxxxxx continue a UTF-8 character; backing up past them puts the cut
  // before a lead byte, e.g. a two-byte character at bytes 58 and 59 leaves 58 bytes.
  size_t cut = kDetailMaxBytes - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

PlanNode planWrap(std::string op, std::string detail, int64_t estRows, PlanNode child) {
  PlanNode node;
  node.op = std::move(op);
  node.detail = std::move(detail);
  node.estRows = estRows;
  node.children.push_back(std::move(child));
  return node;
}

// The estimate is the left side's; the joined table is analyzed with no WHERE, so it is a SeqScan
// over all its rows and may carry the read-all warning.
PlanNode planJoin(Database& db, PlanNode left, std::string_view type, std::string_view table, std::string_view onLeft,
                  std::string_view onRight, std::vector<std::string>& notes) {
  PlanNode node;
  node.op = "Join";
  node.detail = fmt::format("{} JOIN {} ON {} = {}", type, table, onLeft, onRight);
  node.estRows = left.estRows;
  PlanNode right = analyzeScan(db, table, "", notes);
  node.children.push_back(std::move(left));
  node.children.push_back(std::move(right));
  return node;
}

// The name the engine knows a table by: a schema prefix and a list's trailing comma cut off.
std::string_view planTableName(std::string_view table) {
  table = trimWhiteSpace(table);
  while (!table.empty() && table.back() == ',') table = trimWhiteSpace(table.substr(0, table.size() - 1));
  // Only the part after the last dot is kept, e.g. "public.users," gives users.
  if (size_t dot = table.rfind('.'); dot != std::string_view::npos) table = table.substr(dot + 1);
  return stripQuotes(table);
}

// Empty table, index, detail and warning keys are left out; est_rows is always written and
// children only when there are any.
void writePlanNode(JsonWriter& w, const PlanNode& node) {
  w.beginObject();
  w.key("op");
  w.string(node.op);
  auto optional = [&](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    w.key(key);
    w.string(value);
  };
  optional("table", node.table);
  optional("index", node.index);
  optional("detail", node.detail);
  w.key("est_rows");
  w.int64(node.estRows);
  optional("warning", node.warning);
  if (!node.children.empty()) {
    w.key("children");
    w.beginArray();
    for (const PlanNode& child : node.children) writePlanNode(w, child);
    w.endArray();
  }
  w.endObject();
}

}  // namespace

// Splits on a separator word matched in any letter case at parenthesis depth 0 outside quotes,
// with a blank or a text end on both sides; pieces are trimmed and the last is always added, so an
// empty text gives one empty piece. E.g. "a = 1 AND (b AND c)" gives "a = 1" and "(b AND c)".
std::vector<std::string> splitTopLevelStr(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  size_t from = 0;
  int depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      size_t close = text.find(c, i + 1);
      // A quote with no closing partner runs to the end of the text.
      i = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    if (c == '(') ++depth;
    // A stray ')' at depth 0 is ignored, so the depth never goes negative.
    if (c == ')' && depth > 0) --depth;
    const size_t end = i + separator.size();
    if (depth == 0 && !separator.empty() && end <= text.size() && equalFoldAscii(text.substr(i, separator.size()), separator) &&
        (i == 0 || isPlanBlank(text[i - 1])) && (end == text.size() || isPlanBlank(text[end]))) {
      pieces.emplace_back(trimWhiteSpace(text.substr(from, i - from)));
      from = i = end;
      continue;
    }
    ++i;
  }
  pieces.emplace_back(trimWhiteSpace(text.substr(std::min(from, text.size()))));
  return pieces;
}

// Returns the left-hand names of top-level AND terms that are plain equalities, e.g. "id = 5 AND
// age >= 3 AND f(x) = 1" gives only id.
std::vector<std::string> extractEqPredicates(std::string_view where) {
  std::vector<std::string> columns;
  if (trimWhiteSpace(where).empty()) return columns;
  for (const std::string& piece : splitTopLevelStr(where, "AND")) {
    size_t eq = piece.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const char before = piece[eq - 1];
    // The '=' of !=, <=, >= and == does not count as an equality.
    if (before == '!' || before == '<' || before == '>') continue;
    if (eq + 1 < piece.size() && piece[eq + 1] == '=') continue;
    std::string_view column = trimWhiteSpace(std::string_view(piece).substr(0, eq));
    // Only bare or dotted names pass: blanks, parentheses or quotes reject the term.
    if (column.empty() || column.find_first_of(" ()'\"") != std::string_view::npos) continue;
    columns.emplace_back(column);
  }
  return columns;
}

// Picks the first index, in the order ListIndexes gives, whose leading column equals a predicate
// column in any letter case; otherwise a SeqScan over every row.
PlanNode analyzeScan(Database& db, std::string_view table, std::string_view where, std::vector<std::string>& notes) {
  const int64_t rows = db.TableRowCount(table);
  const std::vector<IndexMeta> indexes = db.ListIndexes(table);
  const std::vector<std::string> predicates = extractEqPredicates(where);

  PlanNode node;
  node.table = std::string(table);
  for (const IndexMeta& index : indexes) {
    // An index without a column list falls back to its single column.
    const std::string& first = index.Columns.empty() ? index.Column : index.Columns.front();
    if (first.empty()) continue;
    auto match = std::find_if(predicates.begin(), predicates.end(),
                              [&](const std::string& p) { return equalFoldAscii(first, p); });
    if (match == predicates.end()) continue;
    node.op = "IndexScan";
    node.index = index.Name;
    node.detail = fmt::format("using index on {} = ?", *match);
    // A unique index gives one row, any other a hundredth of the table with a floor of 1, e.g.
    // 5000 rows give 50.
    node.estRows = index.Unique ? 1 : std::max<int64_t>(rows / 100, 1);
    return node;
  }

  node.op = "SeqScan";
  node.estRows = rows;
  if (!where.empty()) {
    node.detail = "WHERE " + planShorten(where);
    // Only a WHERE with equality predicates on over 1000 rows warns, e.g. "id = 5" on 2000 rows of
    // t adds the note "CREATE INDEX idx_t_id ON t(id)".
    if (!predicates.empty() && rows > kFullScanWarnRows) {
      node.warning = fmt::format("Full table scan over {} rows. Consider: CREATE INDEX ON {}({})", rows, table,
                                 fmt::join(predicates, ", "));
      notes.push_back(fmt::format("Missing index recommendation: CREATE INDEX idx_{}_{} ON {}({})", table,
                                  fmt::join(predicates, "_"), table, fmt::join(predicates, ", ")));
    }
  } else if (rows > kReadAllWarnRows) {
    node.warning = fmt::format("Reading all {} rows without WHERE — confirm this is intended", rows);
  }
  return node;
}

Result<PlanResult> explainSelect(Database& db, std::string_view sql) {
  std::string_view text = trimWhiteSpace(sql);
  while (!text.empty() && text.back() == ';') text = trimWhiteSpace(text.substr(0, text.size() - 1));
  PlanResult plan;
  plan.sql = std::string(text);

  // The parser reads statements as the dispatcher hands them over: comments gone, white space
  // outside quotes made single blanks.
  std::string parseText = collapseSQLWhitespace(trimWhiteSpace(stripSQLComments(text).text));
  if (!(parseText.size() >= 6 && equalFoldAscii(std::string_view(parseText).substr(0, 6), "SELECT"))) {
    return fail(Error("EXPLAIN only supports SELECT statements"));
  }
  Result<ParsedSelect> parsed = parseSelectSQL(parseText);
  if (!parsed) return fail(wrap("parse", parsed.error()));
  const ParsedSelect& p = *parsed;

  // The WHERE clause is applied to the main table's scan only.
  PlanNode root = analyzeScan(db, planTableName(p.table), p.where, plan.notes);
  if (!p.joinType.empty()) {
    root = planJoin(db, std::move(root), p.joinType, p.joinTable, p.onLeft, p.onRight, plan.notes);
    // After the join held in joinType and joinTable, entries of joins from index 1 on each add a
    // further Join over the tree so far.
    for (size_t j = 1; j < p.joins.size(); ++j) {
      const JoinClause& join = p.joins[j];
      root = planJoin(db, std::move(root), join.Type, join.Table, join.OnLeft, join.OnRight, plan.notes);
    }
  }
  if (!p.groupBy.empty()) {
    // A tenth of the input with a floor of 1: 5000 rows give 500, 5 give 1.
    int64_t est = std::max<int64_t>(root.estRows / 10, 1);
    root = planWrap("GroupBy", fmt::format("GROUP BY {}", fmt::join(p.groupBy, ", ")), est, std::move(root));
  }
  if (!p.having.empty()) {
    // HAVING halves with no floor, so a single row estimates 0.
    int64_t est = root.estRows / 2;
    root = planWrap("Filter", "HAVING " + planShorten(p.having), est, std::move(root));
  }
  if (!p.orderBy.empty()) {
    std::vector<std::string> items;
    for (const OrderClause& item : p.orderBy) items.push_back(item.Desc ? item.Col + " DESC" : item.Col);
    int64_t est = root.estRows;
    std::string warning;
    if (est > kSortWarnRows) {
      warning = fmt::format("Sorting {} rows in memory — consider an index on the ORDER BY columns", est);
    }
    root = planWrap("Sort", fmt::format("ORDER BY {}", fmt::join(items, ", ")), est, std::move(root));
    // planWrap takes no warning, so it is set on the new Sort node afterwards.
    root.warning = std::move(warning);
  }
  if (p.distinct) {
    int64_t est = std::max<int64_t>(root.estRows / 2, 1);
    root = planWrap("Distinct", "DISTINCT", est, std::move(root));
  }
  // A limit or offset of 0 counts as absent; both give e.g. "LIMIT 10 OFFSET 20", estimated at the
  // smaller of the limit and the child's rows.
  if (p.limit > 0 || p.offset > 0) {
    std::string detail;
    if (p.limit > 0) detail = fmt::format("LIMIT {}", p.limit);
    if (p.offset > 0) detail += fmt::format("{}OFFSET {}", detail.empty() ? "" : " ", p.offset);
    int64_t est = p.limit > 0 ? std::min(p.limit, root.estRows) : root.estRows;
    root = planWrap("Limit", std::move(detail), est, std::move(root));
  }
  plan.tree = std::move(root);
  return plan;
}

void writePlanJson(JsonWriter& w, const PlanResult& plan) {
  w.beginObject();
  w.key("sql");
  w.string(plan.sql);
  w.key("tree");
  writePlanNode(w, plan.tree);
  // The notes key is written only when a scan added a recommendation.
  if (!plan.notes.empty()) {
    w.key("notes");
    w.beginArray();
    for (const std::string& note : plan.notes) w.string(note);
    w.endArray();
  }
  w.endObject();
}

}  // namespace korvex
