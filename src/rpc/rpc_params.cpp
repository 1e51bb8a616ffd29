/*
 * Reads typed values from the params object of a request; a missing key or a wrong JSON type
 * counts as absent, and only rpcRowParam can fail.
 */
#include "rpc/rpc_params.h"

#include <cmath>

#include "base/json_read.h"

namespace korvex {

std::string rpcTextParam(const boost::json::object& params, std::string_view name) {
  const boost::json::value* v = params.if_contains(name);
  if (v == nullptr || !v->is_string()) return "";
  return std::string(v->get_string().data(), v->get_string().size());
}

int64_t rpcIntParam(const boost::json::object& params, std::string_view name) {
  const boost::json::value* v = params.if_contains(name);
  if (v == nullptr) return 0;
  // Values already stored as int64 are returned directly, which avoids the precision loss of a
  // pass through double.
  if (v->is_int64()) return v->get_int64();
  std::optional<double> d = jsonNumber(*v);
  // 2^63 is the first double beyond int64; a NaN never arrives from JSON but fails this test too.
  if (!d || !(std::fabs(*d) < 9223372036854775808.0)) return 0;
  // trunc cuts toward zero, so 2.9 gives 2 and -2.9 gives -2.
  return static_cast<int64_t>(std::trunc(*d));
}

Result<Row> rpcRowParam(const boost::json::object& params, std::string_view name) {
  Row row;
  const boost::json::value* v = params.if_contains(name);
  // A row parameter that is absent or of another type gives an empty row, not an error.
  if (v == nullptr || !v->is_object()) return row;
  row.reserve(v->get_object().size());
  for (const auto& member : v->get_object()) {
    const std::string_view column(member.key().data(), member.key().size());
    const boost::json::value& value = member.value();
    switch (value.kind()) {
      case boost::json::kind::null: row.set(column, Value()); break;
      case boost::json::kind::bool_: row.set(column, Value(value.get_bool())); break;
      case boost::json::kind::string:
        row.set(column, Value(std::string_view(value.get_string().data(), value.get_string().size())));
        break;
      case boost::json::kind::array:
      case boost::json::kind::object:
        return fail(errorf("column {}: a JSON {} is not a column value", column, jsonKindName(value)));
      // The kinds that reach this point are the JSON number kinds, and each is stored as a float
      // Value read through jsonNumber.
      default: row.set(column, Value(*jsonNumber(value))); break;
    }
  }
  return row;
}

}  // namespace korvex
