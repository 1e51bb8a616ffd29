/*
 * Turns one request's SQL text into a call of the executor registered for its kind of statement.
 * normalizeStatement strips comments, trims, drops one trailing ';', collapses whitespace and
 * upper-cases a short head. routeStatement matches that head against kDispatchPrefixes.
 * execSQLView refuses unterminated comments and requests holding several statements, counts
 * SELECT, INSERT, UPDATE and DELETE, and calls the executor that StatementExecutors holds for the
 * route. builtinStatementExecutors fills that table; a route left empty fails with a "not
 * supported yet" error.
 */
#include "sql/stmt/dispatch.h"

#include <utility>

#include "base/text/trim.h"
#include "base/text/utf8.h"
#include "base/unicode_case.h"
#include "engine/value.h"
#include "sql/stmt/alter_table.h"
#include "sql/stmt/ddl.h"
#include "sql/stmt/delete.h"
#include "sql/stmt/insert.h"
#include "sql/stmt/sequence_ddl.h"
#include "sql/stmt/update.h"
#include "sql/stmt/view_ddl.h"
#include "sql/query/select_pipeline.h"
#include "sql/text/sql_scan.h"

namespace korvex {

namespace {

// A statement start and the route it selects; prefix is compared with the upper-cased,
// whitespace-collapsed head, so it must be written upper-case with single spaces.
struct DispatchPrefix {
  std::string_view prefix;
  StatementRoute route;
};

// Tested in this order; the first match decides.
constexpr DispatchPrefix kDispatchPrefixes[] = {
    {"SELECT", StatementRoute::Select},
    {"WITH", StatementRoute::Select},
    {"INSERT", StatementRoute::Insert},
    {"UPDATE", StatementRoute::Update},
    {"DELETE", StatementRoute::Delete},
    {"CREATE TABLE", StatementRoute::CreateTable},
    {"CREATE VIEW", StatementRoute::CreateView},
    {"CREATE OR REPLACE VIEW", StatementRoute::CreateView},
    {"DROP VIEW", StatementRoute::DropView},
    {"CREATE SEQUENCE", StatementRoute::CreateSequence},
    {"ALTER SEQUENCE", StatementRoute::AlterSequence},
    {"DROP SEQUENCE", StatementRoute::DropSequence},
    {"CREATE INDEX", StatementRoute::CreateIndex},
    {"CREATE UNIQUE INDEX", StatementRoute::CreateIndex},
    {"DROP TABLE", StatementRoute::DropTable},
    {"DROP INDEX", StatementRoute::DropIndex},
    {"ALTER TABLE", StatementRoute::AlterTable},
};

constexpr size_t kUnsupportedQuoteBytes = 20;

// Whether a ';' outside quoted runs has anything but further semicolons after it: a second
// statement rather than the empty ones a trailing ";;" leaves.
bool dispatchHoldsSeveralStatements(std::string_view text) {
  // Set once a ';' outside quotes has been passed. For example, "SELECT 1;;" arrives here as
  // "SELECT 1;" and gives false; "SELECT 1; SELECT 2" gives true at the second S; "SELECT ';x'"
  // gives false because the quoted run is skipped whole.
  bool separated = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Tested before the quote check, so a quoted literal standing after the separator also counts
    // as a second statement.
    if (separated && c != ';' && c != ' ') return true;
    if (isSqlQuoteByte(c)) {
      i = skipQuotedRun(text, i, QuoteRule::Standard);
      continue;
    }
    if (c == ';') separated = true;
    ++i;
  }
  return false;
}

StripedCounter* dispatchCounterFor(const StatementCounters& counters,
                                          StatementRoute route) {
  // Only the four data statements are counted; every other route gets nullptr, and execSQLView
  // then skips the increment.
  switch (route) {
    case StatementRoute::Select: return counters.selects;
    case StatementRoute::Insert: return counters.inserts;
    case StatementRoute::Update: return counters.updates;
    case StatementRoute::Delete: return counters.deletes;
    default: return nullptr;
  }
}

}  // namespace

std::string_view statementRouteName(StatementRoute route) {
  switch (route) {
    case StatementRoute::Select: return "SELECT";
    case StatementRoute::Insert: return "INSERT";
    case StatementRoute::Update: return "UPDATE";
    case StatementRoute::Delete: return "DELETE";
    case StatementRoute::CreateTable: return "CREATE TABLE";
    case StatementRoute::CreateView: return "CREATE VIEW";
    case StatementRoute::DropView: return "DROP VIEW";
    case StatementRoute::CreateSequence: return "CREATE SEQUENCE";
    case StatementRoute::AlterSequence: return "ALTER SEQUENCE";
    case StatementRoute::DropSequence: return "DROP SEQUENCE";
    case StatementRoute::CreateIndex: return "CREATE INDEX";
    case StatementRoute::DropTable: return "DROP TABLE";
    case StatementRoute::DropIndex: return "DROP INDEX";
    case StatementRoute::AlterTable: return "ALTER TABLE";
  }
  // Reached only for a value outside the listed enumerators; CREATE UNIQUE INDEX is reported under
  // the CREATE INDEX name.
  return "";
}

