// Rows and row filters sent as JSON objects (column name to value).
#pragma once

#include <boost/json/fwd.hpp>

#include "engine/row.h"

namespace korvex {

// The object's members as a row, in the order sent: a number becomes a float (numbers read from
// JSON carry no integer kind; the engine coerces them to the column's type), a string text, a
// boolean a boolean, null a null; an array or object is kept as its JSON text.
Row rowFromJson(const boost::json::object& object);

}  // namespace korvex
