// The statement dispatcher: the single entry of the generic SQL layer.
//
// It takes one statement in the common dialect, normalises its text (comments removed, trimmed,
// one trailing ';' dropped, white space outside quoted runs collapsed to single spaces), recognises
// the statement by a plain prefix test of the upper-cased text and hands it to the executor of that
// statement. A text that holds more than one statement is refused whole: running only the first
// would report success for statements that never ran. The
// executors (SELECT, INSERT, the schema statements...) live in their own files and are plugged in
// through a StatementExecutors table, one slot per route; a route whose slot is empty answers with
// an error rather than pretending to succeed.
//
// The dispatcher is synchronous: it starts no task, takes no lock and writes no log. It takes no
// write gate either; callers (SQL sessions, the gated runner) hold whatever write protection the
// statement needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/striped_counter.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;   // an open database of the engine
struct ReadView;  // how a read sees concurrent writes (engine)

// The executors a statement can be routed to, in the order their prefixes are tested.
enum class StatementRoute : uint8_t {
  Select,          // SELECT…, WITH…
  Insert,          // INSERT…
  Update,          // UPDATE…
  Delete,          // DELETE…
  CreateTable,     // CREATE TABLE…
  CreateView,      // CREATE VIEW…, CREATE OR REPLACE VIEW…
  DropView,        // DROP VIEW…
  CreateSequence,  // CREATE SEQUENCE…
  AlterSequence,   // ALTER SEQUENCE…
  DropSequence,    // DROP SEQUENCE…
  CreateIndex,     // CREATE INDEX…, CREATE UNIQUE INDEX…
  DropTable,       // DROP TABLE…
  DropIndex,       // DROP INDEX…
  AlterTable,      // ALTER TABLE…
};
inline constexpr size_t kStatementRouteCount = 14;

// The statement kind a route stands for, as users write it ("SELECT", "CREATE INDEX", ...).
std::string_view statementRouteName(StatementRoute route);

// The statement text as the executors receive it, and the upper-cased start of it that the routing
// tests and the unsupported-SQL message read (the whole text is never upper-cased: a statement may
// be megabytes of INSERT values).
struct NormalizedStatement {
  // Comments replaced by blanks, trimmed, one trailing ';' dropped, white space collapsed; letter
  // case unchanged.
  std::string text;
  std::string upperHead;  // the first kRoutingHeadChars characters of `text`, upper-cased
  bool unterminatedComment = false;  // a "/*" comment ran to the end of the text
};
inline constexpr size_t kRoutingHeadChars = 32;
NormalizedStatement normalizeStatement(std::string_view sql);

// The route of a normalised statement from its upper-cased start: the first prefix that matches
// decides, with no word boundary after it (so WITHDRAW… goes to Select). None for anything else.
std::optional<StatementRoute> routeStatement(std::string_view upperHead);

// What an executor receives.
struct StatementCall {
  Database& db;
  std::string_view sql;   // the normalised text, letter case as written
  const ReadView* view;   // the caller's read view on the Select route; nullptr on every other
};

using StatementExecutor = std::function<Result<StatementResult>(const StatementCall&)>;

// One executor slot per route; empty slots are routes whose executor is not available.
class StatementExecutors {
 public:
  void set(StatementRoute route, StatementExecutor executor);
  const StatementExecutor& get(StatementRoute route) const;

 private:
  std::array<StatementExecutor, kStatementRouteCount> slots_;
};

// The executors of this library, each registered under its route. The server builds its dispatcher
// from this table.
StatementExecutors builtinStatementExecutors();

// The four per-statement counters of the server's metrics record, borrowed from it (the record
// outlives the dispatcher). A null pointer is not counted.
struct StatementCounters {
  StripedCounter* selects = nullptr;  // SELECT and WITH
  StripedCounter* inserts = nullptr;
  StripedCounter* updates = nullptr;
  StripedCounter* deletes = nullptr;
};

class StatementDispatcher {
 public:
  explicit StatementDispatcher(StatementExecutors executors, StatementCounters counters = {})
      : executors_(std::move(executors)), counters_(counters) {}

  // Runs one statement. `view` is the read view of the caller's SQL session, or nullptr for a plain
  // committed read; only the Select route receives it. The counter of the statement's kind is
  // bumped before the executor runs, whether or not it succeeds. The executor's result or error is
  // returned unchanged; a statement no route takes fails with "unsupported SQL: " and the first 20
  // bytes of its upper-cased text. A text with an unterminated block comment, or with a ';'
  // outside literals that more text follows, fails before any route is tried.
  Result<StatementResult> execSQLView(Database& db, std::string_view sql,
                                      const ReadView* view) const;

  // Counts an INSERT that a dialect's own translation runs instead of a route.
  void countInsert() const {
    if (counters_.inserts != nullptr) counters_.inserts->fetch_add(1, std::memory_order_relaxed);
  }

 private:
  StatementExecutors executors_;
  StatementCounters counters_;
};

}  // namespace korvex
