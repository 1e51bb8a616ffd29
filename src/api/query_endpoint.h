// The query endpoint, POST /api/query: one SQL statement against a database of the pool, answered
// in the reply envelope, streamed row by row on request, or cut to the row cap.
//
// The statement runs through the statement service (service/statements.h), registered in the
// running-query registry under the token the reply carries in "X-Query-Token". When the client
// goes away or the query is cancelled, the request answers 499: at once for a read that runs on a
// task of its own (the statement itself runs to its end), once a scan-only read has stopped at its
// next row, and once a write has finished or given up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/http/http.h"
#include "sql/query/streamed_select.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Api;

void handleQuery(Api& api, http::Request& r, http::Response& w);

// Whether the JSON writer can write every value of a result: a NaN or an infinity has no JSON
// form, and gives the writer's own error ("json: unsupported value: NaN"). Checked before anything
// is sent, so that such a result is answered as a failed statement instead of an empty or cut-off
// body under success.
Status checkResultWritable(const StatementResult& result);
Status checkRowsWritable(const RowList& rows);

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
// The same envelope over the rows of a simple SELECT as its scan reads them (no result is held in
// memory). `stopped`, asked before each row, ends the stream as cancelled; a read failure after
// the head ends the body like an encoding failure, with the error under "stream: ".
StreamOutcome streamSelectRows(http::Response& w, StreamedSelect& select, const std::function<bool()>& stopped);

}  // namespace korvex