NormalizedStatement normalizeStatement(std::string_view sql) {
  CommentFreeText bare = stripSQLComments(sql);
  std::string_view s = trimWhiteSpace(bare.text);
  if (!s.empty() && s.back() == ';') s.remove_suffix(1);  // one only: "x;;" keeps a ';'
  NormalizedStatement out;
  out.unterminatedComment = bare.unterminated;
  out.text = collapseSQLWhitespace(s);
  // Case mapping goes character by character and a character never maps to less than one byte, so
  // the first 32 characters upper-cased cover the longest prefix and the 20 quoted bytes.
  size_t head = 0;
  // Steps by whole UTF-8 characters, so the upper-cased head never ends inside a multi-byte
  // character.
  for (size_t n = 0; n < kRoutingHeadChars && head < out.text.size(); ++n) {
    head += static_cast<size_t>(decodeRune(out.text, head).width);
  }
  out.upperHead = toUpperUnicode(std::string_view(out.text).substr(0, head));
  return out;
}

std::optional<StatementRoute> routeStatement(std::string_view upperHead) {
  for (const DispatchPrefix& p : kDispatchPrefixes) {
    // A plain starts_with test: the character after the prefix is not examined, and table order
    // settles which of two matching prefixes wins.
    if (upperHead.starts_with(p.prefix)) return p.route;
  }
  return std::nullopt;
}

void StatementExecutors::set(StatementRoute route, StatementExecutor executor) {
  // The route's enum value indexes slots_; calling set again for the same route replaces the
  // earlier executor.
  slots_[static_cast<size_t>(route)] = std::move(executor);
}

const StatementExecutor& StatementExecutors::get(StatementRoute route) const {
  // A route that was never set returns an empty executor, which execSQLView tests before calling
  // it.
  return slots_[static_cast<size_t>(route)];
}

StatementExecutors builtinStatementExecutors() {
  StatementExecutors executors;
  // Each statement executor of the library registers here under its route, for example
  //   executors.set(StatementRoute::Insert, [](const StatementCall& c) { ... });
  executors.set(StatementRoute::Select,
                [](const StatementCall& c) { return execSelectView(c.db, c.sql, c.view); });
  executors.set(StatementRoute::Insert,
                [](const StatementCall& c) { return execInsertCached(c.db, c.sql); });
  executors.set(StatementRoute::CreateTable,
                [](const StatementCall& c) { return execCreateTable(c.db, c.sql); });
  executors.set(StatementRoute::CreateIndex,
                [](const StatementCall& c) { return execCreateIndex(c.db, c.sql); });
  executors.set(StatementRoute::DropTable,
                [](const StatementCall& c) { return execDropTable(c.db, c.sql); });
  executors.set(StatementRoute::DropIndex,
                [](const StatementCall& c) { return execDropIndex(c.db, c.sql); });
  executors.set(StatementRoute::Update, [](const StatementCall& c) { return execUpdate(c.db, c.sql); });
  executors.set(StatementRoute::Delete, [](const StatementCall& c) { return execDelete(c.db, c.sql); });
  executors.set(StatementRoute::AlterTable, [](const StatementCall& c) { return execAlterTable(c.db, c.sql); });
  executors.set(StatementRoute::CreateSequence,
                [](const StatementCall& c) { return execCreateSequence(c.db, c.sql); });
  executors.set(StatementRoute::AlterSequence,
                [](const StatementCall& c) { return execAlterSequence(c.db, c.sql); });
  executors.set(StatementRoute::DropSequence,
                [](const StatementCall& c) { return execDropSequence(c.db, c.sql); });
  executors.set(StatementRoute::CreateView, [](const StatementCall& c) { return execCreateView(c.db, c.sql); });
  executors.set(StatementRoute::DropView, [](const StatementCall& c) { return execDropView(c.db, c.sql); });
  return executors;
}

Result<StatementResult> StatementDispatcher::execSQLView(Database& db, std::string_view sql,
                                                         const ReadView* view) const {
  NormalizedStatement stmt = normalizeStatement(sql);
  // Checked first, so the error names the comment rather than a routing or parse failure on the
  // cut text.
  if (stmt.unterminatedComment) return fail(Error("unterminated /* comment"));
  if (dispatchHoldsSeveralStatements(stmt.text)) {
    return fail(Error("multiple statements in one request are not supported: send one statement at a time"));
  }
  std::optional<StatementRoute> route = routeStatement(stmt.upperHead);
  if (!route) {
    // Cut by bytes, even inside a multi-byte character.
    std::string_view head = std::string_view(stmt.upperHead).substr(0, kUnsupportedQuoteBytes);
    // The quote comes from upperHead, so it shows the statement upper-cased and
    // whitespace-collapsed, at most 20 bytes long.
    return fail(errorf("unsupported SQL: {}", head));
  }
  if (StripedCounter* counter = dispatchCounterFor(counters_, *route)) {
    // Counted as soon as the route is known, before the executor is looked up, so a statement
    // whose executor is missing or fails is still counted.
    counter->fetch_add(1, std::memory_order_relaxed);
  }
  const StatementExecutor& executor = executors_.get(*route);
  if (!executor) {
    return fail(errorf("{} statements are not supported yet",
                       statementRouteName(*route)));
  }
  // Executors receive the normalised text, not the caller's sql; only SELECT gets the read view,
  // and every other route gets nullptr.
  StatementCall call{db, stmt.text, *route == StatementRoute::Select ? view : nullptr};
  return executor(call);
}

}  // namespace korvex
