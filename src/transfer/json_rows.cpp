/*
 * Turns JSON uploads into ParsedFile rows: parseJsonArray reads one array of objects,
 * parseJsonLines reads one object per line. Both pass each element to rowOf, which turns an
 * object's members into cells through cellOf and feeds its keys to a HeaderCollector shared by the
 * whole file. The headers therefore list every key once, in the order it was first seen across
 * rows. Nested arrays and objects become cells holding their JSON text, rebuilt by writeNested.
 */
#include <string>
#include <unordered_set>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/text/trim.h"
#include "transfer/parsed_file.h"

namespace korvex {
namespace {

// Every number kind goes through jsonNumber as a double, so nested integers are written as floats
// too.
void writeNested(JsonWriter& w, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: w.null(); break;
    case boost::json::kind::bool_: w.boolean(v.get_bool()); break;
    case boost::json::kind::string: w.string(v.get_string()); break;
    case boost::json::kind::array:
      w.beginArray();
      for (const auto& e : v.get_array()) writeNested(w, e);
      w.endArray();
      break;
    case boost::json::kind::object:
      w.beginObject();
      for (const auto& m : v.get_object()) {
        w.key(m.key());
        writeNested(w, m.value());
      }
      w.endObject();
      break;
    default: w.float64(jsonNumber(v).value_or(0)); break;
  }
}

// A decoded JSON value as a cell: numbers are floats, nested arrays and objects their JSON text.
Value cellOf(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return Value();
    case boost::json::kind::bool_: return Value(v.get_bool());
    case boost::json::kind::string: return Value(std::string_view(v.get_string()));
    case boost::json::kind::array:
    case boost::json::kind::object: {
      std::string text;
      JsonWriter w(text);
      writeNested(w, v);
      return Value(std::move(text));
    }
    // Integer kinds become doubles here, so integers beyond 2^53 lose precision.
    default: return Value(jsonNumber(v).value_or(0));
  }
}

// Appends the object's keys not seen before to the headers.
class HeaderCollector {
 public:
  explicit HeaderCollector(std::vector<std::string>& headers) : headers_(headers) {}
  void add(const boost::json::object& o) {
    for (const auto& m : o) {
      // A key enters the headers only on its first occurrence across all rows.
      if (seen_.emplace(m.key()).second) headers_.emplace_back(m.key());
    }
  }

 private:
  std::vector<std::string>& headers_;
  std::unordered_set<std::string> seen_;
};

// The row of one decoded element: an object, or null for a row without keys.
Result<Row> rowOf(const boost::json::value& v, HeaderCollector& headers) {
  Row row;
  // A null element gives an empty row, so it still takes its place in the row list.
  if (v.is_null()) return row;
  if (!v.is_object()) {
    return fail(Error("cannot unmarshal " + std::string(jsonKindName(v)) + " into an object"));
  }
  const boost::json::object& o = v.get_object();
  headers.add(o);
  row.reserve(o.size());
  for (const auto& m : o) row.set(m.key(), cellOf(m.value()));
  return row;
}

}  // namespace

Result<ParsedFile> parseJsonArray(std::string_view data) {
  ParsedFile out;
  out.format = "json";
  Result<boost::json::value> doc = parseJson(data);
  if (!doc) return fail(wrap("json", doc.error()));
  // A top-level null is an empty file rather than an error.
  if (doc->is_null()) return out;
  if (!doc->is_array()) {
    return fail(Error("json: cannot unmarshal " + std::string(jsonKindName(*doc)) + " into an array of objects"));
  }
  HeaderCollector headers(out.headers);
  out.rows.reserve(doc->get_array().size());
  for (const auto& element : doc->get_array()) {
    Result<Row> row = rowOf(element, headers);
    if (!row) return fail(wrap("json", row.error()));
    out.rows.push_back(std::move(*row));
  }
  return out;
}

Result<ParsedFile> parseJsonLines(std::string_view data) {
  ParsedFile out;
  out.format = "jsonl";
  HeaderCollector headers(out.headers);
  size_t lineNumber = 0;
  while (!data.empty()) {
    ++lineNumber;
    const size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    // A last line without a newline takes the whole remainder, which ends the loop.
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    line = trimWhiteSpace(line);
    if (line.empty() || line.front() == '#') continue;
    Result<boost::json::value> doc = parseJson(line);
    // A parse failure and an element that is not an object are both wrapped with the line number,
    // and the first bad line ends the parse.
    Result<Row> row = doc ? rowOf(*doc, headers) : Result<Row>(fail(doc.error()));
    if (!row) return fail(wrap("line " + std::to_string(lineNumber), row.error()));
    out.rows.push_back(std::move(*row));
  }
  return out;
}

}  // namespace korvex
