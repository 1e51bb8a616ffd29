/*
 * Answers a WITH RECURSIVE statement from its text alone: the head is cut into name, column list,
 * body and final SELECT, and the body is split at its one top-level UNION [ALL]. The seed runs
 * once through the ordinary SELECT path and becomes a virtual table. iterateToFixedPoint then
 * calls the step closure, which runs the parsed recursive term over the frontier through
 * execParsedOverVirtual. It keeps one GatheredKeys set across the seed and all runs so UNION can
 * drop repeats, and one running byte total for the memory bound. The final SELECT finally runs
 * over every gathered row, reading the name as that virtual table.
 */
#include "sql/query/with_recursive.h"

#include <optional>
#include <unordered_set>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "sql/query/derived_table.h"
#include "sql/query/join.h"
#include "sql/query/select_parser.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/subquery.h"
#include "sql/query/with_query.h"
#include "sql/query/with_substitute.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

Error recursiveError(std::string_view name, std::string_view what) {
  return errorf("WITH RECURSIVE {}: {}", name, what);
}

// The bytes a value holds for the memory bound: a text its length, anything else one word.
size_t recursiveValueBytes(const Value& v) { return v.isText() ? v.text().size() : sizeof(int64_t); }

// Sums recursiveValueBytes over the row's values; a row holding the integer 3 and the text 'abc'
// counts 8 + 3 = 11 bytes.
size_t recursiveRowBytes(const Row& row) {
  size_t bytes = 0;
  for (const Row::Entry& e : row) bytes += recursiveValueBytes(e.value);
  return bytes;
}

// The keys of the rows gathered so far, for UNION's duplicate test.
class GatheredKeys {
 public:
  // Only a view of the names is kept, so the caller's vector must outlive this object;
  // iterateToFixedPoint keeps its own local `columns` alive for the whole loop.
  explicit GatheredKeys(std::span<const std::string> columns) : columns_(columns) {}

  // Adds the row's key; false when it was there already.
  bool insert(const Row& row) {
    // The key joins each column's default text, in column order, with a 0x1f separator byte
    // between them, so two rows share a key exactly when every column's text matches.
    std::string key;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) key.push_back('\x1f');
      // A column the row lacks keys as a default-constructed Value.
      const Value* v = row.get(columns_[i], i);
      appendDefaultText(key, v != nullptr ? *v : Value());
    }
    return keys_.insert(std::move(key)).second;
  }

  // The rows whose keys were not there yet, in order.
  std::vector<Row> keepNew(std::vector<Row> rows) {
    std::vector<Row> kept;
    for (Row& row : rows) {
      // insert records the key of every row it keeps, so a repeat within the same batch is dropped
      // as well as one from earlier batches.
      if (insert(row)) kept.push_back(std::move(row));
    }
    return kept;
  }

 private:
  std::span<const std::string> columns_;
  std::unordered_set<std::string> keys_;
};

std::vector<std::string> recursiveColumnNames(const VirtualTable& table) {
  std::vector<std::string> names;
  names.reserve(table.cols.size());
  for (const ColumnInfo& c : table.cols) names.push_back(c.Name);
  return names;
}

// Empty when the text begins with a non-word byte, which parseRecursiveCTEHead reports as a
// missing name.
std::string_view recursiveWordRun(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && isSqlWordByte(text[end])) ++end;
  return text.substr(0, end);
}

// The FROM table of a parsed SELECT without the comma a listed first table keeps.
std::string_view recursiveFromTable(const ParsedSelect& sel) { return trimWhiteSpace(trimRightBytes(sel.table, ",")); }

}  // namespace

std::optional<std::string_view> stripKeywordPrefix(std::string_view text, std::string_view keyword) {
  text = trimWhiteSpace(text);
  if (!startsWithFoldAscii(text, keyword)) return std::nullopt;
  // "WITHX" is refused because a word byte follows, while "with  recursive" yields "recursive".
  if (text.size() > keyword.size() && isSqlWordByte(text[keyword.size()])) return std::nullopt;
  return trimWhiteSpace(text.substr(keyword.size()));
}

