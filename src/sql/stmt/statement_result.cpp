/*
 * Builds, reads and serialises the key-to-entry map that answers a statement. The factories fill
 * the keys every consumer relies on, and set() adds any others. The typed readers all go through
 * find() and std::get_if, so a missing key and a key holding another kind of entry both read as
 * empty. writeJson walks the map in key order and writes each variant alternative in its own
 * shape, and toJson runs it into a string and reports the writer's status.
 */
#include "sql/stmt/statement_result.h"

#include <type_traits>

#include "base/json_writer.h"

namespace korvex {

StatementResult StatementResult::select(std::vector<std::string> columns, RowList rows,
                                        bool withCount) {
  StatementResult result;
  result.set("type", Value("select"));
  if (withCount) result.set("count", Value(static_cast<int64_t>(rows.rows.size())));
  result.set("columns", std::move(columns));
  result.set("rows", std::move(rows));
  return result;
}

StatementResult StatementResult::exec(int64_t affected) {
  // Building on execWithoutAffected gives both exec forms the same "type" entry.
  StatementResult result = execWithoutAffected();
  result.set("affected", Value(affected));
  return result;
}

StatementResult StatementResult::execWithoutAffected() {
  StatementResult result;
  result.set("type", Value("exec"));
  return result;
}

void StatementResult::set(std::string key, ResultField value) {
  // Setting a key twice keeps only the later value.
  fields_.insert_or_assign(std::move(key), std::move(value));
}

const ResultField* StatementResult::find(std::string_view key) const {
  // The transparent std::less<> comparator lets a string_view key search without building a
  // std::string.
  auto it = fields_.find(key);
  return it == fields_.end() ? nullptr : &it->second;
}

ResultField* StatementResult::find(std::string_view key) {
  auto it = fields_.find(key);
  return it == fields_.end() ? nullptr : &it->second;
}

bool StatementResult::isSelect() const {
  std::optional<std::string_view> type = text("type");
  return type && *type == "select";
}

const std::vector<std::string>* StatementResult::columns() const {
  const ResultField* f = find("columns");
  return f ? std::get_if<std::vector<std::string>>(f) : nullptr;
}

const RowList* StatementResult::rows() const {
  const ResultField* f = find("rows");
  return f ? std::get_if<RowList>(f) : nullptr;
}

RowList* StatementResult::rows() {
  ResultField* f = find("rows");
  return f ? std::get_if<RowList>(f) : nullptr;
}

std::optional<int64_t> StatementResult::count() const { return integer("count"); }

std::optional<int64_t> StatementResult::affected() const { return integer("affected"); }

std::optional<std::string_view> StatementResult::text(std::string_view key) const {
  const ResultField* f = find(key);
  const Value* v = f ? std::get_if<Value>(f) : nullptr;
  // A non-text value under the key, such as an Int64 "type", gives nullopt, so isSelect() is
  // false.
  if (v == nullptr || !v->isText()) return std::nullopt;
  return std::string_view(v->text());
}

std::optional<int64_t> StatementResult::integer(std::string_view key) const {
  const ResultField* f = find(key);
  const Value* v = f ? std::get_if<Value>(f) : nullptr;
  // Only the Int64 kind counts; a float stored under "count" reads as absent.
  if (v == nullptr || v->kind() != ValueKind::Int64) return std::nullopt;
  return v->int64();
}

void StatementResult::writeJson(JsonWriter& w) const {
  w.beginObject();
  // std::map over std::string orders keys by unsigned byte comparison, the order maps are written.
  for (const auto& [key, field] : fields_) {
    w.key(key);
    std::visit(
        [&w](const auto& entry) {
          using T = std::decay_t<decltype(entry)>;
          if constexpr (std::is_same_v<T, Value>) {
            writeValueJson(w, entry);
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            w.beginArray();
            for (const std::string& name : entry) w.string(name);
            w.endArray();
          } else if constexpr (std::is_same_v<T, RowList>) {
            // The flag matters only for an empty list: a flagged list holding one row is still
            // written as [[...]].
            if (entry.null && entry.rows.empty()) {
              w.null();
              return;
            }
            w.beginArray();
            for (const ResultRow& row : entry.rows) {
              w.beginArray();
              for (const Value& v : row) writeValueJson(w, v);
              w.endArray();
            }
            w.endArray();
          } else {
            // The remaining alternative is a whole Row, written as an object.
            writeRowObject(w, entry);
          }
        },
        field);
  }
  w.endObject();
}

Result<std::string> StatementResult::toJson() const {
  std::string out;
  JsonWriter w(out);
  writeJson(w);
  // A float the writer rejected, such as NaN, surfaces here, and the partly written text is
  // dropped.
  KVX_TRY(w.status());
  return out;
}

}  // namespace korvex
