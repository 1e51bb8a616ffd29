// Reading JSON text (requests, state files) into Boost.JSON values without exceptions.
//
// Output never goes through Boost.JSON's serializer (its float text differs from ours): use
// base/json_writer.h.
#pragma once

#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/error.h"

namespace korvex {

// Parses one complete JSON value; white space may surround it. Nesting up to 10000 levels is
// accepted, duplicate keys keep the last value, and bytes of invalid UTF-8 inside strings are kept
// (the writer turns them into U+FFFD). Errors: "unexpected end of JSON input" for truncated text,
// "invalid character 'x' after top-level value" for trailing text, and
// "invalid character 'x' at offset N" for other syntax errors.
Result<boost::json::value> parseJson(std::string_view text);

// A JSON number as a double, whatever form Boost.JSON stored it in (int64, uint64 or double), as
// numbers decode into untyped values; nullopt for anything that is not a number.
std::optional<double> jsonNumber(const boost::json::value& v);

// The kind of a value as decoding errors name it: "array", "object", "string", "bool", "null" or
// "number".
std::string_view jsonKindName(const boost::json::value& v);

// The member `name` of an object matched without regard to ASCII case (the last match winning, as
// a decoder reading in order would), or nullptr.
const boost::json::value* findMemberFold(const boost::json::object& o, std::string_view name);

// Turns every number in the tree into a double, so values decoded without a schema behave (and
// re-encode) as floating-point numbers: 12345678901234567890 becomes 1.2345678901234567e19.
void numbersToDouble(boost::json::value& v);

}  // namespace korvex
