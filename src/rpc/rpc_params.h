// Reading the named parameters of an RPC request. A parameter of the wrong JSON type counts as
// absent, so a client's slip gives an empty value and the command's own error, never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "base/error.h"
#include "engine/row.h"

namespace korvex {

// A JSON string parameter; "" for any other type or when absent.
std::string rpcTextParam(const boost::json::object& params, std::string_view name);

// A JSON number parameter cut toward zero; 0 for any other type, when absent, and for a number
// beyond the range of int64.
int64_t rpcIntParam(const boost::json::object& params, std::string_view name);

// A JSON object parameter as a row (numbers become floats, as numbers read back from storage
// are); an empty row for any other type or when absent. A member holding an array or an object
// has no column value and fails, naming the column.
Result<Row> rpcRowParam(const boost::json::object& params, std::string_view name);

}  // namespace korvex
