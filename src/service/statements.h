// Statements from clients: the entries of the SQL flavours, the write gate around writes that run
// outside an SQL session, and running one statement while its client waits, registered in the
// running-query registry so that it can be listed and cancelled.
//
// A read that does more than scan one table runs on a task of its own: cancelling it (or the
// client going away) ends the waiting at once and the result is dropped, while on its task the
// read stops at its next check. A write, or a read that only scans one table, runs on the caller's
// thread: the scan stops at its next row, and a write is answered only once it has finished anyway.
// A write still waiting for the write slot or for its table is abandoned, while one that has begun
// runs to its end (its writes stand). Shutdown waits for every running statement through the
// pool's task count before any database closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel_token.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "base/task_runner.h"
#include "sql/query/streamed_select.h"
#include "sql/stmt/dispatch.h"
#include "sql/stmt/statement_result.h"
#include "sql/stmt/write_class.h"

namespace korvex {

class Database;
class DatabasePool;
class QueryRegistry;
struct Metrics;

// The row cap when KORVEX_MAX_QUERY_ROWS does not give a positive integer.
inline constexpr int64_t kQueryDefaultRowCap = 20000;
// How long a write waits for the database's write slot.
inline constexpr std::chrono::seconds kQueryWriteGateWait{10};

// The row cap from the value of KORVEX_MAX_QUERY_ROWS ("" when unset).
int64_t parseMaxQueryRows(std::string_view envValue);

// The statement without its leading comments: white space, "-- …" and "# …" up to the end of the
// line, and "/* … */", removed again and again. A comment without its end takes the rest.
std::string_view stripLeadingSQLComments(std::string_view sql);

// PostgreSQL-flavoured text as the tests that decide what a statement is read it, through the
// PostgreSQL lexer (pg/pg_lexer.h): every comment becomes one blank, every literal ('…', E'…',
// $tag$…$tag$) an empty '', and double-quoted names lose their quotes as the PostgreSQL entry
// drops them. What a literal or a comment holds (a quote, "--", ';', a keyword) can then no
// longer mislead a reader that knows only standard quotes; a literal or comment without its end
// takes the rest of the text.
std::string pgStatementReading(std::string_view sql);
// Whether that reading is the text itself: it holds no quote of any kind, no '$' and no comment.
bool pgReadsAsWritten(std::string_view sql);

// Whether PostgreSQL-flavoured text is a read whose whole work is the scan of one table under a
// WHERE, such a read stopping at its next row once cancelled: SELECT <columns> FROM <name> WHERE
// <conditions> [LIMIT / OFFSET], an ORDER BY only under a LIMIT (the first rows are kept in one
// pass), one statement, and no '(' (no function call or subquery), GROUP BY, HAVING, DISTINCT,
// JOIN, UNION, INTERSECT, EXCEPT, WITH, WINDOW or OVER.
bool isScanOnlyRead(std::string_view sql);

// The role the statement's leading keyword requires (read from the text without its leading
// comments, as the write classifier reads a statement's head: identifier quotes count for nothing
// and letter case folds as the dispatcher folds it): "" for SELECT, SHOW, DESCRIBE, DESC, EXPLAIN
// and WITH, "admin" for CREATE, DROP, ALTER, RENAME, GRANT and REVOKE, "write" for everything else.
std::string_view keywordGateRole(std::string_view sqlWithoutComments);

// Runs `run` holding the database's write gate (waiting at most 10 seconds; the gate's error is
// returned without running) when `gateText` is a write (sql/stmt/write_class.h, with the views of
// `db` looked through), else directly. `textClass`, when given, is classifyWrite(gateText) already
// worked out by the caller.
Result<StatementResult> execGated(Database& db, std::string_view gateText,
                                  const std::function<Result<StatementResult>()>& run,
                                  std::optional<WriteClass> textClass = std::nullopt);

// Cuts a query result to `cap` rows, adding "truncated", "total_rows" and a "notice"; false (and
// nothing changed) when the result has no more rows than that.
bool capQueryRows(StatementResult& result, int64_t cap);

// Runs one statement of a SQL flavour on a database (no read view: a plain committed read).
using StatementRunner = std::function<Result<StatementResult>(Database& db, std::string_view sql)>;

// One statement a client asks to run.
struct QueryRequest {
  std::shared_ptr<Database> db;  // the database chosen for the request (unused with a `tx` token)
  std::string sql;               // trimmed, non-empty
  bool mysql = false;            // MySQL-flavoured text; PostgreSQL-flavoured otherwise
  std::string tx;                // the token of a transaction that spans requests, or ""
  std::string user;              // the logged-in user, "" without one
  std::string origin;            // where the statement came from, for the logs (an HTTP path)
  std::shared_ptr<CancelToken> clientGone;  // set when the client stops waiting
};

struct QueryAnswer {
  bool cancelled = false;          // the client went away or the query was cancelled; no result
  Result<StatementResult> result;  // the statement's result or error when not cancelled
  // Cancelled: whether the statement's writes stand. A write that has begun cannot be stopped, so a
  // cancelled write is waited for to learn whether it finished (and its writes landed) or gave up
  // (and none did); a read writes nothing and is answered at once.
  bool writesApplied = false;
};

class StatementService {
 public:
  // `metrics`, `pool` and `registry` outlive the service. The dispatcher counts statements into
  // the metrics.
  StatementService(Metrics& metrics, DatabasePool& pool, QueryRegistry& registry);
  StatementService(const StatementService&) = delete;
  StatementService& operator=(const StatementService&) = delete;

