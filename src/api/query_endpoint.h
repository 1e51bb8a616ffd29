// The query endpoint, POST /api/query: one SQL statement against a database of the pool, answered
// in the reply envelope, streamed row by row on request, or cut to the row cap.
//
// The statement runs on a task of its own while the request waits for it, registered in the
// running-query registry under the token the reply carries in "X-Query-Token". When the client goes
// away or the query is cancelled through the registry, the request stops waiting and answers 499;
// the statement itself runs to its end (its writes stand) and its result is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/http/http.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;
class Server;

// The row cap when KORVEX_MAX_QUERY_ROWS does not give a positive integer.
inline constexpr int64_t kQueryDefaultRowCap = 20000;
// How long a write waits for the database's write slot.
inline constexpr std::chrono::seconds kQueryWriteGateWait{10};

// The row cap from the value of KORVEX_MAX_QUERY_ROWS ("" when unset).
int64_t parseMaxQueryRows(std::string_view envValue);

// The statement without its leading comments: white space, "-- …" and "# …" up to the end of the
// line, and "/* … */", removed again and again. A comment without its end takes the rest.
std::string_view stripLeadingSQLComments(std::string_view sql);

// The role the statement's leading keyword requires (read from the text without its leading
// comments, as the write classifier reads a statement's head: identifier quotes count for nothing
// and letter case folds as the dispatcher folds it): "" for SELECT, SHOW, DESCRIBE, DESC, EXPLAIN
// and WITH, "admin" for CREATE, DROP, ALTER, RENAME, GRANT and REVOKE, "write" for everything else.
std::string_view keywordGateRole(std::string_view sqlWithoutComments);

// Runs `run` holding the database's write gate (waiting at most 10 seconds; the gate's error is
// returned without running) when `gateText` is a write (sql/write_class.h), else directly.
Result<StatementResult> execGated(Database& db, std::string_view gateText,
                                  const std::function<Result<StatementResult>()>& run);

// Cuts a query result to `cap` rows, adding "truncated", "total_rows" and a "notice"; false (and
// nothing changed) when the result has no more rows than that.
bool capQueryRows(StatementResult& result, int64_t cap);

void handleQuery(Server& s, http::Request& r, http::Response& w);

// The fields of a form request: those of a URL-encoded body (POST, PUT and PATCH with Content-Type
// application/x-www-form-urlencoded) first, then those of the URL's query. A body that cannot be
// read (over the body limit, say) contributes nothing. Reads the body.
struct FormValues {
  std::vector<std::pair<std::string, std::string>> body;
  std::vector<std::pair<std::string, std::string>> query;
  // The first value of a field, "" when absent.
  std::string get(std::string_view name) const;
};
FormValues parseFormValues(http::Request& r);

// ---- streamed results (query_stream.cpp) ----

// True when the first value of the query parameter "stream" is exactly "true".
bool shouldStream(const http::Request& r);

struct StreamOutcome {
  int64_t rows = 0;  // rows written
  Status status;     // a write or encoding failure
};
// Writes {"success":true,"data":{"columns":[…],"rows":[…],"count":N}} row by row, flushing every
// 100 rows. A row that cannot be encoded ends the body with the count so far and an "error" key.
StreamOutcome streamQueryResult(http::Response& w, const std::vector<std::string>& columns, const RowList& rows);

}  // namespace korvex
