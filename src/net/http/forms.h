// The fields of a form request.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http/http.h"

namespace korvex {

// The fields of a form request: those of a URL-encoded body (POST, PUT and PATCH with Content-Type
// application/x-www-form-urlencoded), then those of the URL's query, then the plain values of a
// multipart body (any method whose Content-Type begins with "multipart/"; attached files are not
// values). A body that cannot be read or parsed (over the body limit, cut off) contributes nothing.
struct FormValues {
  std::vector<std::pair<std::string, std::string>> body;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> multipart;
  // The first value of a field, "" when absent.
  std::string get(std::string_view name) const;
};
// Reads the body.
FormValues parseFormValues(http::Request& r);

// The media type of a Content-Type value: lower-cased, without parameters and surrounding white space.
std::string mediaType(std::string_view contentType);

}  // namespace korvex