  // The dispatcher of the common dialect, shared with statements still running at shutdown.
  const std::shared_ptr<const StatementDispatcher>& dispatcher() const { return dispatcher_; }

  // Registers the statement under a new token (handed to `onRegistered` before it runs) and runs
  // it: a write or a scan-only read on the calling thread, any other read on a task of its own
  // while the caller waits, looking every 50 ms whether the client is still there. When the
  // client goes away or the query is cancelled, a read on a task is answered at once, a scan-only
  // read once its scan has stopped, and a write once it has finished or given up (see
  // QueryAnswer::writesApplied).
  // Counts the query, its duration and its failure into the metrics.
  QueryAnswer runQuery(QueryRequest req, const std::function<void(const std::string& token)>& onRegistered);

  // The statement entries of the SQL flavours. PostgreSQL-flavoured text (the default flavour)
  // goes through the PostgreSQL entry, MySQL-flavoured text through the MySQL entry. Installed
  // before the front ends start.
  StatementRunner execPostgres;
  StatementRunner execMySQL;
  // Runs a statement inside the transaction of a token that spans requests, as the account
  // `owner` ("" without one); without it no such transaction exists and every token is unknown.
  using TxRunner = std::function<Result<StatementResult>(std::string_view token, std::string_view owner,
                                                         std::string_view sql)>;
  TxRunner execInTx;
  // The plan of a SELECT; without it plans are refused.
  std::function<Result<JsonEncoder>(Database& db, std::string_view sql)> explainSelect;
  // The row source of a SELECT whose answer is streamed (sql/query/streamed_select.h): the text
  // goes through execPostgres's translation up to the SELECT executor, then is planned there; none
  // for any other statement or shape, which runs through runQuery.
  std::function<std::optional<StreamedSelect>(Database& db, std::string_view sql)> planStreamedSelect;
  // Rows a query answer holds at most (KORVEX_MAX_QUERY_ROWS, read once at start).
  int64_t rowCap = kQueryDefaultRowCap;

 private:
  Metrics& metrics_;
  DatabasePool& pool_;
  QueryRegistry& registry_;
  std::shared_ptr<const StatementDispatcher> dispatcher_;
  // The threads statements run on.
  TaskRunner tasks_;
};

}  // namespace korvex
