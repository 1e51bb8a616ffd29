// One file of a multipart/form-data body, streamed: the body is read in pieces and the file's
// bytes handed on as they arrive, so an upload of any size never sits whole in memory. (The
// whole-body parser in net/http/multipart.h serves the small forms.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http/http.h"

namespace korvex {

struct StreamedFile {
  std::string filename;  // as the client sent it, path and all
  int64_t size = 0;
};

// Reads `body` (multipart with `boundary`) up to the end of the first part that is the file field
// `field` (a part with a file name), handing its content to `sink` piece by piece; the parts
// before it are skipped. An error when the body ends early, is malformed, holds no such file, or
// when `sink` fails. Lines may end in CRLF or a bare LF, as in the whole-body parser.
Result<StreamedFile> streamMultipartFile(http::BodyReader& body, std::string_view boundary, std::string_view field,
                                         const std::function<Status(std::string_view)>& sink);

}  // namespace korvex
