// The result of one SQL statement: an ordered map from text keys to values.
//
// Every statement executor answers with it (or with an error instead). Two forms exist:
//   query: "type" "select", "columns" (output names in order), "rows" (each a list of values in
//          column order) and "count" (the number of rows; left out for a SELECT without FROM);
//   exec:  "type" "exec", "affected" (rows written, 0 for schema statements; left out for CREATE
//          VIEW and DROP VIEW), plus statement-specific keys such as "notice", "created",
//          "dropped", "existed", "row" or "last_row".
// Consumers (the query endpoint, the wire servers, the RPC server) read "type", "columns", "rows",
// "count" and "affected" and pass every other key through, so the map keeps whatever an executor
// put in it. Written as JSON, the keys come in ascending byte order, like any map.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "engine/value.h"

namespace korvex {

class JsonWriter;

// One result row: values in the order of "columns".
using ResultRow = std::vector<Value>;

// The "rows" of a query. The aggregation paths answer a query that yields no row with a null list
// rather than an empty one; the difference shows when the result is written (null versus []).
// A list that holds rows is never written as null, whatever its flag.
struct RowList {
  std::vector<ResultRow> rows;
  bool null = false;

  static RowList nullList() { return RowList{{}, true}; }
};

// One entry of the map: a plain value ("type", "count", "affected", "notice", "existed", ...), a
// list of texts ("columns"), the rows of a query, or a whole row ("row", "last_row").
using ResultField = std::variant<Value, std::vector<std::string>, RowList, Row>;

class StatementResult {
 public:
  using Fields = std::map<std::string, ResultField, std::less<>>;

  // A query result. "count" is the number of rows, unless withCount is false (SELECT without FROM).
  static StatementResult select(std::vector<std::string> columns, RowList rows,
                                bool withCount = true);
  // An exec result with "affected".
  static StatementResult exec(int64_t affected);
  // An exec result without "affected" (CREATE VIEW, DROP VIEW).
  static StatementResult execWithoutAffected();

  // Sets a key, replacing its entry when present.
  void set(std::string key, ResultField value);
  // The entry of a key, or nullptr.
  const ResultField* find(std::string_view key) const;
  ResultField* find(std::string_view key);
  const Fields& fields() const { return fields_; }

  // Typed readings of the keys consumers rely on; empty/nullptr when the key is absent or holds
  // another kind of entry.
  bool isSelect() const;  // "type" is "select"
  const std::vector<std::string>* columns() const;
  const RowList* rows() const;
  RowList* rows();
  std::optional<int64_t> count() const;
  std::optional<int64_t> affected() const;
  // A text entry ("type", "notice", "created", ...).
  std::optional<std::string_view> text(std::string_view key) const;

  // Writes the map as one JSON object. A NaN or infinite float records the writer's error.
  void writeJson(JsonWriter& w) const;
  // The whole map as a JSON text, or the writer's error.
  Result<std::string> toJson() const;

 private:
  std::optional<int64_t> integer(std::string_view key) const;

  Fields fields_;
};

}  // namespace korvex
