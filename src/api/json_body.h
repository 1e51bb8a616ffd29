// JSON request bodies of the data API: one object read whole, its members picked by name without
// regard to case (a later member of the same name wins, as a decoder reading in order would), and
// JSON values turned into engine values.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/error.h"
#include "base/json_read.h"
#include "engine/value.h"
#include "net/http/http.h"

namespace korvex {

// The body as a JSON object: an empty body fails with "EOF", JSON null is an empty object, any
// other kind fails "json: cannot unmarshal <kind> into the request"; a body over the request's cap
// fails with the body's own error (Code::BodyTooLarge). Numbers become doubles: every JSON number
// is a 64-bit float to the handlers.
Result<boost::json::object> readJsonObjectBody(http::Request& r);

// The text under `key` of a JSON object body; "" when the body does not decode, is not an object,
// or holds no text under the key ({"tx": …}, {"action": …} and the like).
std::string jsonBodyText(http::Request& r, std::string_view key);

// Typed members: absent and null give the empty value; another kind fails
// "json: cannot unmarshal <kind> into field <name> of type <type>".
Result<std::string> textMember(const boost::json::object& o, std::string_view name);
Result<bool> boolMember(const boost::json::object& o, std::string_view name);

// The engine value of a JSON value: null, a boolean, a float, a text, and for a list or an object
// its default text form.
Value jsonToValue(const boost::json::value& v);

// The default text form of a JSON value: a list is "[" + its elements' forms joined by blanks +
// "]", an object "map[" + its key:value pairs in key order joined by blanks + "]", null "<nil>",
// numbers in the %v float form (1e+06), texts as they are: so [1, 2] gives "[1 2]".
std::string jsonDefaultText(const boost::json::value& v);

}  // namespace korvex