Result<RecursiveHead> parseRecursiveCTEHead(std::string_view text) {
  text = trimWhiteSpace(text);
  RecursiveHead head;
  // The name ends at the first non-word byte, so a quoted name yields an empty run and fails.
  std::string_view run = recursiveWordRun(text);
  if (run.empty()) return fail(Error("WITH RECURSIVE: a CTE name is expected"));
  head.name = toAsciiLower(run);
  std::string_view rest = trimWhiteSpace(text.substr(run.size()));
  if (rest.starts_with('(')) {
    // findMatchingParenLiteral gives the index of the ')' within `rest`, so rest.substr(1, close -
    // 1) is exactly the text between the parentheses.
    const ptrdiff_t close = findMatchingParenLiteral(rest, 0);
    if (close < 0) return fail(recursiveError(head.name, "unbalanced parentheses in the column list"));
    for (std::string_view col : splitTrimLiteral(rest.substr(1, static_cast<size_t>(close) - 1), ",")) {
      head.columns.push_back(toAsciiLower(stripQuotes(col)));
    }
    rest = trimWhiteSpace(rest.substr(static_cast<size_t>(close) + 1));
  }
  // AS counts only at the end of the text or before a space or '(', so a name such as ASX after
  // the head is taken as a missing AS.
  const bool hasAs = startsWithFoldAscii(rest, "AS") && (rest.size() == 2 || rest[2] == ' ' || rest[2] == '(');
  if (!hasAs) return fail(recursiveError(head.name, "expected AS"));
  rest = trimWhiteSpace(rest.substr(2));
  if (!rest.starts_with('(')) return fail(recursiveError(head.name, "expected '(' after AS"));
  const ptrdiff_t close = findMatchingParenLiteral(rest, 0);
  if (close < 0) return fail(recursiveError(head.name, "unbalanced parentheses"));
  // body and outer are views into the caller's text, so the head must not outlive the statement
  // string.
  head.body = trimWhiteSpace(rest.substr(1, static_cast<size_t>(close) - 1));
  head.outer = trimWhiteSpace(rest.substr(static_cast<size_t>(close) + 1));
  if (head.outer.empty()) {
    return fail(recursiveError(
        head.name, fmt::format("a query using {} is required after the CTE definition", head.name)));
  }
  if (!startsWithFoldAscii(head.outer, "SELECT")) {
    return fail(recursiveError(head.name, "only a SELECT is supported as the final query (no data-modifying CTEs)"));
  }
  return head;
}

Result<RecursiveUnion> splitRecursiveUnion(std::string_view body) {
  // UNION is sought only at the top level, so a UNION inside a parenthesised subquery of the seed
  // does not split there.
  const ptrdiff_t at = findTopLevelKeyword(body, "UNION");
  if (at < 0) return fail(Error("expected \"<seed> UNION [ALL] <recursive term referencing the CTE>\""));
  RecursiveUnion out;
  out.seed = trimWhiteSpace(body.substr(0, static_cast<size_t>(at)));
  // Adding 5 skips the keyword UNION itself.
  std::string_view rest = trimWhiteSpace(body.substr(static_cast<size_t>(at) + 5));
  // ALL counts only as the whole rest or when a space follows it.
  if (equalFoldAscii(rest, "ALL") || (startsWithFoldAscii(rest, "ALL") && rest.size() > 3 && rest[3] == ' ')) {
    out.all = true;
    rest = trimWhiteSpace(rest.substr(3));
  }
  // Only the first top-level UNION splits; a second one anywhere in the term is refused.
  if (findTopLevelKeyword(rest, "UNION") >= 0) {
    return fail(Error("only a single recursive term is supported (got more than one top-level UNION)"));
  }
  out.term = rest;
  if (out.seed.empty() || out.term.empty()) {
    return fail(Error("both the seed and recursive branches must be non-empty"));
  }
  return out;
}

