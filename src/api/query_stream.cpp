// Streamed query results: the envelope's shape written row by row, so a result of any size reaches
// the client without a second copy of it in memory and without the row cap.
#include <cmath>

#include "base/json_writer.h"
#include "engine/row.h"
#include "api/query_endpoint.h"

namespace korvex {
namespace {

// Rows between two flushes, so a client sees the first rows of a long result early.
constexpr int64_t kStreamFlushRows = 100;
// Encoded rows are handed to the response in pieces of about this size.
constexpr size_t kStreamWriteBytes = 32 * 1024;

}  // namespace

namespace {

// The writer's verdict on one value: only floats can be refused.
Status valueWritable(const Value& v) {
  if (v.kind() != ValueKind::Float64 || std::isfinite(v.float64())) return {};
  std::string scratch;
  JsonWriter jw(scratch);
  jw.float64(v.float64());
  return jw.status();
}

}  // namespace

Status checkRowsWritable(const RowList& rows) {
  for (const ResultRow& row : rows.rows) {
    for (const Value& v : row) KVX_TRY(valueWritable(v));
  }
  return {};
}

Status checkResultWritable(const StatementResult& result) {
  for (const auto& [key, field] : result.fields()) {
    if (const auto* v = std::get_if<Value>(&field)) {
      KVX_TRY(valueWritable(*v));
    } else if (const auto* rows = std::get_if<RowList>(&field)) {
      KVX_TRY(checkRowsWritable(*rows));
    } else if (const auto* row = std::get_if<Row>(&field)) {
      for (const Row::Entry& e : *row) KVX_TRY(valueWritable(e.value));
    }
  }
  return {};
}

bool shouldStream(const http::Request& r) { return r.queryValue("stream") == "true"; }

StreamOutcome streamQueryResult(http::Response& w, const std::vector<std::string>& columns, const RowList& rows) {
  http::Headers& h = w.header();
  h.set("Content-Type", "application/json");
  h.set("X-Accel-Buffering", "no");
  h.set("Cache-Control", "no-cache");
  w.writeHeader(200);

  StreamOutcome out;
  std::string pending = R"({"success":true,"data":{"columns":)";
  {
    JsonWriter jw(pending);
    jw.beginArray();
    for (const std::string& name : columns) jw.string(name);
    jw.endArray();
  }
  pending += R"(,"rows":[)";

  // Hands the pending text to the response; a failed write ends the stream.
  auto send = [&](bool flush) -> bool {
    if (!pending.empty()) {
      if (auto written = w.write(pending); !written) {
        out.status = written;
        return false;
      }
      pending.clear();
    }
    if (flush) (void)w.flush();  // a response that cannot flush is still written, only later
    return true;
  };

  std::string encoded;
  for (const ResultRow& row : rows.rows) {
    encoded.clear();
    JsonWriter jw(encoded);
    jw.beginArray();
    for (const Value& v : row) writeValueJson(jw, v);
    jw.endArray();
    if (!jw.ok()) {
      // The body stays valid JSON: the rows so far, their count and what went wrong.
      pending += R"(],"count":)" + std::to_string(out.rows) + R"(,"error":)";
      appendJsonString(pending, "row encode: " + jw.status().error().message());
      pending += "}}";
      if (send(true)) out.status = fail(wrap("row encode", jw.status().error()));
      return out;
    }
    if (out.rows > 0) pending.push_back(',');
    pending += encoded;
    ++out.rows;
    const bool flush = out.rows % kStreamFlushRows == 0;
    if ((flush || pending.size() >= kStreamWriteBytes) && !send(flush)) return out;
  }
  pending += R"(],"count":)" + std::to_string(out.rows) + "}}";
  send(true);
  return out;
}

}  // namespace korvex
