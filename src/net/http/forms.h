// The fields of a form request.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http/http.h"

namespace korvex {

// The fields of a URL-encoded body (POST, PUT and PATCH with Content-Type
// application/x-www-form-urlencoded) first, then those of the URL's query. A body that cannot be
// read (over the body limit, say) contributes nothing.
struct FormValues {
  std::vector<std::pair<std::string, std::string>> body;
  std::vector<std::pair<std::string, std::string>> query;
  // The first value of a field, "" when absent.
  std::string get(std::string_view name) const;
};
// Reads the body.
FormValues parseFormValues(http::Request& r);

// The media type of a Content-Type value: lower-cased, without parameters and surrounding white space.
std::string mediaType(std::string_view contentType);

}  // namespace korvex