Status rejectDuplicateColNames(std::span<const std::string> names) {
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    // Rows are keyed by the bare name: t.id and "id" are both id.
    const std::string bare = toAsciiLower(stripQuotes(stripColQualifier(stripQuotes(name))));
    if (!seen.insert(bare).second) {
      return fail(errorf("duplicate column name {} — rows are keyed by bare column name, a repeated name would "
                         "silently overwrite the first value; give each column a unique alias",
                         formatQ(name)));
    }
  }
  return {};
}

Status renameResultColumns(StatementResult& result, std::span<const std::string> names) {
  const std::vector<std::string>* columns = result.columns();
  // The shape check comes before the empty-list shortcut, so a result without columns fails even
  // when no names are given.
  if (columns == nullptr) return fail(Error("unexpected result shape"));
  if (names.empty()) return {};
  if (names.size() != columns->size()) {
    return fail(errorf("{} column name(s) given but the query returns {}", names.size(), columns->size()));
  }
  result.set("columns", std::vector<std::string>(names.begin(), names.end()));
  return {};
}

std::vector<Row> dedupeAgainstAccumulated(std::vector<Row> fresh, const std::vector<Row>& gathered,
                                          std::span<const std::string> columns) {
  GatheredKeys keys(columns);
  // Every gathered row seeds the key set first; only then are the fresh rows filtered.
  for (const Row& row : gathered) (void)keys.insert(row);
  return keys.keepNew(std::move(fresh));
}

Result<VirtualTable> iterateToFixedPoint(std::string_view name, VirtualTable seed, bool unionAll,
                                         const RecursiveStep& step, const RecursionLimits& limits) {
  const std::vector<std::string> columns = recursiveColumnNames(seed);
  GatheredKeys keys(columns);
  // Under UNION the seed's own repeats are dropped here, and their keys stay recorded so no later
  // run can add them again.
  if (!unionAll) seed.rows = keys.keepNew(std::move(seed.rows));

  size_t bytes = 0;
  for (const Row& row : seed.rows) bytes += recursiveRowBytes(row);
  // checkBounds reads `bytes` by reference, so the total must be brought up to date before each
  // call.
  auto checkBounds = [&](size_t rows) -> Status {
    if (rows > limits.maxRows) {
      return fail(recursiveError(
          name, fmt::format("accumulated more than {} rows — the iteration cap alone cannot bound memory when the "
                            "recursive term fans out (each frontier row producing several new ones); add a tighter "
                            "termination condition",
                            limits.maxRows)));
    }
    if (bytes > limits.maxValueBytes) {
      return fail(recursiveError(
          name, fmt::format("accumulated more than {} bytes of values — the row cap alone cannot bound memory when "
                            "rows grow from one iteration to the next; add a tighter termination condition",
                            limits.maxValueBytes)));
    }
    return {};
  };
  // A seed that is already too large fails before any run of the term.
  KVX_TRY(checkBounds(seed.rows.size()));

  // The frontier copies the seed rows before `gathered` takes them by move.
  VirtualTable frontier{seed.cols, seed.rows};
  std::vector<Row> gathered = std::move(seed.rows);
  int64_t iterations = 0;
  while (!frontier.rows.empty()) {
    // Only runs that added rows are counted, so after maxIterations such runs a still non-empty
    // frontier fails here without running the term again. For example, seed n=1 with term n+1
    // WHERE n<3 adds 2, then 3, then nothing, stopping with iterations 2 and rows 1, 2, 3.
    if (iterations >= limits.maxIterations) {
      return fail(recursiveError(
          name, fmt::format("exceeded {} iterations without reaching a fixed point — check that the recursive term "
                            "moves towards a base case (this guard exists so a runaway recursive CTE fails loudly "
                            "instead of hanging)",
                            limits.maxIterations)));
    }
    KVX_ASSIGN(VirtualTable next, step(frontier));
    // Under UNION ALL every row is kept, so a term that revisits rows ends only through the
    // limits.
    std::vector<Row> added = unionAll ? std::move(next.rows) : keys.keepNew(std::move(next.rows));
    // A run that adds nothing is the fixed point; no bounds check or count happens for it.
    if (added.empty()) break;
    for (const Row& row : added) bytes += recursiveRowBytes(row);
    gathered.insert(gathered.end(), added.begin(), added.end());
    ++iterations;
    // The check runs after appending, so a single run may push the total past a limit before the
    // failure is reported.
    KVX_TRY(checkBounds(gathered.size()));
    // The next run sees only this run's new rows, not everything gathered.
    frontier.rows = std::move(added);
  }
  // seed.cols is still intact because only seed.rows was moved.
  return VirtualTable{std::move(seed.cols), std::move(gathered)};
}

