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

namespace {

// The envelope written row by row: the head with the columns, each row as it comes, then the
// count. A failure after the head still ends the body as valid JSON: the rows so far, their count
// and what went wrong.
class RowStreamWriter {
 public:
  RowStreamWriter(http::Response& w, const std::vector<std::string>& columns) : w_(w) {
    http::Headers& h = w.header();
    h.set("Content-Type", "application/json");
    h.set("X-Accel-Buffering", "no");
    h.set("Cache-Control", "no-cache");
    w.writeHeader(200);
    pending_ = R"({"success":true,"data":{"columns":)";
    JsonWriter jw(pending_);
    jw.beginArray();
    for (const std::string& name : columns) jw.string(name);
    jw.endArray();
    pending_ += R"(,"rows":[)";
  }

  // Encodes and queues one row; false when the stream has ended (a write or encoding failure).
  bool add(const ResultRow& row) {
    encoded_.clear();
    JsonWriter jw(encoded_);
    jw.beginArray();
    for (const Value& v : row) writeValueJson(jw, v);
    jw.endArray();
    if (!jw.ok()) {
      failWith("row encode", jw.status().error());
      return false;
    }
    if (out_.rows > 0) pending_.push_back(',');
    pending_ += encoded_;
    ++out_.rows;
    const bool flush = out_.rows % kStreamFlushRows == 0;
    return !(flush || pending_.size() >= kStreamWriteBytes) || send(flush);
  }

  // Ends the body with the count and the error after the rows written so far.
  void failWith(std::string_view stage, const Error& error) {
    pending_ += R"(],"count":)" + std::to_string(out_.rows) + R"(,"error":)";
    appendJsonString(pending_, std::string(stage) + ": " + error.message());
    pending_ += "}}";
    if (send(true)) out_.status = fail(wrap(std::string(stage), error));
  }

  StreamOutcome finish() {
    pending_ += R"(],"count":)" + std::to_string(out_.rows) + "}}";
    send(true);
    return out_;
  }

  const StreamOutcome& outcome() const { return out_; }

 private:
  // Hands the pending text to the response; a failed write ends the stream.
  bool send(bool flush) {
    if (!pending_.empty()) {
      if (auto written = w_.write(pending_); !written) {
        out_.status = written;
        return false;
      }
      pending_.clear();
    }
    if (flush) (void)w_.flush();  // a response that cannot flush is still written, only later
    return true;
  }

  http::Response& w_;
  StreamOutcome out_;
  std::string pending_;
  std::string encoded_;
};

}  // namespace

StreamOutcome streamQueryResult(http::Response& w, const std::vector<std::string>& columns, const RowList& rows) {
  RowStreamWriter writer(w, columns);
  for (const ResultRow& row : rows.rows) {
    if (!writer.add(row)) return writer.outcome();
  }
  return writer.finish();
}

StreamOutcome streamSelectRows(http::Response& w, StreamedSelect& select, const std::function<bool()>& stopped) {
  RowStreamWriter writer(w, select.columns());
  bool ended = false;
  Status read = select.run([&](ResultRow& row) {
    if (stopped && stopped()) {
      writer.failWith("stream", Error("query cancelled"));
      ended = true;
      return false;
    }
    ended = !writer.add(row);
    return !ended;
  });
  if (ended) return writer.outcome();
  if (!read) {
    writer.failWith("stream", read.error());
    return writer.outcome();
  }
  return writer.finish();
}

}  // namespace korvex
