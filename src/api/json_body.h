// Small JSON request bodies of the administration endpoints: {"tx": …}, {"action": …} and the like.
#pragma once

#include <string>
#include <string_view>

#include "net/http/http.h"

namespace korvex {

// Reads the body as a JSON object and returns the text under `key` (matched without regard to
// case). A body that does not decode, is not an object, or holds no text under the key gives "".
std::string jsonBodyText(http::Request& r, std::string_view key);

}  // namespace korvex