Result<StatementResult> execQueryOverVirtual(Database& db, std::string_view sql, std::string_view name,
                                             const VirtualTable& table, const ReadView* view) {
  KVX_ASSIGN(ParsedSelect sel, parseSelectSQL(sql));
  return execParsedOverVirtual(db, std::move(sel), name, table, view);
}

Result<StatementResult> execParsedOverVirtual(Database& db, ParsedSelect sel, std::string_view name,
                                              const VirtualTable& table, const ReadView* view) {
  // The caller's read view is written into the parsed query so every table it reads uses that
  // view.
  if (view != nullptr) sel.view = *view;
  const std::string_view from = recursiveFromTable(sel);
  const bool fromIsName = equalFoldAscii(from, name);

  // A join is recognised either by a join keyword or by a comma in the FROM text.
  if (!sel.joinType.empty() || sel.table.find(',') != std::string::npos) {
    // Subqueries in WHERE are resolved first, and only when the text holds a '('.
    if (sel.where.find('(') != std::string::npos) {
      KVX_ASSIGN(sel.where, resolveSubqueries(db, sel.where, view));
    }
    if (sel.joins.size() < 2) {
      const bool joinedIsName = equalFoldAscii(sel.joinTable, name);
      if (!fromIsName && !joinedIsName) return fail(errorf("must reference {} in the FROM or JOIN", name));
      // The virtual table is passed only for the side or sides whose name matches; the other side
      // gets nullptr.
      return execJoin(db, sel, fromIsName ? &table : nullptr, joinedIsName ? &table : nullptr);
    }
    if (!fromIsName) {
      return fail(errorf("a 3+-table join chain needs {} in the FROM position (got FROM {})", name, from));
    }
    // In a chain of three or more tables the virtual table is registered under the lower-cased
    // name.
    VirtualTables virtuals;
    virtuals.emplace(toAsciiLower(name), table);
    return execMultiJoin(db, sel, &virtuals);
  }

  // A single-table query must read the name itself, not another table.
  if (!fromIsName) return fail(errorf("must select FROM {} (got FROM {})", name, from));
  // Rows hold their values under the bare column names, as a derived table's do; the query's
  // qualified names (nums.n, or its alias's) resolve against them the same way.
  return execParsedOverMaterializedRows(db, std::move(sel), table.rows, view, recursiveColumnNames(table));
}

