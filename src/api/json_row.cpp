/*
 * Turns one JSON object into an engine row member by member, testing null, bool and string before
 * any number kind through jsonNumber, so only arrays and objects reach the serialized JSON text
 * fallback.
 */
#include "api/json_row.h"

#include <boost/json.hpp>

#include "base/json_read.h"

namespace korvex {

Row rowFromJson(const boost::json::object& object) {
  Row row;
  row.reserve(object.size());
  for (const auto& member : object) {
    std::string name(member.key().data(), member.key().size());
    const boost::json::value& v = member.value();
    if (v.is_null()) {
      row.set(name, Value());
    } else if (v.is_bool()) {
      row.set(name, Value(v.get_bool()));
    } else if (v.is_string()) {
      row.set(name, Value(std::string(v.get_string().data(), v.get_string().size())));
    } else if (std::optional<double> number = jsonNumber(v)) {
      row.set(name, Value(*number));
    } else {
      row.set(name, Value(boost::json::serialize(v)));
    }
  }
  return row;
}

}  // namespace korvex
