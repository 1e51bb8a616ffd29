// multipart/form-data bodies (RFC 7578): the fields a browser's FormData or `curl -F` sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvex::http {

struct MultipartPart {
  std::string name;      // the form field's name
  std::string filename;  // set for an attached file, "" for a plain value
  std::string contentType;
  std::string data;
};

// The boundary parameter of a "multipart/…" Content-Type; none for another media type or when the
// parameter is missing or empty.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The parts of a body, in order. Lines may end in CRLF or a bare LF. A body without its closing
// delimiter, or with a part whose header cannot be read, is an error: a cut-off upload must not
// pass as a shorter form.
Result<std::vector<MultipartPart>> parseMultipart(std::string_view body, std::string_view boundary);

}  // namespace korvex::http