Result<std::optional<StatementResult>> execWithRecursive(Database& db, std::string_view sql, const ReadView* view) {
  std::optional<std::string_view> afterWith = stripKeywordPrefix(sql, "WITH");
  // An empty optional, not an error, tells the caller the statement is not WITH RECURSIVE, so
  // other paths may handle it.
  if (!afterWith) return std::optional<StatementResult>();
  std::optional<std::string_view> afterRecursive = stripKeywordPrefix(*afterWith, "RECURSIVE");
  if (!afterRecursive) return std::optional<StatementResult>();

  KVX_ASSIGN(RecursiveHead head, parseRecursiveCTEHead(*afterRecursive));
  const std::string& name = head.name;
  Result<RecursiveUnion> branches = splitRecursiveUnion(head.body);
  if (!branches) return fail(recursiveError(name, branches.error().message()));
  // mentionsIdentifier also matches inside quoted text, so a seed holding a literal equal to the
  // name is refused too.
  if (mentionsIdentifier(branches->seed, name)) {
    return fail(recursiveError(name, fmt::format("the seed (first) branch must not reference {} — it's the base case",
                                                 name)));
  }
  if (!mentionsIdentifier(branches->term, name)) {
    return fail(recursiveError(
        name, fmt::format("the recursive (second) branch must reference {} — otherwise use a plain WITH", name)));
  }

  const std::string prefix = fmt::format("WITH RECURSIVE {}", name);
  // Names are checked and given on the results, before their rows become virtual tables keyed by
  // bare names, where a repeated name would keep only one of its columns.
  Result<StatementResult> seeded = execSelectView(db, branches->seed, view);
  if (!seeded) return fail(wrap(prefix + ": seed query", seeded.error()));
  // Because renaming comes before the duplicate check, a column list of distinct names lets a seed
  // whose own names repeat pass.
  if (Status named = renameResultColumns(*seeded, head.columns); !named) {
    return fail(recursiveError(name, named.error().message()));
  }
  if (Status unique = rejectDuplicateColNames(*seeded->columns()); !unique) {
    return fail(recursiveError(name, "seed query: " + unique.error().message()));
  }
  Result<VirtualTable> seed = resultToVirtualTable(std::move(*seeded));
  if (!seed) return fail(recursiveError(name, "seed query: " + seed.error().message()));
  // Every run's result is renamed to these names by position, so a term answering SELECT n + 1 AS
  // m FROM t has m stored as the seed's n.
  const std::vector<std::string> columns = recursiveColumnNames(*seed);

  // Parsed at the first run, so that a term that never runs (after an empty seed) is never
  // parsed, as before; every run after it uses a copy.
  std::optional<ParsedSelect> term;
  // The closure captures locals by reference and is called only inside iterateToFixedPoint below,
  // never after this function returns.
  const RecursiveStep step = [&](const VirtualTable& frontier) -> Result<VirtualTable> {
    if (!term) {
      Result<ParsedSelect> parsed = parseSelectSQL(branches->term);
      if (!parsed) return fail(wrap(prefix + ": recursive term", parsed.error()));
      term = std::move(*parsed);
    }
    Result<StatementResult> ran = execParsedOverVirtual(db, *term, name, frontier, view);
    if (!ran) return fail(wrap(prefix + ": recursive term", ran.error()));
    if (ran->columns() == nullptr) return fail(recursiveError(name, "recursive term: unexpected result shape"));
    // Unlike the seed, the term's own names are checked before renaming, so they must be unique
    // even though the seed's names then replace them.
    if (Status unique = rejectDuplicateColNames(*ran->columns()); !unique) {
      return fail(recursiveError(name, "recursive term: " + unique.error().message()));
    }
    if (Status named = renameResultColumns(*ran, columns); !named) {
      return fail(recursiveError(
          name, "recursive term returns a different column count than the seed: " + named.error().message()));
    }
    Result<VirtualTable> next = resultToVirtualTable(std::move(*ran));
    if (!next) return fail(recursiveError(name, "recursive term: " + next.error().message()));
    return next;
  };
  // The default RecursionLimits apply here.
  KVX_ASSIGN(VirtualTable gathered, iterateToFixedPoint(name, std::move(*seed), branches->all, step));

  // The final SELECT must name the CTE in one of the positions execParsedOverVirtual accepts, or
  // it fails.
  Result<StatementResult> answer = execQueryOverVirtual(db, head.outer, name, gathered, view);
  if (!answer) return fail(wrap(prefix, answer.error()));
  return std::optional<StatementResult>(std::move(*answer));
}

}  // namespace korvex
